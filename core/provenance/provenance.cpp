/*
 * Keeps a JSON sidecar beside a model file and uses it to tell whether the installed copy is still
 * the one on offer. Hashing goes through libcrypto, bound at run time: Sha256::create gets the
 * library, update feeds the hash and sha256_hex reads the digest out. The header helpers bring
 * ETags and sizes from HTTP answers into the form that the sidecar stores. local_sha256 takes the
 * hash from the sidecar record or computes and records it, and update_status weighs that hash and
 * the recorded ETag against a probe's findings.
 */
#include "core/provenance/provenance.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <new>
#include <vector>

#include "core/models/staging.hpp"
#include "core/util/fd.hpp"
#include "core/util/fs.hpp"
#include "core/util/json.hpp"
#include "core/util/library.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashBlock = 65536;

// The functions taken from the library, each listed once; VELMAR_LIBRARY_ENTRIES turns the list
// into the members that the code below calls through lib.
#define VELMAR_CRYPTO_ENTRIES(X)                                                                      \
  X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) \
  X(EVP_sha256)
struct CryptoLibrary {
  static constexpr const char* file = "libcrypto.so.3";
  VELMAR_LIBRARY_ENTRIES(VELMAR_CRYPTO_ENTRIES)
};

std::string sha256_unavailable(std::string_view reason) { return fmt::format("SHA-256 unavailable: {}", reason); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

// ---- sidecar ----

Result<std::string> write_provenance_text(const Provenance& r) {
  try {
    // The strict handler makes dump throw on text that is not UTF-8, which the catch below turns
    // into an error. The result comes with its quotes and escapes, so it goes into the layout as
    // it is.
    auto str = [](const std::optional<std::string>& s) {
      return s ? nlohmann::json(*s).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) : std::string("null");
    };
    auto num = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : std::string("null"); };
    return fmt::format("{{\n  \"url\": {},\n  \"etag\": {},\n  \"sha256\": {},\n  \"size\": {},\n  \"downloaded_at\": {}\n}}",
                       str(r.url), str(r.etag), str(r.sha256), num(r.size), num(r.downloaded_at));
  } catch (const nlohmann::json::exception& e) {
    return fail(CoreError::config(fmt::format("model provenance: {}", e.what())));
  }
}

std::optional<Provenance> read_provenance_text(std::string_view text) {
  auto value = parse_json_unique(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto url = json_member_string(*value, "url", false);
  auto etag = json_member_string(*value, "etag", true);
  auto sha = json_member_string(*value, "sha256", true);
  auto size = json_member_u64(*value, "size", true);
  auto at = json_member_u64(*value, "downloaded_at", true);
  // This test catches a wrong type, while a missing key passes as an empty inner optional; a
  // missing url thus becomes an empty string.
  if (!url || !etag || !sha || !size || !at) return std::nullopt;
  return Provenance{url->value_or(""), *etag, *sha, *size, *at};
}

std::optional<Provenance> Provenance::read(const fs::path& model_path) {
  auto bytes = read_own_file(sidecar_path(model_path), OwnFileLinks::Refuse);
  if (!bytes) return std::nullopt;
  return read_provenance_text(*bytes);
}

Status Provenance::write(const fs::path& model_path) const {
  auto text = write_provenance_text(*this);
  if (!text) return fail(text.error());
  return write_file_atomic(sidecar_path(model_path), *text);
}

void Provenance::remove(const fs::path& model_path) { remove_file_quiet(sidecar_path(model_path)); }

// ---- hashing ----

struct Sha256::Ctx {
  // Holds the library by reference, so the bound library must outlive every hash.
  explicit Ctx(const CryptoLibrary& l) : lib(l), md(l.EVP_MD_CTX_new()) {}
  ~Ctx() { lib.EVP_MD_CTX_free(md); }
  const CryptoLibrary& lib;
  EVP_MD_CTX* md;
};

Result<Sha256> Sha256::create(const fs::path& path) {
  const auto lib = bound_library<CryptoLibrary>();
  if (!lib)
    return fail(CoreError::io(path, std::error_code(ELIBACC, std::generic_category()), sha256_unavailable(lib.error())));
  auto ctx = std::make_unique<Ctx>(**lib);
  // When this throws, ctx is destroyed on the way out; EVP_MD_CTX_free accepts a null context.
  if (ctx->md == nullptr || ctx->lib.EVP_DigestInit_ex(ctx->md, ctx->lib.EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
  return Sha256(std::move(ctx));
}
Sha256::Sha256(std::unique_ptr<Ctx> ctx) : ctx_(std::move(ctx)) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

// Must not be called on a moved-from hash, whose ctx_ is null.
void Sha256::update(std::string_view bytes) { ctx_->lib.EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()); }

std::string sha256_hex(Sha256& hash) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const CryptoLibrary& lib = hash.ctx_->lib;
  lib.EVP_DigestFinal_ex(hash.ctx_->md, digest, &len);
  // A finished context takes no more data until it is initialised again; this readies it for the
  // next hash.
  lib.EVP_DigestInit_ex(hash.ctx_->md, lib.EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // The high four bits come first: the byte 0x3A becomes "3a".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

Result<std::string> sha256_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(CoreError::io_errno(path));
  return sha256_fd(fd.get(), path);
}

Result<std::string> sha256_fd(int fd, const fs::path& path) {
  auto hash = Sha256::create(path);
  if (!hash) return fail(hash.error());
  std::vector<char> block(kHashBlock);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      // A signal interrupted the read before any byte came, so the same read is tried again.
      if (errno == EINTR) continue;
      return fail(CoreError::io_errno(path));
    }
    if (n == 0) break;
    // A read may fill less than the block, so only the n bytes it gave are hashed; what follows
    // them may be left from an earlier read.
    hash->update(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  return sha256_hex(*hash);
}

// ---- header values ----

std::optional<std::string> clean_etag(std::string_view text) {
  std::string_view s = trim(text);
  // The prefix has to go before the quotes, since it hides the first one: W/"abc" becomes "abc"
  // with quotes and then abc without.
  if (s.size() >= 2 && s.starts_with("W/")) s.remove_prefix(2);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::optional<std::string> etag_sha256(std::string_view text) {
  auto s = clean_etag(text);
  if (!s || s->size() != 64 || !std::all_of(s->begin(), s->end(), is_hex_digit)) return std::nullopt;
  std::transform(s->begin(), s->end(), s->begin(), ascii_lower);
  return s;
}

std::optional<std::string> header_str(const HttpResponse& response, std::string_view name) {
  auto value = response.header(name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return std::string(*value);
}

std::optional<std::uint64_t> header_u64(const HttpResponse& response, std::string_view name) {
  auto raw = header_str(response, name);
  if (!raw) return std::nullopt;
  std::string_view s = trim(*raw);
  if (s.empty() || s == "+" || s == "-" || s.starts_with('-')) return std::nullopt;
  if (s.starts_with('+')) s.remove_prefix(1);
  // Only one plus was dropped, so "++5" still has one here and is refused, as is "12 KB".
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A number past 64 bits, such as 18446744073709551616, makes from_chars report
  // result_out_of_range.
  if (ec != std::errc{} || end != s.data() + s.size() || value == 0) return std::nullopt;
  return value;
}

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// ---- the verdict on an installed model ----

Result<std::string> local_sha256(const fs::path& model_path, std::string_view url, std::uint64_t file_size,
                                 const std::optional<Provenance>& record) {
  // A record without a size never equals file_size, so it leads to hashing too.
  if (record && record->sha256 && record->size == file_size) return *record->sha256;
  auto hash = sha256_file(model_path);
  if (!hash) return fail(hash.error());
  Provenance fresh = record ? *record : Provenance{std::string(url), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // Hash and size are replaced together, because the test above accepts a stored hash by its size.
  fresh.sha256 = *hash;
  fresh.size = file_size;
  // A sidecar that cannot be written fails the call, although the hash is known by then.
  if (auto w = fresh.write(model_path); !w) return fail(w.error());
  return *hash;
}

UpdateStatus update_status(const ProbeResult& probe, const std::optional<std::string>& local,
                           const std::optional<Provenance>& record) {
  auto verdict = [](std::string_view a, std::string_view b) {
    return equal_ascii_nocase(a, b) ? UpdateStatus::UpToDate : UpdateStatus::UpdateAvailable;
  };
  // Hashes decide alone when both are there, even if the ETags differ.
  if (local && probe.sha256) return verdict(*local, *probe.sha256);
  // Reached when either hash is missing. A record that local_sha256 made for a file without one
  // has no ETag, so it cannot settle the matter here and the answer is Undetermined.
  if (record && record->etag && probe.etag) return verdict(*record->etag, *probe.etag);
  return UpdateStatus::Undetermined;
}

}  // namespace velmar
