// A stand-in office converter: a shell script named soffice that records how it was
// started and then behaves as the test asks. It runs in the real sandbox, which shows it
// its own folder read-write (OfficeStandIn::shared) and passes on no environment of the
// test's: it reads what to do from the file "settings" in that folder.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/job_context.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/wait.hpp"

namespace velmar::test {

// Modes: ok (copies the input into --outdir as the converter names its result,
// "<stem>.<target>", exit 0), result (copies the file `result` names there, exit 0), fail
// (error text, exit 3), fail_with_output (writes the result, exit 1), empty (blank error
// output, exit 0, nothing written), sleep (waits on a child that naps), spin (waits on a
// child that spins), slow (sleeps 3 s, then as ok), fail_once (as fail on its first run,
// as ok after), killed (kills itself with SIGKILL), abort_once (aborts, SIGABRT, on its
// first run, as ok after), java (the suite's Java warning and an error, exit 1).
// Attacks on what the program trusts (`victim` a folder of the user's it cannot see):
// out_link (its output folder replaced by a link to `victim`), result_link,
// result_hardlink, result_fifo, result_folder (the result a link to `victim`/key, a second
// name of a file of its own, a pipe, a folder), log_link_once, log_fifo_once and
// profile_link_once (links to `victim`, or pipes, at every name the program could use
// next, beside and in its own folder; exit 1 on the first run, as ok after), write_input
// (writes to, renames and links its input, then as ok), plant_profile (leaves a file
// in its profile, then as ok), kill_group (kill -TERM 0 with the signal caught, then as
// ok), spin_escaped (a spinning child in a session of its own, then as sleep).
// Without --convert-to it starts up only: it makes its profile and ends.
// Every run records its arguments, standard input and output, descriptors, environment,
// session, whether it could read the key the test named, whether a user namespace could be made, whether a terminal
// could be opened and input pushed into it, the listing of its profile and its settings.
inline constexpr const char* kStandInScript = R"sh(
mode=; result=; victim=; key=
. "$here/settings"
rec="$here/record"
printf '%s\n' "$0" "$@" > "$rec.argv"
prof="${1#-env:UserInstallation=file://}"
echo run >> "$rec.count"
in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)
printf '%s\n' "$in" > "$rec.stdin"; printf '%s\n' "$out" > "$rec.stdout"
ls /proc/$$/fd > "$rec.fds"
env > "$rec.env"
printf '%s %s\n' "$$" "$(cut -d' ' -f6 /proc/$$/stat)" > "$rec.session"
# keyctl(KEYCTL_READ) of the key the test named: x86_64's and aarch64's system call numbers.
if [ -n "$key" ] && perl -e '$n = `uname -m` =~ /aarch64/ ? 219 : 250; $b = "\0" x 64;
    exit(syscall($n, 11, $ARGV[0] + 0, $b, 64) >= 0 ? 0 : 1)' "$key"; then echo read > "$rec.key"
else echo refused > "$rec.key"; fi
if unshare -U true 2>/dev/null; then echo made > "$rec.userns"; else echo refused > "$rec.userns"; fi
perl -e 'open(my $t, "+<", "/dev/tty") or exit 2; ioctl($t, 0x5412, "#") or exit 3; exit 0' 2>/dev/null
echo $? > "$rec.tty"
ls -A "$prof/user" > "$rec.profile" 2>/dev/null
cat "$TMPDIR/profile/user/registrymodifications.xcu" > "$rec.settings" 2>/dev/null
prev=""; convert=""; for a in "$@"; do [ "$prev" = "--outdir" ] && out="$a"; [ "$prev" = "--convert-to" ] && convert="$a"
  prev="$a"; last="$a"; done
if [ -z "$convert" ]; then mkdir -p "$prof/user" && echo started > "$prof/user/started"; echo start >> "$rec.starts"; exit 0; fi
name="$(basename "${last%.*}").${convert%%:*}"
ok() { cp "$last" "$out/$name"; echo "converted" >&2; exit 0; }
nap() { sh "$here/bin/nap" & echo $! > "$rec.child.tmp"; mv "$rec.child.tmp" "$rec.child"; wait; }
once() { if [ -e "$rec.once" ]; then ok; fi; : > "$rec.once"; }
case "$mode" in
  ok) ok;;
  result) cp "$result" "$out/$name"; exit 0;;
  fail) echo "boom: cannot load" >&2; exit 3;;
  fail_once) once; echo "disk full" >&2; exit 1;;
  abort_once) once; kill -ABRT $$;;
  killed) echo "Warning: failed to launch javaldx - java may not function correctly" >&2; kill -9 $$;;
  java) printf 'Warning: failed to launch javaldx - java may not function correctly\nsource file could not be loaded\n' >&2
    exit 1;;
  fail_with_output) echo partial > "$out/$name"; exit 1;;
  empty) printf '  \n warn  \n' >&2; exit 0;;
  sleep) nap;;
  spin) sh "$here/bin/spin" & wait;;
  slow) sleep 3; ok;;
  out_link) rm -rf "$out"; ln -s "$victim" "$out"; exit 0;;
  result_link) ln -s "$victim/id_rsa" "$out/$name"; exit 0;;
  result_hardlink) echo fake > "$TMPDIR/fake"; ln "$TMPDIR/fake" "$out/$name"; exit 0;;
  result_fifo) mkfifo "$out/$name"; exit 0;;
  result_folder) mkdir "$out/$name"; exit 0;;
  log_link_once) once; for n in soffice.log run.log run-fresh.log; do
      for at in "$TMPDIR/.." "$TMPDIR"; do ln -s "$victim/thesis.txt" "$at/$n" 2>/dev/null; done; done; exit 1;;
  log_fifo_once) once; for n in soffice.log run.log run-fresh.log; do
      for at in "$TMPDIR/.." "$TMPDIR"; do mkfifo "$at/$n" 2>/dev/null; done; done; exit 1;;
  profile_link_once) once; for n in profile run-fresh template office-profile office-profile.new; do
      for at in "$TMPDIR/.." "$TMPDIR"; do rm -rf "$at/$n" 2>/dev/null; ln -s "$victim" "$at/$n" 2>/dev/null; done
    done; exit 1;;
  write_input) echo pwned > "$last" 2>/dev/null; mv "$last" "$last.moved" 2>/dev/null; ln "$last" "$TMPDIR/second" 2>/dev/null
    chmod 666 "$last" 2>/dev/null; ok;;
  plant_profile) echo "a note for the next document" > "$prof/user/planted"; ok;;
  kill_group) trap 'echo caught >> "$rec.term"' TERM; kill -TERM 0; ok;;
  spin_escaped) setsid sh "$here/bin/spin" & nap;;
esac
)sh";

class OfficeStandIn {
 public:
  // The stand-in installed in `install` (its own folder when empty), recording into its own.
  explicit OfficeStandIn(const std::filesystem::path& install = {}) {
    exe_ = (install.empty() ? dir_.path() / "bin" : install) / "soffice";
    std::filesystem::create_directories(exe_.parent_path());
    std::filesystem::create_directories(dir_ / "bin");
    write_bytes(exe_, "#!/bin/sh\nhere='" + dir_.path().string() + "'\n" + kStandInScript);
    ::chmod(exe_.c_str(), 0755);
    write_bytes(dir_ / "bin" / "nap", "while :; do sleep 1; done\n");
    write_bytes(dir_ / "bin" / "spin", "while :; do :; done\n");
    record_ = dir_ / "record";
    mode("ok");
  }
  std::filesystem::path bin() const { return exe_.parent_path(); }
  const std::filesystem::path& exe() const { return exe_; }
  // What the sandbox must show it: its own folder.
  std::vector<std::filesystem::path> shared() const { return {dir_.path()}; }
  // Its mode, the file mode "result" copies, the folder it attacks, the key it tries to read.
  void mode(const std::string& m, const std::string& result = {}, const std::string& victim = {},
            const std::string& key = {}) const {
    write_bytes(dir_ / "settings",
                "mode='" + m + "'\nresult='" + result + "'\nvictim='" + victim + "'\nkey='" + key + "'\n");
  }
  // Mode "result" with a copy of `file` in its own folder, where the sandbox shows it.
  void result(const std::filesystem::path& file) const {
    std::filesystem::copy_file(file, dir_ / "result", std::filesystem::copy_options::overwrite_existing);
    mode("result", (dir_ / "result").string());
  }
  // A recorded file ("argv", "env", ...) as text.
  std::string recorded(const std::string& what) const { return read_bytes(record_.string() + "." + what); }
  bool ran() const { return std::filesystem::exists(record_.string() + ".argv"); }
  void forget() const {
    for (const char* what : {"argv", "once", "child", "profile", "term"})
      std::filesystem::remove(record_.string() + "." + what);
  }
  std::vector<std::string> argv() const {
    std::vector<std::string> out;
    std::string all = recorded("argv");
    for (std::size_t b = 0; b < all.size();) {
      std::size_t e = all.find('\n', b);
      out.push_back(all.substr(b, e - b));
      b = e + 1;
    }
    return out;
  }
  // Waits until the sleeping converter has started its child.
  bool wait_for_child() const {
    return wait_until([this] { return std::filesystem::exists(record_.string() + ".child"); }, kWaitLimit,
                      std::chrono::milliseconds(10));
  }
  // Whether none of its processes (its script, the child naps and spins) is left, waited
  // for a while: they run under the sandbox's own process numbers.
  bool all_gone() const {
    return wait_until([this] { return processes_running(dir_.path().string()).empty(); }, kWaitLimit,
                      std::chrono::milliseconds(10));
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path exe_, record_;
};

// A job context whose reports are collected.
struct Reports {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Progress>> list = std::make_shared<std::vector<Progress>>();
  JobContext context() const {
    auto m = mutex;
    auto l = list;
    return JobContext::create(std::make_shared<const std::function<void(Progress)>>([m, l](Progress p) {
      std::lock_guard lock(*m);
      l->push_back(std::move(p));
    }));
  }
  std::vector<Progress> get() const {
    std::lock_guard lock(*mutex);
    return *list;
  }
};

}  // namespace velmar::test
