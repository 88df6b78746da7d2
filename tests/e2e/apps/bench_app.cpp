// The program with one test-only plugin for the host benchmarks (bench/host.mjs). Its page script
// reports when the page's module scripts have run and, in the throughput mode, measures events
// and command round trips in the page; the program prints the figures and ends.
//
// Commands (program commands, so the access check is not involved):
//   bench_started {t}            the page's time at DOMContentLoaded; answers the mode
//   bench_emit {event, count, batched}
//                                batched: a new thread emits `count` events as fast as it can;
//                                otherwise the main thread delivers each event in its own call
//   bench_echo {}                answers null; the time between two calls' arrivals is one round
//                                trip (answer to the page, the page's next call back to the host)
//   bench_result {...}           prints "BENCH <json>" and ends the program
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "core.hpp"
#include "host/app.hpp"
#include "host/plugin.hpp"
#include "host/plugins.hpp"
#include "run.hpp"
#include "sidecar_launch.hpp"
#include "sidecar_state.hpp"

namespace {

constexpr const char* kPageScript = R"JS(
(function () {
  'use strict';
  const internals = window.__HOST_INTERNALS__;
  if (!internals || window.top !== window) return;
  const invoke = internals.invoke;
  document.addEventListener('DOMContentLoaded', async () => {
    const t = performance.timeOrigin + performance.now();
    const mode = await invoke('bench_started', { t });
    if (mode !== 'throughput') return;
    const result = {};
    const events = async (count, batched) => {
      let seen = 0;
      let done;
      const finished = new Promise((r) => (done = r));
      const handler = internals.transformCallback(() => {
        if (++seen === count) done(performance.now());
      });
      await invoke('plugin:event|listen', { event: 'bench-tick', target: { kind: 'Any' }, handler });
      const t0 = performance.now();
      await invoke('bench_emit', { event: 'bench-tick', count, batched });
      const t1 = await finished;
      internals.unregisterCallback(handler);
      return Math.round(count / ((t1 - t0) / 1000));
    };
    try {
      result.batched_events_per_s = await events(100000, true);
      result.unbatched_count = 20000;
      result.unbatched_events_per_s = await events(result.unbatched_count, false);
      // The page's clock is too coarse for one round trip; the host times the calls (see
      // bench_echo), the page only makes them one after the other.
      for (let i = 0; i <= 2000; i++) await invoke('bench_echo', {});
    } catch (err) {
      result.error = String(err);
    }
    await invoke('bench_result', result);
  }, { once: true, capture: true });
})();
)JS";

class BenchPlugin final : public host::Plugin {
 public:
  std::string name() const override { return "bench"; }
  std::vector<std::string> page_scripts() const override { return {kPageScript}; }
  bool handle(host::App&, host::Invocation&) override { return false; }
};

std::vector<std::chrono::steady_clock::time_point> echo_arrivals;

void print_line(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

bool bench_command(host::App& app, host::Invocation& call) {
  if (call.key == "bench_started") {
    const char* mode = std::getenv("ORQUEL_BENCH_MODE");
    const std::string m = mode ? mode : "startup";
    print_line("BENCH {\"page_ready_epoch_ms\":" + host::Json(call.args.value("t", 0.0)).dump() + "}");
    call.reply.resolve(m);
    if (m == "startup") app.exit(0);
    return true;
  }
  if (call.key == "bench_emit") {
    const std::string event = call.args.value("event", std::string("bench-tick"));
    const long count = call.args.value("count", 0L);
    if (call.args.value("batched", true)) {
      std::thread([app, event, count] {
        for (long i = 0; i < count; ++i) app.emit_raw(event, "{\"i\":" + std::to_string(i) + "}");
      }).detach();
    } else {
      // One call into the page per event: drain after every single one.
      for (long i = 0; i < count; ++i) {
        app.core().emit(event, "{\"i\":" + std::to_string(i) + "}");
        app.core().drain();
      }
    }
    call.reply.resolve(nullptr);
    return true;
  }
  if (call.key == "bench_echo") {
    echo_arrivals.push_back(std::chrono::steady_clock::now());
    call.reply.resolve(nullptr);
    return true;
  }
  if (call.key == "bench_result") {
    host::Json result = call.args;
    std::vector<double> trips;
    for (std::size_t i = 1; i < echo_arrivals.size(); ++i) {
      trips.push_back(std::chrono::duration<double, std::milli>(echo_arrivals[i] - echo_arrivals[i - 1]).count());
    }
    std::sort(trips.begin(), trips.end());
    if (!trips.empty()) {
      result["round_trips"] = trips.size();
      result["round_trip_median_ms"] = trips[trips.size() / 2];
      result["round_trip_p99_ms"] = trips[(trips.size() * 99) / 100 - 1];
    }
    print_line("BENCH " + result.dump());
    call.reply.resolve(nullptr);
    app.exit(0);
    return true;
  }
  return dispatch_command(app, call);
}

}  // namespace

int main() {
  host::Builder builder;
  builder.plugin(host::plugins::shell())
      .plugin(host::plugins::fs())
      .plugin(host::plugins::opener())
      .plugin(host::plugins::updater())
      .plugin(host::plugins::process())
      .plugin(std::make_unique<BenchPlugin>());
  builder.manage<SidecarState>();
  builder.setup(start_sidecar);
  builder.invoke_handler(bench_command);
  build_and_run(std::move(builder), frontend_asset_provider());
}
