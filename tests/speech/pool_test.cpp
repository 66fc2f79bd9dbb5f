// The worker pool's scratch buffers: every thread working on a run has a set of its own, and the
// sets belong to the pool, so nothing of them is left for a thread's exit to free.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "speech/internal.h"

namespace {

namespace d = kiv::speech::detail;

// Which scratch set each thread saw during one run of `tasks` tasks.
std::map<std::thread::id, std::set<const d::Scratch*>> scratch_by_thread(d::Pool& pool, int tasks) {
  std::mutex mu;
  std::map<std::thread::id, std::set<const d::Scratch*>> seen;
  pool.run(tasks, [&](int) {
    d::Scratch& s = d::scratch();
    s.panel.assign(1000, 1.0f);  // used as a kernel would
    // Long enough for the workers to take some of the tasks.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(mu);
    seen[std::this_thread::get_id()].insert(&s);
  });
  return seen;
}

TEST(SpeechPool, EachThreadOfARunWorksInAScratchSetOfThePoolsOwn) {
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE("threads=" + std::to_string(threads));
    d::Pool pool(threads);
    std::map<const d::Scratch*, std::thread::id> owner;
    for (int round = 0; round < 3; ++round) {
      for (const auto& [thread, sets] : scratch_by_thread(pool, 64)) {
        ASSERT_EQ(sets.size(), 1u) << "a thread changed its scratch set within a run";
        const d::Scratch* s = *sets.begin();
        EXPECT_TRUE(pool.owns(s));
        // Two threads sharing a set would overwrite each other's buffers.
        auto [it, fresh] = owner.emplace(s, thread);
        EXPECT_EQ(it->second, thread) << "two threads used one scratch set";
      }
    }
    EXPECT_LE(owner.size(), std::size_t(threads));
  }
}

TEST(SpeechPool, ARunInsideAnotherPoolsTaskKeepsEachPoolsScratchApart) {
  d::Pool outer(1), inner(2);
  const d::Scratch* before = nullptr;
  const d::Scratch* after = nullptr;
  bool inner_owned = true;
  outer.run(1, [&](int) {
    before = &d::scratch();
    inner.run(8, [&](int) {
      if (!inner.owns(&d::scratch())) inner_owned = false;
    });
    after = &d::scratch();
  });
  EXPECT_TRUE(outer.owns(before));
  EXPECT_EQ(before, after);
  EXPECT_TRUE(inner_owned);
}

}  // namespace
