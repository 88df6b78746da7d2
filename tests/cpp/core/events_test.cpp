// The event queue and the event plugin: order across threads, nothing lost, page listeners and
// the batch format the page reads.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/app.hpp"
#include "host/testing.hpp"

namespace {

using host::Json;
using host::testing::TestApp;

// Grants the three event-plugin commands. The tests call them as the default local main page.
host::AppContext events_context() {
  return host::testing::context_allowing({"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit"});
}

TEST(Events, FromSeveralThreadsArriveInPerThreadOrderAndNoneIsLost) {
  TestApp app(host::Builder{}, events_context());
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns a copy of the handle. It tags every payload with its thread index and a
    // running counter, so order can be checked per thread afterwards.
    threads.emplace_back([handle = app.app(), t] {
      for (int i = 0; i < kPerThread; ++i) handle.emit("tick", Json{{"t", t}, {"i", i}});
    });
  }
  // The main loop drains while the threads are still emitting.
  for (int spins = 0; spins < 50; ++spins) app.run_jobs();
  for (auto& thread : threads) thread.join();
  // This last run_jobs after the joins drains whatever the threads queued after the spins. Without
  // it the count would fall short.
  app.run_jobs();

  ASSERT_EQ(app.events().size(), static_cast<std::size_t>(kThreads * kPerThread));
  // map::operator[] starts each thread's expected index at 0. So every thread's events must begin
  // at i = 0 and then run consecutively.
  std::map<int, int> next;
  for (const auto& event : app.events()) {
    ASSERT_EQ(event.name, "tick");
    auto payload = Json::parse(event.payload);
    const int t = payload["t"], i = payload["i"];
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    next[t] = i + 1;
  }
}

TEST(Events, APageListenerGetsEventsInBatchesInCallOrder) {
  TestApp app(host::Builder{}, events_context());
  // Handler 7 is the page-side number that every delivered message carries. The answer's value is
  // the event id the host assigned.
  auto listen = app.invoke("plugin:event|listen", {{"event", "sidecar-event"}, {"target", {{"kind", "Any"}}},
                                                    {"handler", 7}});
  ASSERT_TRUE(listen && listen->ok) << (listen ? listen->value.dump() : "no answer");
  const auto event_id = listen->value.get<std::uint64_t>();

  const std::size_t batches_before = app.batches().size();
  host::App handle = app.app();
  handle.emit("sidecar-event", Json{{"n", 1}});
  handle.emit_raw("sidecar-event", R"({"jsonrpc":"2.0","method":"done","params":{}})");
  // No listener has "other-event", so it adds nothing to the batch. That leaves the four sidecar
  // events.
  handle.emit("other-event", 1);
  handle.emit("sidecar-event", "three");
  // A raw line feed can only be white space in a JSON text; it must not reach the page's batch.
  handle.emit_raw("sidecar-event", "{\"a\":\n1}");
  app.run_jobs();

  auto batches = app.batches();
  ASSERT_EQ(batches.size(), batches_before + 1) << "the four events come in one call";
  // One message to a line, so the page can still read the others if one cannot be read.
  const std::string head = "[\"e\",7,{\"event\":\"sidecar-event\",\"id\":" + std::to_string(event_id) + ",\"payload\":";
  // The batch is a JSON array of ["e", handler, event] messages joined by ",\n". The raw text's
  // embedded line feed arrives as a single space, giving {"a": 1}.
  EXPECT_EQ(batches.back(), "[" + head + "{\"n\":1}}],\n" +
                                head + "{\"jsonrpc\":\"2.0\",\"method\":\"done\",\"params\":{}}}],\n" +
                                head + "\"three\"}],\n" +
                                head + "{\"a\": 1}}]]");
}

TEST(Events, PageEmitReachesItsOwnListenerAndUnlistenStopsIt) {
  TestApp app(host::Builder{}, events_context());
  // No target is given, unlike the Any target above; the listener still receives the page's own
  // emit.
  auto listen = app.invoke("plugin:event|listen", {{"event", "ping"}, {"handler", 3}});
  ASSERT_TRUE(listen && listen->ok);
  auto emit = app.invoke("plugin:event|emit", {{"event", "ping"}, {"payload", {{"x", 1}}}});
  ASSERT_TRUE(emit && emit->ok);

  // Collects the event objects of every "e" message addressed to the given handler.
  auto events_for = [&](int handler) {
    std::vector<Json> found;
    for (const auto& m : app.page_messages()) {
      if (m[0] == "e" && m[1] == handler) found.push_back(m[2]);
    }
    return found;
  };
  auto got = events_for(3);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Json{{"event", "ping"}, {"id", listen->value}, {"payload", {{"x", 1}}}}));

  auto unlisten = app.invoke("plugin:event|unlisten", {{"event", "ping"}, {"eventId", listen->value}});
  ASSERT_TRUE(unlisten && unlisten->ok);
  app.invoke("plugin:event|emit", {{"event", "ping"}});
  // The emit after unlisten adds nothing, so the count stays at the one event from before.
  EXPECT_EQ(events_for(3).size(), 1u);
}

TEST(Events, ListenersEndWithTheirDocument) {
  TestApp app(host::Builder{}, events_context());
  ASSERT_TRUE(app.invoke("plugin:event|listen", {{"event", "ping"}, {"handler", 1}})->ok);
  // Reloading ends the document, and the listener registered in it goes with it.
  app.reload();
  app.app().emit("ping", nullptr);
  app.run_jobs();
  for (const auto& m : app.page_messages()) EXPECT_NE(m[0], "e");
  // The host still records the emitted event even though no page listener remains to receive it.
  EXPECT_EQ(app.events().size(), 1u);
}

TEST(Events, TheEventPluginChecksItsArguments) {
  TestApp app(host::Builder{}, events_context());
  struct Case {
    std::string key;
    Json args;
    std::string text;
  };
  // Each error names the full command key and the argument, in the host's "invalid args" format.
  const std::vector<Case> cases = {
      {"plugin:event|listen", {{"event", "a b"}, {"handler", 1}},
       "invalid args `event` for command `plugin:event|listen`: event names may hold only letters, digits, '-', '/', ':' and '_'"},
      {"plugin:event|listen", {{"event", "ok"}}, "invalid args `handler` for command `plugin:event|listen`: missing required key"},
      {"plugin:event|listen", {{"event", "ok"}, {"handler", -1}},
       "invalid args `handler` for command `plugin:event|listen`: expected a non-negative integer"},
      {"plugin:event|emit", {{"payload", 1}}, "invalid args `event` for command `plugin:event|emit`: missing required key"},
      {"plugin:event|unlisten", {{"event", "ok"}, {"eventId", "1"}},
       "invalid args `eventId` for command `plugin:event|unlisten`: expected a non-negative integer"},
  };
  for (const auto& c : cases) {
    auto answer = app.invoke(c.key, c.args);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, c.text);
  }
}

TEST(Events, ABurstIsDeliveredInBoundedBatches) {
  TestApp app(host::Builder{}, events_context());
  ASSERT_TRUE(app.invoke("plugin:event|listen", {{"event", "tick"}, {"handler", 1}})->ok);
  const std::size_t before = app.batches().size();
  // All 5000 events are queued before a single run_jobs drains them.
  for (int i = 0; i < 5000; ++i) app.app().emit("tick", i);
  app.run_jobs();
  auto batches = app.batches();
  const std::size_t calls = batches.size() - before;
  EXPECT_GE(calls, 2u);  // not one unbounded evaluation
  EXPECT_LE(calls, 5u);  // and not one call per event
  int expected = 0;
  for (std::size_t b = before; b < batches.size(); ++b) {
    // Payloads are checked as one running sequence across all batches. Splitting must therefore
    // keep order and lose nothing.
    for (const auto& m : Json::parse(batches[b])) EXPECT_EQ(m[2]["payload"], expected++);
  }
  EXPECT_EQ(expected, 5000);
}

}  // namespace
