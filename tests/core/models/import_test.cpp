#include "core/models/import.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <functional>
#include <thread>

#include "core/ocr/model_data.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/core/models/zip_fixture.hpp"
#include "tests/support/model_check.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::StoreFixture;
using test::ZipMember;
using test::files_below;
using test::make_zip;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// A model file as the store checks it: its bytes read once, then their component table.
Result<std::uint64_t> check_model_file(const fs::path& file) {
  auto model = read_model_file(file, file);
  if (!model) return fail(model.error());
  if (auto s = check_model_head(**model, (*model)->size(), file); !s) return fail(s.error());
  return (*model)->size();
}

TEST(ModelFileCheck, Reasons) {
  test::TempDir tmp;
  const std::string minus_one(8, '\xff');
  const struct {
    const char* label;
    std::string content;
    const char* reason;  // null: valid
  } cases[] = {
      {"three bytes", "abc", "file is too small"},
      {"little endian", test::fake_model(), nullptr},
      {"big endian", bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 12}) + "payload", nullptr},
      {"count 0", bytes({0, 0, 0, 0}) + std::string(20, 'x'), "missing component table"},
      {"count 65", bytes({65, 0, 0, 0}) + std::string(600, 'x'), "missing component table"},
      {"count 64 in 400 bytes", bytes({64, 0, 0, 0}) + std::string(396, 'x'), "truncated component table"},
      {"all offsets -1", bytes({2, 0, 0, 0}) + minus_one + minus_one + "payload", "component offsets are out of range"},
      {"one -1, one good", bytes({2, 0, 0, 0}) + minus_one + bytes({20, 0, 0, 0, 0, 0, 0, 0}) + "payload", nullptr},
      {"offset inside the table", bytes({1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}) + "payload", "component offsets are out of range"},
      {"offset at the end", bytes({1, 0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0}) + "x", "component offsets are out of range"},
      {"negative offset", bytes({1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) + "x",
       "component offsets are out of range"},
      {"an HTML page", "<!DOCTYPE html><html><body>Not Found</body></html>", "missing component table"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path p = tmp / fmt::format("m{}.traineddata", n++);
    test::write_bytes(p, c.content);
    auto r = check_model_file(p);
    if (c.reason == nullptr) {
      ASSERT_TRUE(r) << c.label << ": " << r.error();
      EXPECT_EQ(*r, c.content.size());
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error().message(),
                fmt::format("configuration error: {} is not a valid traineddata file: {}", p.string(), c.reason))
          << c.label;
    }
  }
  auto missing = check_model_file(tmp / "none.traineddata");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
}

TEST(ModelFileCheck, DebianModelsPass) {
  int seen = 0;
  for (const auto& e : fs::directory_iterator(test::kSystemTessdata)) {
    if (e.path().extension() != ".traineddata") continue;
    auto r = check_model_file(e.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, fs::file_size(e.path()));
    ++seen;
  }
  EXPECT_GE(seen, 5);  // eng, osd, rus, uzb, uzb_cyrl
}

TEST(ImportPack, DebianModelFolder) {
  StoreFixture f;
  auto models = f.store.import_pack(test::kSystemTessdata, f.cancel);
  ASSERT_TRUE(models) << models.error();
  std::vector<std::string> codes;
  for (const InstalledModel& m : *models) {
    codes.push_back(m.code);
    EXPECT_EQ(m.source, "pack");
    EXPECT_FALSE(m.custom);
    EXPECT_EQ(m.size, fs::file_size(m.path));
  }
  std::sort(codes.begin(), codes.end());
  const std::vector<std::string> held = test::system_model_codes();
  EXPECT_EQ(codes, held);
  std::vector<std::string> files;
  for (const std::string& code : held) files.push_back(code + ".traineddata");
  EXPECT_EQ(files_below(f.root() / "pack"), files);
}

TEST(ImportPack, ZipTakesOnlySafeModelMembers) {
  StoreFixture f;
  const fs::path zip = f.tmp / "pack.zip";
  make_zip(zip, {{"models/script/Latin.traineddata", test::fake_model("latin")},
                 {"ara.traineddata", test::fake_model("arabic")},
                 {"../evil.traineddata", test::fake_model("evil")},
                 {"/abs.traineddata", test::fake_model("abs")},
                 {"C:/drive.traineddata", test::fake_model("drive")},
                 {"x/../../up.traineddata", test::fake_model("up")},
                 {"folder.traineddata", "", ZipMember::Folder},
                 {"link.traineddata", "/etc/passwd", ZipMember::Symlink},
                 {"readme.txt", "read me"},
                 {"ara.traineddata.bak", "x"},
                 {"other/ara.traineddata", test::fake_model("second ara")}});
  auto models = f.store.import_pack(zip, f.cancel);
  ASSERT_TRUE(models) << models.error();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ((*models)[0], (InstalledModel{"script/Latin", "pack", f.root() / "pack/script/Latin.traineddata",
                                          test::fake_model("latin").size(), false}));
  EXPECT_EQ((*models)[1].code, "ara");
  EXPECT_EQ(test::read_bytes(f.root() / "pack/ara.traineddata"), test::fake_model("arabic"));  // the first of a name wins
  EXPECT_EQ(files_below(f.tmp.path()), (std::vector<std::string>{"data/tessdata/pack/ara.traineddata",
                                                                 "data/tessdata/pack/script/Latin.traineddata", "pack.zip"}));
  auto listed = f.store.list_installed();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
}

TEST(ImportPack, FailuresLeaveNothingBehind) {
  StoreFixture f;
  const fs::path installed = f.put("pack/eng.traineddata", "installed eng");
  const std::string before = test::read_bytes(installed);
  const fs::path zip = f.tmp / "pack.zip";
  const struct {
    const char* label;
    std::vector<ZipMember> members;
    std::string text;  // expected error text, {zip} and {pack} replaced
  } cases[] = {
      {"broken member",
       {{"eng.traineddata", test::fake_model("new eng")}, {"deu.traineddata", "<html>"}},
       "{zip}/deu.traineddata is not a valid traineddata file: missing component table"},
      {"readme only", {{"readme.txt", "hello"}}, "{zip} contains no traineddata files"},
      {"dotted name", {{"ara.traineddata", test::fake_model()}, {"eng.best.traineddata", test::fake_model()}},
       "invalid model name segment 'eng.best'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    make_zip(zip, c.members);
    auto r = f.store.import_pack(zip, f.cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Config);
    std::string text = c.text;
    for (auto [from, to] : {std::pair{"{zip}", zip.string()}, std::pair{"{pack}", (f.root() / "pack").string()}})
      if (auto at = text.find(from); at != std::string::npos) text.replace(at, std::string_view(from).size(), to);
    EXPECT_EQ(r.error().text(), text);
    EXPECT_EQ(files_below(f.root()), (std::vector<std::string>{"pack/eng.traineddata"}));
    EXPECT_EQ(test::read_bytes(installed), before);
  }
}

// Sets the uncompressed size of the zip's member `nth` (from 0) in its local and central headers.
void patch_uncompressed_size(const fs::path& zip, int nth, std::uint32_t size) {
  std::string raw = test::read_bytes(zip);
  for (auto [signature, offset] : {std::pair{std::string("PK\x03\x04", 4), 22}, std::pair{std::string("PK\x01\x02", 4), 24}}) {
    std::size_t at = raw.find(signature);
    for (int i = 0; i < nth; ++i) at = raw.find(signature, at + 1);
    ASSERT_NE(at, std::string::npos);
    for (int b = 0; b < 4; ++b) raw[at + static_cast<std::size_t>(offset + b)] = static_cast<char>((size >> (8 * b)) & 0xff);
  }
  test::write_bytes(zip, raw);
}

TEST(ImportPack, OversizedMembersEndTheImport) {
  StoreFixture f;
  const fs::path zip = f.tmp / "bomb.zip";
  const struct {
    std::uint32_t stated;
    std::string text;
  } cases[] = {
      {0x80000000u, fmt::format("{}/big.traineddata is not a valid traineddata file: it is larger than {} bytes",
                                zip.string(), kMaxPackEntryBytes)},  // refused before writing
      {10, zip.string() + ": big.traineddata inflates past its stated size of 10 bytes"},  // a header that lies
  };
  for (const auto& c : cases) {
    make_zip(zip, {{"ok.traineddata", test::fake_model()}, {"big.traineddata", std::string(100000, '\0')}});
    patch_uncompressed_size(zip, 1, c.stated);
    auto r = f.store.import_pack(zip, f.cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_TRUE(files_below(f.root()).empty());
  }
}

TEST(ImportPack, ArchiveAndPathErrors) {
  StoreFixture f;
  test::write_bytes(f.tmp / "notes.txt", "not an archive");
  auto not_zip = f.store.import_pack(f.tmp / "notes.txt", f.cancel);
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().kind(), CoreError::Kind::Config);
  EXPECT_TRUE(not_zip.error().text().starts_with((f.tmp / "notes.txt").string() + ": ")) << not_zip.error();

  auto missing = f.store.import_pack(f.tmp / "missing.zip", f.cancel);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(missing.error().path(), f.tmp / "missing.zip");
}

TEST(ImportPack, FolderPacks) {
  StoreFixture f;
  const fs::path pack = f.tmp / "pack";
  test::put_file(pack / "tessdata_best/eng.traineddata", test::fake_model("eng"));
  test::put_file(pack / "tessdata_fast/eng.traineddata", test::fake_model("eng"));
  test::put_file(pack / "a/script/Cyrillic.traineddata", test::fake_model("cyr"));
  test::put_file(pack / "Script/Greek.traineddata", test::fake_model("greek"));
  test::put_file(pack / "ENG.TRAINEDDATA", test::fake_model("upper"));
  test::put_file(pack / "deu.traineddata.part", test::fake_model("staged"));
  auto models = f.store.import_pack(pack, f.cancel);
  ASSERT_TRUE(models) << models.error();
  std::vector<std::string> codes;
  for (const auto& m : *models) codes.push_back(m.code);
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"Greek", "eng", "script/Cyrillic"}));
  EXPECT_EQ(files_below(f.root()),
            (std::vector<std::string>{"pack/Greek.traineddata", "pack/eng.traineddata", "pack/script/Cyrillic.traineddata"}));
}

TEST(ImportModels, SingleFilesBecomeCustomModels) {
  StoreFixture f;
  const CancelToken cancel = JobContext::create(nullptr).cancel;
  test::write_bytes(f.tmp / "ENG.TRAINEDDATA", test::fake_model("upper"));
  test::write_bytes(f.tmp / "uzb.traineddata", test::fake_model("first"));
  auto r = import_models({f.tmp / "ENG.TRAINEDDATA", f.tmp / "uzb.traineddata"}, cancel, f.store);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0], (std::vector<InstalledModel>{{"ENG", "custom", f.root() / "custom/ENG.traineddata",
                                                   test::fake_model("upper").size(), true}}));

  // A second import replaces the model; a broken file leaves it as it was.
  test::write_bytes(f.tmp / "uzb.traineddata", test::fake_model("second"));
  ASSERT_TRUE(import_models({f.tmp / "uzb.traineddata"}, cancel, f.store));
  EXPECT_EQ(test::read_bytes(f.root() / "custom/uzb.traineddata"), test::fake_model("second"));
  test::write_bytes(f.tmp / "uzb.traineddata", "broken");
  auto broken = import_models({f.tmp / "uzb.traineddata"}, cancel, f.store);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), (f.tmp / "uzb.traineddata").string() + " is not a valid traineddata file: missing component table");
  EXPECT_EQ(test::read_bytes(f.root() / "custom/uzb.traineddata"), test::fake_model("second"));

  test::write_bytes(f.tmp / "a.b.traineddata", test::fake_model());
  auto dotted = import_models({f.tmp / "a.b.traineddata"}, cancel, f.store);
  ASSERT_FALSE(dotted);
  EXPECT_EQ(dotted.error().text(), "invalid model name segment 'a.b'");
  EXPECT_EQ(files_below(f.root() / "custom"), (std::vector<std::string>{"ENG.traineddata", "uzb.traineddata"}));
}

// Bytes this process has written so far (every write call, files included).
std::uint64_t bytes_written() {
  const std::string io = test::read_bytes("/proc/self/io");
  const std::size_t at = io.find("wchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// A copy of a one-member ZIP whose central directory lists the member `copies` times
// under other names of the same length ("m00", "m01", ...): every entry is the same data.
void make_overlapping_zip(const fs::path& zip, const std::string& data, int copies) {
  const fs::path one = zip.parent_path() / "one.zip";
  make_zip(one, {{"m00.traineddata", data}});
  const std::string raw = test::read_bytes(one);
  const std::size_t central = raw.find(std::string("PK\x01\x02", 4));
  const std::size_t end = raw.find(std::string("PK\x05\x06", 4));
  ASSERT_NE(central, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string entry = raw.substr(central, end - central);
  const std::size_t name_at = 46;  // the file name follows the fixed central header
  std::string out = raw.substr(0, central);
  for (int i = 0; i < copies; ++i) {
    std::string copy = entry;
    copy.replace(name_at, 3, fmt::format("m{:02}", i));
    out += copy;
  }
  std::string tail = raw.substr(end, 22);
  const auto put16 = [&](std::size_t at, std::uint32_t v) {
    tail[at] = static_cast<char>(v & 0xff);
    tail[at + 1] = static_cast<char>((v >> 8) & 0xff);
  };
  const auto size = static_cast<std::uint32_t>(entry.size() * static_cast<std::size_t>(copies));
  put16(8, static_cast<std::uint32_t>(copies));
  put16(10, static_cast<std::uint32_t>(copies));
  put16(12, size & 0xffff);
  put16(14, size >> 16);
  out += tail;
  test::write_bytes(zip, out);
  fs::remove(one);
}

TEST(ImportPack, HostileArchivesAreRefusedBeforeTheyFillTheDisk) {
  constexpr std::uint64_t kDiskBudget = 64u << 20;
  StoreFixture f;
  const fs::path zip = f.tmp / "hostile.zip";
  const struct {
    const char* label;
    std::function<void()> make;
    std::string text;
  } cases[] = {
      {"a model of 128 MiB of zeros", [&] { make_zip(zip, {{"eng.traineddata", std::string(128u << 20, '\0')}}); },
       fmt::format("{}/eng.traineddata is not a valid traineddata file: missing component table", zip.string())},
      {"twelve entries over one 16 MiB model",
       [&] { make_overlapping_zip(zip, test::fake_model(std::string(16u << 20, '\0')), 12); },
       fmt::format("{}: entries overlap", zip.string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.make();
    const std::uint64_t before = bytes_written();
    auto r = f.store.import_pack(zip, f.cancel);
    const std::uint64_t written = bytes_written() - before;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_LT(written, kDiskBudget);
    EXPECT_TRUE(files_below(f.root()).empty());
  }
}

// A sparse file of `size` bytes: a valid component table, then zeros.
void put_sparse_model(const fs::path& path, std::uint64_t size) {
  test::put_file(path, test::fake_model(""));
  fs::resize_file(path, size);
}

// Eight members of 1 GiB, a valid component table and zeros each, deflated to a few MB.
TEST(ImportPack, GibibyteMembersAreRefusedBeforeTheyAreWritten) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  constexpr std::uint64_t kDiskBudget = 300u << 20;
  StoreFixture f;
  int checks = 0;
  f.store.check_model = [&](std::string_view, const fs::path&, const CancelToken&) -> Status {
    ++checks;
    return {};
  };
  const fs::path folder = f.tmp / "folder";
  for (int i = 0; i < 8; ++i) put_sparse_model(folder / fmt::format("m{}.traineddata", i), kGiB);
  const fs::path zip = f.tmp / "zeros.zip";
  test::make_zip_of_zeros(zip, test::fake_model(""), 1024, 8);
  ASSERT_LT(fs::file_size(zip), 16u << 20);
  const std::string too_large = fmt::format("is not a valid traineddata file: it is larger than {} bytes", kMaxPackEntryBytes);
  const auto status_of = [](const auto& r) -> Status {
    if (r) return {};
    return fail(r.error());
  };
  const struct {
    const char* label;
    std::function<Status()> import;
    std::string refused;  // the start of the refused member's name
  } cases[] = {
      {"a ZIP pack", [&] { return status_of(f.store.import_pack(zip, f.cancel)); }, (zip / "m0.traineddata").string()},
      {"a folder pack", [&] { return status_of(f.store.import_pack(folder, f.cancel)); }, (folder / "m").string()},
      {"a single file", [&] { return status_of(f.store.import_custom(folder / "m3.traineddata", "m3", f.cancel)); },
       (folder / "m3.traineddata").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::uint64_t before = bytes_written();
    const Status r = c.import();
    EXPECT_LT(bytes_written() - before, kDiskBudget);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.refused)) << r.error();
    EXPECT_TRUE(r.error().text().ends_with(too_large)) << r.error();
    EXPECT_TRUE(files_below(f.root()).empty());
  }
  EXPECT_EQ(checks, 0);
}

// The check of one member ends before the next member is written, and a refused member
// stops the pack there.
TEST(ImportPack, EachMemberIsCheckedBeforeTheNextIsWritten) {
  StoreFixture f;
  std::vector<std::pair<std::string, std::size_t>> checked;  // the member and the part files beside it
  f.store.check_model = [&](std::string_view, const fs::path& shown, const CancelToken&) -> Status {
    checked.emplace_back(shown.filename().string(), test::temp_files_in(f.root()).size());
    if (shown.filename() == "bad.traineddata") return fail(CoreError::config("refused"));
    return {};
  };
  const fs::path zip = f.tmp / "pack.zip";
  make_zip(zip, {{"eng.traineddata", test::fake_model("eng")},
                 {"bad.traineddata", test::fake_model("bad")},
                 {"deu.traineddata", test::fake_model("deu")}});
  auto r = f.store.import_pack(zip, f.cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "refused");
  EXPECT_EQ(checked, (std::vector<std::pair<std::string, std::size_t>>{{"eng.traineddata", 1}, {"bad.traineddata", 2}}));
  EXPECT_TRUE(files_below(f.root()).empty());
}

TEST(ImportPack, CountsOfEntriesAndModelsAreCapped) {
  StoreFixture f;
  const fs::path zip = f.tmp / "many.zip";
  const struct {
    const char* label;
    std::size_t count;
    std::string (*name)(std::size_t);
    std::string text;
  } cases[] = {
      {"entries", kMaxPackEntries + 1, [](std::size_t i) { return fmt::format("notes/{}.txt", i); },
       fmt::format("holds more than {} entries", kMaxPackEntries)},
      {"models", kMaxPackModels + 1, [](std::size_t i) { return fmt::format("m{}.traineddata", i); },
       fmt::format("holds more than {} models", kMaxPackModels)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<ZipMember> members;
    for (std::size_t i = 0; i < c.count; ++i) members.push_back({c.name(i), test::fake_model()});
    make_zip(zip, members);
    auto r = f.store.import_pack(zip, f.cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), fmt::format("{}: {}", zip.string(), c.text));
    EXPECT_TRUE(files_below(f.root()).empty());
  }
}

TEST(ImportModels, AModelTheEngineCannotLoadIsRefusedAndTheProgramLives) {
  StoreFixture f;
  f.store.check_model = test::built_model_check();
  const std::string garbage = test::garbage_model();
  test::write_bytes(f.tmp / "bad.traineddata", garbage);
  ASSERT_TRUE(check_model_file(f.tmp / "bad.traineddata"));
  const fs::path debian = test::kSystemTessdata / "eng.traineddata";
  const struct {
    const char* label;
    fs::path file;
    bool loads;
  } cases[] = {{"garbage", f.tmp / "bad.traineddata", false}, {"a real model", debian, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = f.store.import_custom(c.file, "checked", f.cancel);
    if (c.loads) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(test::read_bytes(f.root() / "custom/checked.traineddata"), test::read_bytes(debian));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), CoreError::Kind::Config);
      EXPECT_TRUE(r.error().text().starts_with(c.file.string() + " is not a loadable traineddata file: ")) << r.error();
      EXPECT_TRUE(files_below(f.root()).empty());
    }
  }
  // In a pack the refused model keeps the others out as well.
  make_zip(f.tmp / "pack.zip", {{"eng.traineddata", test::read_bytes(debian)}, {"bad.traineddata", garbage}});
  auto pack = f.store.import_pack(f.tmp / "pack.zip", f.cancel);
  ASSERT_FALSE(pack);
  EXPECT_TRUE(pack.error().text().starts_with((f.tmp / "pack.zip/bad.traineddata").string() + " is not a loadable")) << pack.error();
  EXPECT_EQ(files_below(f.root()), (std::vector<std::string>{"custom/checked.traineddata"}));
}

// A check program that cannot open the engine's library says nothing of the model: the
// import fails as recognition being unavailable, and the model is not called unloadable.
TEST(ImportModels, ACheckThatCannotStartTheEngineDoesNotBlameTheModel) {
  StoreFixture f;
  const fs::path program = f.tmp / "no-engine-check";
  test::write_bytes(program, "#!/bin/sh\nexit 3\n");
  fs::permissions(program, fs::perms::owner_all);
  f.store.check_model = model_check_in_child(program);
  test::write_bytes(f.tmp / "eng.traineddata", test::fake_model());
  auto r = f.store.import_custom(f.tmp / "eng.traineddata", "checked", f.cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Ocr) << r.error();
  EXPECT_TRUE(r.error().text().starts_with("cannot use tesseract: ")) << r.error();
  EXPECT_TRUE(files_below(f.root()).empty());
}

TEST(ImportModels, CancelWhileAMemberStreamsKeepsWhatWasImported) {
  StoreFixture f;
  const JobContext ctx = JobContext::create(nullptr);
  // The pack's one model is a FIFO, so the import waits inside the pack until we write it.
  const fs::path pack = f.tmp / "pack";
  fs::create_directories(pack);
  ASSERT_EQ(::mkfifo((pack / "eng.traineddata").c_str(), 0600), 0);
  test::write_bytes(f.tmp / "single.traineddata", test::fake_model());

  Result<std::vector<std::vector<InstalledModel>>> result = fail(CoreError::config("not run"));
  std::thread job([&] { result = import_models({f.tmp / "single.traineddata", pack}, ctx.cancel, f.store); });
  const int fd = ::open((pack / "eng.traineddata").c_str(), O_WRONLY);  // returns once the import reads
  ASSERT_GE(fd, 0);
  ctx.cancel.cancel();  // seen before the next read, whether or not these bytes came first
  const std::string model = test::fake_model("from the fifo");
  ASSERT_EQ(::write(fd, model.data(), model.size()), static_cast<ssize_t>(model.size()));
  ::close(fd);
  job.join();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Cancelled);
  EXPECT_EQ(files_below(f.root()), (std::vector<std::string>{"custom/single.traineddata"}));
}

}  // namespace
}  // namespace velmar
