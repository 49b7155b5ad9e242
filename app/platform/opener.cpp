/*
 * Hands a target to xdg-open, or asks the file manager over D-Bus to select it. A string is first
 * tested for a scheme: with one it must be http or https and goes out unchanged, without one it is
 * handled as a path. Paths are made absolute and must pass stat before a program or thread is
 * started. A reveal normally runs on a detached thread because the bus call can block, so a
 * failure in there is not reported to the caller.
 */
#include "app/platform/opener.hpp"

#include <cerrno>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <sys/stat.h>

#include "app/platform/paths.hpp"
#include "app/platform/process.hpp"
#include "core/util/library.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// A call that runs out of these five seconds returns no reply, which leads to the folder fallback.
constexpr int kShowItemsTimeoutMs = 5000;

// GLib's and GObject's entry points are found through GIO, which depends on them.
#define VELMAR_GIO_ENTRIES(X)                                                                      \
  X(g_bus_get_sync) X(g_dbus_connection_call_sync) X(g_variant_new) X(g_filename_to_uri) X(g_free) \
  X(g_clear_error) X(g_object_unref) X(g_variant_unref)
struct GioLibrary {
  static constexpr const char* file = "libgio-2.0.so.0";
  VELMAR_LIBRARY_ENTRIES(VELMAR_GIO_ENTRIES)
};

// "scheme:" at the start (a letter, then letters, digits, "+", "-", "."), lower-cased.
std::optional<std::string> address_scheme(std::string_view target) {
  // A bare name with a colon counts as an address: "a:b.txt" yields the scheme "a" and shell_open
  // refuses it. "./a:b.txt" and "/a:b.txt" fail the first-letter test and stay paths.
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = target[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return std::nullopt;
    scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return scheme;
}

Status open_with_opener(const std::string& argument) {
  const auto opener = find_program("xdg-open");
  if (!opener)
    return fail(CoreError::tool_unavailable("xdg-open", "not found in PATH"));
  return start_process({opener->native(), argument});
}

// stat follows symbolic links, so a dangling link is an error here. An empty path never reaches
// stat, so errno says nothing about it and the error code is chosen by hand.
Result<fs::path> existing_target(const fs::path& path) {
  const fs::path absolute = absolute_path(path);
  struct stat st {};
  if (absolute.empty() || ::stat(absolute.c_str(), &st) != 0)
    return fail(CoreError::io(path, std::make_error_code(absolute.empty() ? std::errc::no_such_file_or_directory
                                                                          : static_cast<std::errc>(errno))));
  return absolute;
}

// True only when the call came back with a reply; no bus, no URI, an error or a timeout all give
// false. `file` must be absolute, since g_filename_to_uri returns null for a relative path.
bool show_items(const GioLibrary& gio, const fs::path& file) {
  GError* error = nullptr;
  GDBusConnection* bus = gio.g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    gio.g_clear_error(&error);
    return false;
  }
  gchar* uri = gio.g_filename_to_uri(file.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri != nullptr) {
    const gchar* uris[] = {uri, nullptr};
    // "^ass" takes the null-terminated `uris` array and one string. The new variant is floating
    // and the call takes it over, so only the reply, the URI and the bus reference are released
    // here.
    GVariant* reply = gio.g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", gio.g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
        nullptr, &error);
    shown = reply != nullptr;
    if (reply != nullptr) gio.g_variant_unref(reply);
    gio.g_clear_error(&error);
    gio.g_free(uri);
  }
  gio.g_object_unref(bus);
  return shown;
}

void reveal_or_open_folder(const GioLibrary& gio, const fs::path& file) {
  if (!show_items(gio, file)) (void)open_with_opener(file.parent_path().native());
}

}  // namespace

Status shell_open(std::string_view target) {
  if (const auto scheme = address_scheme(target)) {
    if (*scheme != "http" && *scheme != "https")
      return fail(CoreError::io(fs::path(std::string(target)), std::make_error_code(std::errc::operation_not_permitted),
                                "only http and https addresses are opened"));
    // Only the copy used for the comparison is lower-cased; the address itself keeps its spelling.
    return open_with_opener(std::string(target));
  }
  return shell_open_path(fs::path(std::string(target)));
}

Status shell_open_path(const fs::path& path) {
  auto target = existing_target(path);
  if (!target) return fail(target.error());
  return open_with_opener(target->native());
}

Status reveal_in_explorer(const fs::path& path) {
  auto target = existing_target(path);
  if (!target) return fail(target.error());
  const auto gio = bound_library<GioLibrary>();
  if (!gio) return fail(CoreError::tool_unavailable("file manager", gio.error()));
  try {
    // The lambda holds its own copies of the library handle and the path, because the detached
    // thread may outlive this call.
    std::thread([lib = *gio, file = *target] { reveal_or_open_folder(*lib, file); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the request is made here, and the caller waits for it.
    reveal_or_open_folder(**gio, *target);
  }
  return {};
}

}  // namespace velmar
