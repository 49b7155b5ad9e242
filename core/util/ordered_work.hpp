// Items worked on by a few threads at once, their results taken in item order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace velmar {

// The processors this process may run on (its affinity mask), at least 1.
std::size_t usable_cores();

// Runs work(index, worker) for every index below `count` on up to `workers` threads
// (worker numbers 0 to workers - 1; each thread keeps its number) and hands each result
// to take(index, result) on the calling thread in index order. Indexes are handed out in
// order and at most 2 * workers results wait to be taken, so memory stays bounded. The
// first failure in index order (of work or take) is answered; after any failure no new
// index is started. With one worker, or when no thread can be made, everything runs on
// the calling thread, one index after the other.
template <class R>
Status run_ordered(std::size_t count, std::size_t workers,
                   const std::function<Result<R>(std::size_t index, std::size_t worker)>& work,
                   const std::function<Status(std::size_t index, R&& result)>& take) {
  if (workers > count) workers = count;
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      auto r = work(i, 0);
      if (!r) return fail(r.error());
      if (auto ok = take(i, std::move(*r)); !ok) return ok;
    }
    return {};
  }
  std::mutex m;
  std::condition_variable changed;
  std::map<std::size_t, Result<R>> done;
  std::size_t next = 0, taken = 0;
  bool stop = false;
  const std::size_t window = 2 * workers;
  auto run = [&](std::size_t worker) {
    std::unique_lock lock(m);
    for (;;) {
      changed.wait(lock, [&] { return stop || next >= count || next < taken + window; });
      if (stop || next >= count) return;
      const std::size_t i = next++;
      lock.unlock();
      Result<R> r = work(i, worker);
      lock.lock();
      if (!r) stop = true;
      done.emplace(i, std::move(r));
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    try {
      threads.emplace_back(run, w);
    } catch (const std::system_error&) {
      break;
    }
  }
  Status outcome;
  if (threads.empty()) {
    outcome = run_ordered<R>(count, 1, work, take);
  } else {
    std::unique_lock lock(m);
    while (taken < count) {
      // Every index below a failed one was handed out before it, so it comes.
      changed.wait(lock, [&] { return done.contains(taken); });
      auto node = done.extract(taken);
      const std::size_t i = taken++;
      changed.notify_all();
      if (!node.mapped()) {
        outcome = fail(node.mapped().error());
        break;
      }
      lock.unlock();
      Status ok = take(i, std::move(*node.mapped()));
      lock.lock();
      if (!ok) {
        outcome = std::move(ok);
        break;
      }
    }
    stop = true;
    changed.notify_all();
  }
  for (auto& t : threads) t.join();
  return outcome;
}

}  // namespace velmar
