// A job context for tests that records every progress report and can cancel itself
// when a report with a given `done` arrives.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/job_context.hpp"

namespace velmar::test {

struct Recorder {
  std::shared_ptr<std::vector<Progress>> seen = std::make_shared<std::vector<Progress>>();
  std::shared_ptr<std::optional<CancelToken>> token = std::make_shared<std::optional<CancelToken>>();
  std::uint64_t cancel_at = 0;  // 0: never
  JobContext ctx() {
    auto s = seen;
    auto t = token;
    auto at = cancel_at;
    JobContext c = JobContext::create(std::make_shared<const std::function<void(Progress)>>([s, t, at](Progress p) {
      if (at && p.done == at && *t) (*t)->cancel();
      s->push_back(std::move(p));
    }));
    *token = c.cancel;
    return c;
  }
};

}  // namespace velmar::test
