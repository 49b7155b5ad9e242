/*
 * Checks how files, folders and web addresses are handed to the desktop, without starting a real
 * opener. StandInProgram takes the place of xdg-open and records its arguments, while
 * FileManagerStandIn answers ShowItems on the session bus from a thread with its own GLib loop.
 * The bus callbacks run on that thread and pass flags and recorded calls to the test under one
 * mutex and condition variable. Revealing a file goes to the bus service, with opening the folder
 * as the fallback, so the last test looks at both records.
 */
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "app/platform/opener.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// org.freedesktop.FileManager1 on the session bus, recording every ShowItems call.
class FileManagerStandIn {
 public:
  // Returns once the name is owned or lost, or the time limit has passed, so a test must check
  // owned() before relying on the service. The thread starts in the body, after the members it
  // uses have been initialised.
  FileManagerStandIn() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, test::kWaitLimit, [&] { return owned_ || lost_; });
  }
  // Quitting the loop lets run() go on to its cleanup, and the join keeps the members alive until
  // the last callback is over.
  ~FileManagerStandIn() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }
  // The URIs and startup id of the first call, waiting for it up to 10 s.
  std::optional<std::pair<std::vector<std::string>, std::string>> first_call() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, test::kWaitLimit, [&] { return !calls_.empty(); })) return std::nullopt;
    return calls_.front();
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";

  void run() {
    GMainContext* context = g_main_context_new();
    // Must come before the name is requested, because GLib delivers the callbacks of
    // g_bus_own_name to the context that is the thread's default at that call.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    node_ = node;
    const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                       on_bus, on_name, on_lost, this, nullptr);
    g_main_loop_run(loop_);
    g_bus_unown_name(owner);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FileManagerStandIn*>(self_ptr);
    if (std::string(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // The iterator is allocated and must be freed, whereas &s only borrows from parameters. The
      // strings are therefore copied into calls_ before the reply gives up the invocation that
      // holds them.
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      std::vector<std::string> list;
      const gchar* uri = nullptr;
      while (g_variant_iter_next(uris, "&s", &uri)) list.emplace_back(uri);
      g_variant_iter_free(uris);
      std::lock_guard lock(self->mutex_);
      self->calls_.emplace_back(std::move(list), startup);
      self->cv_.notify_all();
    }
    // A null value sends an empty reply, as the method declares no results. Without an answer the
    // caller would wait until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Runs when the bus is connected but before the name is requested, so the object is already
  // there for the first caller that finds the name.
  static void on_bus(GDBusConnection* bus, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<FileManagerStandIn*>(self_ptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", self->node_->interfaces[0], &vtable, self,
                                      nullptr, nullptr);
  }
  static void on_name(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<FileManagerStandIn*>(self_ptr);
    std::lock_guard lock(self->mutex_);
    self->owned_ = true;
    self->cv_.notify_all();
  }
  // Also called when no bus can be reached, which ends the constructor's wait early instead of at
  // the limit.
  static void on_lost(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<FileManagerStandIn*>(self_ptr);
    std::lock_guard lock(self->mutex_);
    self->lost_ = true;
    self->cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool owned_ = false;
  bool lost_ = false;
  std::vector<std::pair<std::vector<std::string>, std::string>> calls_;
  GMainLoop* loop_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::thread thread_;
};

TEST(ShellOpen, OneArgumentForFilesAndWebAddresses) {
  test::TempDir dir;
  const fs::path file = dir / "My report.pdf";
  test::write_bytes(file, "x");
  // A target with spaces must arrive unchanged as one argument, and an upper-case scheme is
  // accepted as well.
  for (const auto& [target, argument] : std::vector<std::pair<std::string, std::string>>{
           {file.native(), file.native()},
           {"https://velmar.uz/download", "https://velmar.uz/download"},
           {"HTTP://example.org/a b", "HTTP://example.org/a b"}}) {
    test::StandInProgram opener("xdg-open", false);
    ASSERT_TRUE(shell_open(target)) << target;
    EXPECT_EQ(opener.args(), std::vector<std::string>{argument});
  }
}

TEST(ShellOpen, RefusedAddressesAndMissingFilesStartNothing) {
  test::StandInProgram opener("xdg-open", false);
  for (const std::string target : {"file:///etc/passwd", "javascript:alert(1)", "/no/such/file.pdf", "ftp://x/y"}) {
    auto opened = shell_open(target);
    EXPECT_FALSE(opened) << target;
  }
  EXPECT_FALSE(reveal_in_explorer("/no/such/file.pdf"));
  // An opener started in spite of that gives no sign but its record.
  EXPECT_TRUE(test::never_within([&] { return opener.started(); }, 200ms));
}

TEST(ShellOpen, MissingFileRaisesTheErrorNotice) {
  test::StandInProgram opener("xdg-open", false);
  test::AppFixture fixture;
  open_outside(fixture.app->notices, "/no/such/file.pdf");
  reveal_in_folder(fixture.app->notices, "/no/such/other.pdf");
  ASSERT_EQ(fixture.app->notices.toasts.size(), 2u);
  EXPECT_EQ(fixture.app->notices.toasts[0].kind, ToastKind::error);
  EXPECT_NE(fixture.app->notices.toasts[0].message.find("/no/such/file.pdf"), std::string::npos) << fixture.app->notices.toasts[0].message;
  open_outside(fixture.app->notices, "javascript:alert(1)");
  EXPECT_EQ(fixture.app->notices.toasts.size(), 3u);
}

// One test case owns the bus name, so the fallback and the call cannot meet.
TEST(RevealInExplorer, ShowItemsWithTheFileAddressElseTheFolderOpens) {
  {
    test::StandInProgram opener("xdg-open", false);
    test::TempDir dir;
    test::write_bytes(dir / "x.txt", "x");
    ASSERT_TRUE(reveal_in_explorer(dir / "x.txt"));
    EXPECT_EQ(opener.args(), std::vector<std::string>{dir.path().native()});
  }
  {
    FileManagerStandIn manager;
    ASSERT_TRUE(manager.owned());
    test::StandInProgram opener("xdg-open", false);
    test::TempDir dir;
    // The space and the # must be escaped in the URI, as %20 and %23; a bare # would start a
    // fragment and cut the file name short.
    const fs::path file = dir / "a b#c.pdf";
    test::write_bytes(file, "x");
    ASSERT_TRUE(reveal_in_explorer(file));
    auto call = manager.first_call();
    ASSERT_TRUE(call);
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    EXPECT_EQ(call->first, std::vector<std::string>{uri});
    EXPECT_NE(std::string(uri).find("a%20b%23c.pdf"), std::string::npos);
    g_free(uri);
    EXPECT_EQ(call->second, "");
    // The reveal thread ends unseen after the answer; a fallback opener would start meanwhile.
    EXPECT_TRUE(test::never_within([&] { return opener.started(); }, 200ms));
  }
}

}  // namespace
}  // namespace velmar
