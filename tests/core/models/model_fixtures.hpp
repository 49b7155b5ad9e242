// Model roots in temporary folders and small model files with a valid component table.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/settings.hpp"
#include "core/models/store.hpp"
#include "core/util/fd.hpp"
#include "core/util/process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/model_check.hpp"
#include "tests/support/wait.hpp"

namespace velmar::test {

// A model file of one component: count 1, the offset of the payload, the payload.
inline std::string fake_model(std::string_view payload = "payload") {
  std::string bytes("\x01\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00", 12);
  bytes += payload;
  return bytes;
}

// `head` followed by random bytes up to `size` bytes in all.
inline std::string random_after(std::string head, std::size_t size) {
  std::uint32_t state = 12345;
  while (head.size() < size) {
    state = state * 1103515245u + 12345u;
    head += static_cast<char>(state >> 24);
  }
  return head;
}

// 4 KB that pass the component-table check but that the engine cannot load: a valid
// table over random bytes.
inline std::string garbage_model() { return random_after(fake_model(), 4096); }

// A file of the model's size that the engine cannot load: its first 4 KB (the component
// table passes), random bytes after them.
inline std::string garbage_like(const std::string& model) { return random_after(model.substr(0, 4096), model.size()); }

// How a model file is replaced by other bytes.
enum class Swap : std::uint8_t {
  in_place,   // written over in the same file (cp over it)
  by_rename,  // a new file renamed over it
};

// Replaces the file's bytes by `bytes`, then gives it back its access and modification
// times, as a copy or a restore that keeps times does.
inline void swap_keeping_times(const std::filesystem::path& file, const std::string& bytes, Swap how) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0) << file;
  if (how == Swap::in_place) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(fd.valid()) << file;
    ASSERT_FALSE(write_all(fd.get(), bytes));
  } else {
    const std::filesystem::path fresh = file.native() + ".new";
    write_bytes(fresh, bytes);
    std::filesystem::rename(fresh, file);
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Whether the thread of this process sleeps (a lock wait) while at least `opens`
// descriptors of this process are open on the file.
inline bool waits_for_lock_file(pid_t thread, const std::filesystem::path& file, std::size_t opens) {
  std::size_t open = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == file) ++open;
  }
  const std::string stat = read_bytes(fmt::format("/proc/self/task/{}/stat", thread));
  const std::size_t close = stat.rfind(')');
  return open >= opens && close != std::string::npos && stat.substr(close + 2, 1) == "S";
}

inline void put_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  write_bytes(path, bytes);
}

// Every file below a folder, as paths relative to it.
inline std::vector<std::string> files_below(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs `call` on a thread of its own while another process holds `lock_file` (flock);
// once the thread waits for the lock, cancels the job. Whether the call then ended while
// the lock was still held (the holder is killed after, ending a wait that went on).
inline bool cancel_ends_wait_for(const std::filesystem::path& lock_file, const std::function<void(const JobContext&)>& call) {
  auto holder = ChildProcess::spawn("/usr/bin/flock", {"-o", lock_file.string(), "/bin/sleep", "600"}, -1);
  EXPECT_TRUE(holder) << holder.error().message();
  if (!holder) return false;
  EXPECT_TRUE(wait_until([&] {
    UniqueFd fd(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
  }));
  const JobContext job = JobContext::create(nullptr);
  std::atomic<pid_t> thread{0};
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    thread = ::gettid();
    call(job);
    done = true;
  });
  EXPECT_TRUE(wait_until([&] { return thread != 0 && waits_for_lock_file(thread, lock_file, 1); }));
  EXPECT_FALSE(done);
  job.cancel.cancel();
  const bool ended = wait_until([&] { return done.load(); });
  holder->kill_and_reap();
  waiter.join();
  return ended;
}

// A store over data/tessdata of a fresh folder, with the default settings, taking the
// stand-in models (check_model accepts every file).
struct StoreFixture {
  StoreFixture() { store.check_model = accept_any_model; }
  TempDir tmp;
  AppPaths paths = AppPaths::from_dirs(tmp / "data", tmp / "config", tmp / "cache");
  Settings settings = Settings::embedded_defaults();
  ModelStore store = ModelStore::create(paths, settings.models);
  CancelToken cancel = JobContext::create(nullptr).cancel;

  std::filesystem::path root() const { return store.root; }
  // Writes a model below the root (relative path such as "best/eng.traineddata").
  std::filesystem::path put(const std::filesystem::path& rel, std::string_view payload = "payload") const {
    put_file(root() / rel, fake_model(payload));
    return root() / rel;
  }
};

}  // namespace velmar::test
