// The file plugin's calls, driven directly: which wait for which, and an end that waits for none.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/fs_calls.hpp"

using host::plugins::FileCalls;
using host::plugins::paths_overlap;

namespace {

// Bounds every wait, so a call that never ends fails the test rather than hanging it.
constexpr auto kLimit = std::chrono::seconds(10);

// A call that names `paths`, then records its name and holds until `release` is set.
struct Held {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

}  // namespace

// Comparison goes by whole path components: "/a/b" and "/a/bc" share a string prefix but do not
// overlap, while "/" overlaps every path.
TEST(FileCalls, PathsOverlapWhenOneIsTheOtherOrAFolderAboveIt) {
  struct Case {
    const char* a;
    const char* b;
    bool overlap;
  } cases[] = {
      {"/a/b", "/a/b", true},   {"/a", "/a/b", true},     {"/a/b/c", "/a", true}, {"/", "/a", true},
      {"/a/b", "/a/bc", false}, {"/a/bc", "/a/b", false}, {"/a/b", "/a/c", false}, {"/x", "/a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(paths_overlap(c.a, c.b), c.overlap);
  }
}

TEST(FileCalls, AHeldCallHoldsOnlyTheLaterCallsOnItsPaths) {
  FileCalls calls;
  std::mutex mutex;
  std::vector<std::string> ran;
  auto record = [&](const std::string& name) {
    std::lock_guard lock(mutex);
    ran.push_back(name);
  };
  Held held;
  calls.post([&](FileCalls::Turn& turn) {
    ASSERT_TRUE(turn.wait_for({"/data/notes"}));
    held.started.set_value();
    held.released.wait();
    record("held write");
  });
  // The held call has its turn before the rest are posted, so it is the earlier call for each of
  // them.
  ASSERT_EQ(held.started.get_future().wait_for(kLimit), std::future_status::ready) << "the held call to start";

  std::promise<void> inside_done;
  calls.post([&](FileCalls::Turn& turn) {
    // /data/notes/a.txt lies inside the held folder, so this waits until the held call ends.
    ASSERT_TRUE(turn.wait_for({"/data/notes/a.txt"}));
    record("read inside");
    inside_done.set_value();
  });
  std::promise<void> others_done;
  std::atomic<int> others{0};
  // None of these overlap /data/notes; /data/notesX differs in its last component, so all three
  // run while the held call blocks.
  for (const char* path : {"/data/other.txt", "/data/notesX", "/elsewhere"}) {
    calls.post([&, path](FileCalls::Turn& turn) {
      ASSERT_TRUE(turn.wait_for({path}));
      record(path);
      // These may run at the same time, so the count is atomic and whichever finishes third
      // fulfils the promise.
      if (++others == 3) others_done.set_value();
    });
  }
  // A call that never names a path (refused before it reached a file) holds nothing back.
  std::promise<void> refused_done;
  calls.post([&](FileCalls::Turn&) { refused_done.set_value(); });

  ASSERT_EQ(others_done.get_future().wait_for(kLimit), std::future_status::ready)
      << "the calls on other paths, while the held one runs";
  ASSERT_EQ(refused_done.get_future().wait_for(kLimit), std::future_status::ready) << "the call without paths";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "read inside"), 0) << "the read inside ran before the held write";
  }
  held.release.set_value();
  ASSERT_EQ(inside_done.get_future().wait_for(kLimit), std::future_status::ready) << "the read inside, after the write";
  std::lock_guard lock(mutex);
  // Five entries: the three others finished before the release (waited on above), so the held
  // write and the read inside must take the last two places.
  ASSERT_EQ(ran.size(), 5u);
  EXPECT_EQ(ran[3], "held write");
  EXPECT_EQ(ran[4], "read inside");
}

TEST(FileCalls, ACallThatHasNotNamedItsPathsHoldsEveryLaterOne) {
  FileCalls calls;
  Held resolving;
  std::atomic<bool> first_done{false};
  // This call blocks before calling wait_for, so for a while it has named no path at all.
  calls.post([&](FileCalls::Turn& turn) {
    resolving.started.set_value();
    resolving.released.wait();  // still resolving its path
    // Set before wait_for, so a later call let through only after this one names its path sees
    // true.
    first_done = true;
    turn.wait_for({"/a"});
  });
  ASSERT_EQ(resolving.started.get_future().wait_for(kLimit), std::future_status::ready);
  std::promise<bool> second;
  calls.post([&](FileCalls::Turn& turn) {
    // /b does not overlap /a, so only the first call's not yet named paths can hold this one back.
    turn.wait_for({"/b"});
    second.set_value(first_done.load());
  });
  resolving.release.set_value();
  auto after = second.get_future();
  ASSERT_EQ(after.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(after.get()) << "the later call ran before the earlier one had named its path";
}

// The end of the owner waits for no call: one that never returns is left to the process's end.
TEST(FileCalls, TheOwnerGoesWhileACallIsStillRunning) {
  // Kept in a unique_ptr so the owner can be destroyed from another thread at a chosen moment.
  auto calls = std::make_unique<FileCalls>();
  auto held = std::make_shared<Held>();
  calls->post([held](FileCalls::Turn& turn) {
    turn.wait_for({"/slow"});
    held->started.set_value();
    held->released.wait();
  });
  std::promise<void> waiting_started;
  std::promise<bool> waiting_call;
  calls->post([&](FileCalls::Turn& turn) {
    waiting_started.set_value();
    waiting_call.set_value(turn.wait_for({"/slow/x"}));
  });
  ASSERT_EQ(held->started.get_future().wait_for(kLimit), std::future_status::ready);
  ASSERT_EQ(waiting_started.get_future().wait_for(kLimit), std::future_status::ready);
  // Destroying on a separate thread lets the timeout below catch an owner that blocks, instead of
  // hanging the test.
  auto gone = std::async(std::launch::async, [&] { calls.reset(); });
  auto status = gone.wait_for(kLimit);
  held->release.set_value();  // lets the call end either way, so a failure does not hang
  EXPECT_EQ(status, std::future_status::ready) << "the owner waited for a running call";
  auto waiting = waiting_call.get_future();
  ASSERT_EQ(waiting.wait_for(kLimit), std::future_status::ready);
  EXPECT_FALSE(waiting.get()) << "a call waiting behind the held one is told the plugin is going";
}
