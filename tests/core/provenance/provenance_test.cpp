/*
 * Checks the provenance record kept beside a model file, the SHA-256 helpers, the parsing of
 * header values and the update decision that rests on them. A record becomes JSON text, is stored
 * in a sidecar file next to the model, and is read back under strict rules that yield nullopt for
 * text they refuse. local_sha256 uses a record to avoid hashing the model again, and update_status
 * weighs a local hash and a record against a probe result. Tests that touch the disk work in their
 * own TempDir, so they share no files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/provenance/provenance.hpp"
#include "tests/support/files.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The SHA-256 of the three bytes "abc", which the tests use as the model's content, and of empty
// input.
const std::string kHashAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kHashEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

HttpResponse with_header(std::string name, std::string value) {
  HttpResponse r;
  r.headers = {{std::move(name), std::move(value)}};
  return r;
}

TEST(ProvenanceText, WrittenForm) {
  Provenance full{"https://example.org/eng.traineddata", "abc\"x", kHashAbc, 3, 1700000000};
  // The text is compared byte for byte: two-space indent, fixed member order, an escaped quote in
  // the etag and no newline at the end.
  EXPECT_EQ(write_provenance_text(full).value(),
            "{\n"
            "  \"url\": \"https://example.org/eng.traineddata\",\n"
            "  \"etag\": \"abc\\\"x\",\n"
            "  \"sha256\": \"" + kHashAbc + "\",\n"
            "  \"size\": 3,\n"
            "  \"downloaded_at\": 1700000000\n"
            "}");
  // UTF-8 beyond ASCII is written as it is, not as an escape, and absent members appear as null
  // instead of being left out.
  EXPECT_EQ(write_provenance_text(Provenance{"u\xC3\xA9", {}, {}, {}, {}}).value(),
            "{\n  \"url\": \"u\xC3\xA9\",\n  \"etag\": null,\n  \"sha256\": null,\n  \"size\": null,\n  \"downloaded_at\": null\n}");
  // The byte 0xFF cannot occur in UTF-8. Writing fails with an error instead of replacing it.
  auto bad = write_provenance_text(Provenance{"bad \xFF", {}, {}, {}, {}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(CoreError::Kind::Config));
  EXPECT_TRUE(bad.error().message().starts_with("configuration error: model provenance: ")) << bad.error().message();
}

TEST(ProvenanceText, ReadRules) {
  const Provenance full{"https://h/x", "e", kHashAbc, 3, 9};
  // Absent members take their defaults and unknown ones are ignored. The url may be absent, which
  // gives an empty string, but not null, unlike the other four. A repeated key is refused even
  // inside an ignored member. For size, 18446744073709551616 is 2^64, one more than 64 bits can
  // hold, so the whole record is refused rather than the number cut down.
  const std::pair<std::string, std::optional<Provenance>> cases[] = {
      {write_provenance_text(full).value(), full},
      {R"({"size": 5})", Provenance{"", {}, {}, 5, {}}},
      {R"({})", Provenance{}},
      {R"(  {"url":"a","etag":null,"sha256":null,"size":null,"downloaded_at":null,"other":[1,{"x":2}]}  )", Provenance{"a", {}, {}, {}, {}}},
      {R"({"url": null})", std::nullopt},
      {R"({"url": "a", "url": "b"})", std::nullopt},
      {R"({"size": 5, "other": {"k": 1, "k": 2}})", std::nullopt},
      {R"({"size": -1})", std::nullopt},
      {R"({"size": 1.5})", std::nullopt},
      {R"({"size": "5"})", std::nullopt},
      {R"({"etag": 5})", std::nullopt},
      {R"({"size": 18446744073709551616})", std::nullopt},
      {R"({"size": 5} x)", std::nullopt},
      {R"({"size": 5}{})", std::nullopt},
      {R"([{"size": 5}])", std::nullopt},
      {R"({"size": 5)", std::nullopt},
      {"", std::nullopt},
      {std::string(200, '[') + std::string(200, ']'), std::nullopt},
      {std::string("{\"size\": 5}") + '\0' + "{\"size\": 6}", std::nullopt},
      {"\xEF\xBB\xBF{\"size\": 5}", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_provenance_text(text), want) << text;
}

TEST(Provenance, FileRoundTripAndRemove) {
  TempDir dir;
  const fs::path model = dir / "eng.traineddata";
  // A missing sidecar is an ordinary state and reads as nullopt, not as an error.
  EXPECT_EQ(Provenance::read(model), std::nullopt);
  Provenance rec{"https://h/eng", "tag", kHashAbc, 3, 42};
  ASSERT_TRUE(rec.write(model));
  // The suffix is added to the full file name and does not replace its extension, so models that
  // differ only in extension get separate sidecars.
  EXPECT_EQ(test::read_bytes(dir / "eng.traineddata.meta.json"), write_provenance_text(rec).value());
  EXPECT_EQ(Provenance::read(model), rec);
  Provenance::remove(model);
  EXPECT_FALSE(fs::exists(dir / "eng.traineddata.meta.json"));
  Provenance::remove(model);  // missing: ignored
}

TEST(Provenance, FailedRenameKeepsTheOldSidecarAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path model = dir / "eng.traineddata";
  // A folder with content where the sidecar goes: the rename over it fails.
  fs::create_directories(dir / "eng.traineddata.meta.json" / "inner");
  auto w = Provenance{"https://h/eng", {}, {}, {}, {}}.write(model);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is(CoreError::Kind::Io));
  // The folder plays the part of the old sidecar; its content must survive the failed write.
  EXPECT_TRUE(fs::is_directory(dir / "eng.traineddata.meta.json" / "inner"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  // Only the blocking folder may be listed, which shows that the temporary file was removed after
  // the rename failed.
  EXPECT_EQ(names, std::vector<std::string>{"eng.traineddata.meta.json"});
}

TEST(Sha256, FileAndStream) {
  TempDir dir;
  test::write_bytes(dir / "abc", "abc");
  test::write_bytes(dir / "empty", "");
  EXPECT_EQ(sha256_file(dir / "abc").value(), kHashAbc);
  EXPECT_EQ(sha256_file(dir / "empty").value(), kHashEmpty);
  // Across several 64 KiB blocks, fed in uneven pieces.
  std::string big(200'000, '\0');
  // 200,000 bytes fill three blocks of 65,536 and leave 3,392, so both full blocks and a partial
  // last one are hashed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  test::write_bytes(dir / "big", big);
  Sha256 running = Sha256::create(dir / "big").value();
  // 9,999 does not divide the block size, so pieces straddle block borders. The 21st piece starts
  // at 199,980, and substr cuts it to the last 20 bytes.
  for (std::size_t pos = 0; pos < big.size(); pos += 9'999) running.update(std::string_view(big).substr(pos, 9'999));
  // sha256_hex finishes the running hash and resets it, so the digest can be taken once per run of
  // data; the second call below sees empty input.
  EXPECT_EQ(sha256_hex(running), sha256_file(dir / "big").value());
  EXPECT_EQ(sha256_hex(running), kHashEmpty);  // starts afresh
  auto missing = sha256_file(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(CoreError::Kind::Io));
  // The error carries the path, so a caller can tell which file failed.
  EXPECT_EQ(missing.error().path(), dir / "none");
}

TEST(HeaderValues, CleanEtag) {
  // Outer spaces go first, then one "W/" in capitals, then the quotes at both ends; if nothing is
  // left the etag is absent. So W/W/"x" loses one prefix and its last quote and becomes W/"x,
  // where the inner quote stays because it is no longer at an end. The case of the text is kept.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"W/\"abc\"", "abc"},  {"\"\"", std::nullopt}, {"   ", std::nullopt}, {"\"\"abc\"\"", "abc"},
      {"w/\"abc\"", "w/\"abc"}, {"  \"AbC\"  ", "AbC"}, {"W/", std::nullopt},  {"W", "W"},
      {"abc", "abc"},        {"W/W/\"x\"", "W/\"x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clean_etag(in), want) << in;
}

TEST(HeaderValues, EtagSha256) {
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  // The value may be quoted or weak, but what remains must be exactly 64 hex digits; 63, 65 or a
  // "G" give nullopt. The result is in lower case, so upper-case input equals kHashAbc.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\"" + upper + "\"", kHashAbc},
      {"W/\"" + kHashAbc + "\"", kHashAbc},
      {upper.substr(0, 63), std::nullopt},
      {upper + "0", std::nullopt},
      {upper.substr(0, 63) + "G", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(etag_sha256(in), want) << in;
}

TEST(HeaderValues, HeaderStrAndU64) {
  // Outer spaces, one plus sign and leading zeros are accepted. Zero counts as absent, so a length
  // of 0 is never taken for a known size. The largest 64-bit value passes, and one more gives
  // nullopt instead of wrapping round.
  const std::pair<std::string, std::optional<std::uint64_t>> numbers[] = {
      {" 12 ", 12},         {"+12", 12},         {"0", std::nullopt},    {"-1", std::nullopt},
      {"12a", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},    {"", std::nullopt},
      {"++1", std::nullopt}, {"1 2", std::nullopt}, {"18446744073709551616", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull}, {"007", 7},
  };
  for (const auto& [in, want] : numbers) EXPECT_EQ(header_u64(with_header("Content-Length", in), "content-length"), want) << in;
  EXPECT_EQ(header_u64(HttpResponse{}, "content-length"), std::nullopt);

  // Printable ASCII and tabs pass; one other byte makes the whole value absent. An empty value is
  // still present, as an empty string.
  const std::pair<std::string, std::optional<std::string>> texts[] = {
      {"plain text ~", "plain text ~"}, {"tab\there", "tab\there"}, {"del\x7F", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},     {"bell\x07", std::nullopt},  {"", ""},
  };
  for (const auto& [in, want] : texts) EXPECT_EQ(header_str(with_header("X-Linked-Etag", in), "x-linked-etag"), want) << in;
  HttpResponse two;
  two.headers = {{"ETag", "first"}, {"etag", "second"}};
  // Header names match in any case, and the first of several equal names wins.
  EXPECT_EQ(header_str(two, "ETAG"), "first");
}

TEST(UnixNow, IsTheSystemClock) {
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  // One second of slack on each side allows for the clock ticking between the reads. The test for
  // zero keeps the unsigned subtraction from wrapping.
  EXPECT_LE(now > 0 ? now - 1 : 0, unix_now());
  EXPECT_LE(unix_now(), now + 1);
}

struct LocalHashCase {
  const char* name;
  // This is passed as an argument and not written to disk first, so a sidecar found after the call
  // was written by local_sha256.
  std::optional<Provenance> record;
  std::string want_hash;
  std::optional<Provenance> want_sidecar;  // after the call
};

TEST(LocalSha256, TrustsAMatchingRecordElseHashesAndRewrites) {
  // This is not the hash of "abc", so getting it back shows that the record was believed and the
  // file not hashed.
  const std::string other(64, 'f');
  const std::string url = "https://catalog/eng.traineddata";
  // A record is believed only if it has a hash and its size equals the 3 passed in. Otherwise the
  // file is hashed and a sidecar written with the new hash and size, while url, etag and time come
  // from the old record. With a recorded size of 4, for example, the old hash is dropped and 3 is
  // stored.
  const LocalHashCase cases[] = {
      {"size matches: recorded hash, nothing written", Provenance{"https://d/x", "t", other, 3, 7}, other, std::nullopt},
      {"hash null: hashed, url etag time kept", Provenance{"https://d/x", "t", std::nullopt, 3, 7}, kHashAbc,
       Provenance{"https://d/x", "t", kHashAbc, 3, 7}},
      {"size differs: hashed again", Provenance{"https://d/x", std::nullopt, other, 4, std::nullopt}, kHashAbc,
       Provenance{"https://d/x", std::nullopt, kHashAbc, 3, std::nullopt}},
      {"size unknown: hashed", Provenance{"https://d/x", std::nullopt, other, std::nullopt, 1}, kHashAbc,
       Provenance{"https://d/x", std::nullopt, kHashAbc, 3, 1}},
      {"no record: catalogue address, no etag, no time", std::nullopt, kHashAbc,
       Provenance{url, std::nullopt, kHashAbc, 3, std::nullopt}},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps a sidecar written by one case from being read in the next.
    TempDir dir;
    const fs::path model = dir / "eng.traineddata";
    test::write_bytes(model, "abc");
    EXPECT_EQ(local_sha256(model, url, 3, c.record).value(), c.want_hash) << c.name;
    EXPECT_EQ(Provenance::read(model), c.want_sidecar) << c.name;
  }
}

TEST(LocalSha256, FailuresAreReturned) {
  TempDir dir;
  // Without a record the file has to be read, so its absence comes back as an Io error.
  auto missing = local_sha256(dir / "none.traineddata", "u", 3, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(CoreError::Kind::Io));
  // The sidecar cannot be written: the hash is dropped, the error returned.
  const fs::path model = dir / "eng.traineddata";
  test::write_bytes(model, "abc");
  fs::create_directories(dir / "eng.traineddata.meta.json" / "inner");
  auto unwritable = local_sha256(model, "u", 3, std::nullopt);
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().is(CoreError::Kind::Io));
}

TEST(UpdateStatus, Table) {
  // The same hash in upper case checks that hashes are compared without regard to case.
  const std::string a(64, 'a'), b(64, 'b'), upper_a(64, 'A');
  // When both the probe and the local side have a hash, the hashes decide. Otherwise the etags are
  // compared if both are present, and if not, the status is undetermined; a known size alone
  // settles nothing. Etags ignore case for ASCII letters only: "Tag" equals "tAG", but the UTF-8
  // forms of é and É differ.
  struct Case {
    ProbeResult probe;
    std::optional<std::string> local;
    std::optional<Provenance> record;
    UpdateStatus want;
  } cases[] = {
      {{{}, a, {}}, upper_a, {}, UpdateStatus::UpToDate},
      {{{}, a, {}}, b, {}, UpdateStatus::UpdateAvailable},
      {{{}, a, "x"}, a, Provenance{"", "y", {}, {}, {}}, UpdateStatus::UpToDate},  // hashes win over etags
      {{{}, a, "Tag"}, std::nullopt, Provenance{"", "tAG", {}, {}, {}}, UpdateStatus::UpToDate},
      {{{}, a, "tag1"}, std::nullopt, Provenance{"", "tag2", {}, {}, {}}, UpdateStatus::UpdateAvailable},
      {{{}, std::nullopt, "tag"}, a, Provenance{"", "tag", {}, {}, {}}, UpdateStatus::UpToDate},
      {{{}, std::nullopt, "tag"}, a, Provenance{"", {}, {}, {}, {}}, UpdateStatus::Undetermined},
      {{{}, std::nullopt, "\xC3\xA9"}, {}, Provenance{"", "\xC3\x89", {}, {}, {}}, UpdateStatus::UpdateAvailable},
      {{5, {}, {}}, a, std::nullopt, UpdateStatus::Undetermined},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(update_status(cases[i].probe, cases[i].local, cases[i].record), cases[i].want) << i;
}

}  // namespace
}  // namespace velmar
