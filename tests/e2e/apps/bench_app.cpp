// The program with one test-only plugin for the host benchmarks (bench/host.mjs). Its page script
// reports when the page's module scripts have run; in the throughput mode it measures events and
// command round trips in the page; in the views mode it enters every view in turn, the way the
// page does, waits while the runner measures the idle view from outside, and makes sequential
// `sidecar_status` calls there; in the stream mode it sends one message after another from the
// view the runner names and times each streamed reply until its `done` has been handled; in the
// render mode it times each reply until it is shown and notes the longest gap between frames; in the
// history mode it opens the view the runner names on the engine's long history, times until its
// end and until all of it is shown, and the longest gap between frames and between timer ticks
// meanwhile, and waits while the runner measures the web process before and after. The program
// prints the figures ("BENCH <json>" lines) and ends.
//
// Commands (program commands, so the access check is not involved):
//   bench_started {t, nav}       the page's time at DOMContentLoaded and its navigation timing
//                                (epoch ms); answers the mode
//   bench_view {view}            prints that the view is shown; answers once the runner writes a
//                                line to standard input (it has measured the view at rest)
//   bench_trips {view, record}   record true: time the arrivals of the `sidecar_status` calls
//                                that follow; false: print their round trips
//   bench_emit {event, count, batched}
//                                batched: a new thread emits `count` events as fast as it can;
//                                otherwise the main thread delivers each event in its own call
//   bench_echo {}                answers null; the time between two calls' arrivals is one round
//                                trip (answer to the page, the page's next call back to the host)
//   bench_plan {}                answers ORQUEL_BENCH_PLAN (JSON): {view, turns} in the stream
//                                mode, {view, turns, marker} in the render mode, {view, messages}
//                                in the history mode
//   bench_result {...}           prints "BENCH <json>" and ends the program
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "host/app.hpp"
#include "host/plugin.hpp"
#include "host/plugins.hpp"
#include "host/testing.hpp"
#include "run.hpp"
#include "sidecar_launch.hpp"
#include "sidecar_state.hpp"
#include "test_settings.hpp"

namespace {

constexpr const char* kPageScript = R"JS(
(function () {
  'use strict';
  const internals = window.__HOST_INTERNALS__;
  if (!internals || window.top !== window) return;
  const invoke = internals.invoke;
  document.addEventListener('DOMContentLoaded', async () => {
    const t = performance.timeOrigin + performance.now();
    const entry = performance.getEntriesByType('navigation')[0];
    const at = (name) => (entry && entry[name] > 0 ? performance.timeOrigin + entry[name] : null);
    const nav = { origin: performance.timeOrigin, response_end: at('responseEnd'), interactive: at('domInteractive') };
    const mode = await invoke('bench_started', { t, nav });
    if (mode === 'views') return views();
    if (mode === 'stream') return stream();
    if (mode === 'render') return render();
    if (mode === 'history') return history();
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

  const until = (test) =>
    new Promise((resolve) => {
      const poll = () => (test() ? resolve() : setTimeout(poll, 20));
      poll();
    });
  const page = (file) => import(new URL(file, location.href).href);
  // Each view as the page enters it: its entry function, then showView; sign-in is where the
  // boot ends without a stored session, and the loading view is shown again last.
  const VIEWS = [
    ['login', null],
    ['home', async () => (await page('/js/views/home.js')).initHome()],
    ['projects', async () => (await page('/js/views/projects.js')).initProjects()],
    ['chat', async () => (await page('/js/views/tamber.js')).initChat('bench')],
    ['mirl', async () => (await page('/js/views/mirl.js')).initMirl()],
    ['loading', async () => {}],
  ];
  const TRIPS = 200;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  // Each turn in a fresh view: Tamber on a project of its own, Mirl after a clear, or (view
  // "none") the projects view with no listener of the reply but the benchmark's own, sent through
  // the sidecar client directly: what the transport alone costs.
  const ENTER = {
    chat: async (i) => {
      (await page('/js/views/tamber.js')).initChat('bench-' + i);
      return 'chat';
    },
    mirl: async (_, bridge) => {
      await bridge.send('mirl.clear', {});
      (await page('/js/views/mirl.js')).initMirl();
      return 'mirl';
    },
    none: async () => {
      await (await page('/js/views/projects.js')).initProjects();
      return 'projects';
    },
  };
  const SEND = {
    chat: () => {
      document.getElementById('chat-input').value = 'go';
      document.getElementById('chat-send-btn').click();
    },
    mirl: () => {
      document.getElementById('mirl-input').value = 'go';
      document.getElementById('mirl-send-btn').click();
    },
    none: (i, bridge) => bridge.send('chat.send', { message: 'go', project: 'bench-' + i, model: 'claude', autonomy: 1 }),
  };
  async function stream() {
    const result = { turns: [] };
    try {
      await until(() => document.querySelector('#view-login.active'));
      const plan = await invoke('bench_plan', {});
      const app = await page('/js/app.js');
      const bridge = await page('/js/bridge.js');
      let ended = null;
      const onDone = () => ended && ended(performance.now());
      for (let i = 0; i < plan.turns; i++) {
        app.showView(await ENTER[plan.view](i, bridge));
        // After the view's own listeners, which every entry registers again.
        bridge.off('done', onDone);
        bridge.on('done', onDone);
        // The entry's requests answered and the engine's previous turn over.
        await sleep(500);
        await frame();
        const done = new Promise((r) => (ended = r));
        const t0 = performance.now();
        SEND[plan.view](i, bridge);
        const t1 = await done;
        await frame();
        const t2 = performance.now();
        const raw = document.querySelector('#mirl-messages .chat-bubble.assistant:last-child .bubble-content');
        result.turns.push({ done_ms: t1 - t0, painted_ms: t2 - t0, raw_chars: raw ? raw.dataset.raw.length : null });
      }
    } catch (err) {
      result.error = String(err);
    }
    await invoke('bench_result', result);
  }
  // Each turn in a fresh view, entered as stream() enters it. The reply ends in a paragraph
  // holding only the plan's marker, so it is shown once its bubble's last element is that
  // paragraph (view "none": once `done` is handled). A frame callback looks for it and notes the
  // longest time between two frames from the send on: how long the page stood still at most.
  const REPLY_BUBBLE = {
    chat: '#chat-messages > .message.ai',
    mirl: '#mirl-messages > .chat-bubble.assistant .bubble-content',
  };
  // The floor under a reply's time: WebKit's own style and layout of the same elements, put in
  // at once beside the shown reply (a copy, so nothing is parsed or sanitised), until the frame.
  async function layOutAgain(view) {
    const bubbles = document.querySelectorAll(REPLY_BUBBLE[view]);
    const message = bubbles[bubbles.length - 1].closest('.message, .chat-bubble');
    await frame();
    const copy = message.cloneNode(true);
    const t0 = performance.now();
    message.after(copy);
    copy.getBoundingClientRect();
    await frame();
    const ms = performance.now() - t0;
    copy.remove();
    await frame();
    return ms;
  }
  async function render() {
    const result = { turns: [] };
    try {
      await until(() => document.querySelector('#view-login.active'));
      const plan = await invoke('bench_plan', {});
      const app = await page('/js/app.js');
      const bridge = await page('/js/bridge.js');
      let ended = null;
      const onDone = () => ended && ended(performance.now());
      const shownIn = (view) => {
        const bubbles = document.querySelectorAll(REPLY_BUBBLE[view]);
        const last = bubbles.length ? bubbles[bubbles.length - 1].lastElementChild : null;
        return last !== null && last.localName === 'p' && last.textContent === plan.marker;
      };
      for (let i = 0; i < plan.turns; i++) {
        app.showView(await ENTER[plan.view](i, bridge));
        bridge.off('done', onDone);
        bridge.on('done', onDone);
        await sleep(500);
        await frame();
        let doneAt = null;
        const done = new Promise((r) => (ended = r)).then((t) => (doneAt = t));
        const t0 = performance.now();
        let previous = t0;
        let longest = 0;
        const shown = new Promise((resolve) => {
          const tick = () => {
            const t = performance.now();
            longest = Math.max(longest, t - previous);
            previous = t;
            if (plan.view === 'none' ? doneAt !== null : shownIn(plan.view)) resolve(t);
            else requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        });
        SEND[plan.view](i, bridge);
        const t1 = await shown;
        const t2 = await done;
        result.turns.push({ shown_ms: t1 - t0, done_ms: t2 - t0, longest_stall_ms: longest, laid_out_ms: plan.view === 'none' ? null : await layOutAgain(plan.view) });
      }
    } catch (err) {
      result.error = String(err);
    }
    await invoke('bench_result', result);
  }
  // The longest wait between two animation frames and between two ticks of a 10 ms timer, from
  // start() to stop(): how long the page was held at a time.
  function gapMonitor() {
    let running = true;
    let frameGap = 0;
    let timerGap = 0;
    let lastFrame = performance.now();
    let lastTick = lastFrame;
    const onFrame = (t) => {
      const now = performance.now();
      frameGap = Math.max(frameGap, now - lastFrame);
      lastFrame = now;
      if (running) requestAnimationFrame(onFrame);
    };
    const onTick = () => {
      const now = performance.now();
      timerGap = Math.max(timerGap, now - lastTick);
      lastTick = now;
      if (running) setTimeout(onTick, 10);
    };
    requestAnimationFrame(onFrame);
    setTimeout(onTick, 10);
    return {
      stop() {
        running = false;
        return { frame_gap_ms: frameGap, timer_gap_ms: timerGap };
      },
    };
  }
  // The view opened on the engine's history: the time until the list holds all of it with its
  // bottom in sight, and until the frame after; then the runner measures the view at rest.
  const HISTORY = {
    chat: { list: 'chat-messages', module: '/js/views/tamber.js', enter: (view) => view.initChat('bench') },
    mirl: { list: 'mirl-messages', module: '/js/views/mirl.js', enter: (view) => view.initMirl() },
  };
  async function history() {
    let result = {};
    try {
      await until(() => document.querySelector('#view-login.active'));
      const plan = await invoke('bench_plan', {});
      const app = await page('/js/app.js');
      const view = HISTORY[plan.view];
      const viewModule = await page(view.module);
      await invoke('bench_view', { view: 'before' });
      const list = document.getElementById(view.list);
      const monitor = gapMonitor();
      const t0 = performance.now();
      await view.enter(viewModule);
      app.showView(plan.view);
      const atBottom = () => list.scrollHeight - list.scrollTop - list.clientHeight < 2;
      // The first frame that shows the newest reply at the bottom, and the first with all of it.
      let tEnd = 0;
      await new Promise((resolve) => {
        const check = () => {
          const last = list.lastElementChild;
          if (!tEnd && last && last.matches('.message.ai, .chat-bubble.assistant') && atBottom()) tEnd = performance.now();
          if (list.childElementCount >= plan.messages && atBottom()) resolve();
          else requestAnimationFrame(check);
        };
        check();
      });
      const t1 = performance.now();
      await frame();
      const t2 = performance.now();
      await sleep(1000);
      result = { end_ms: tEnd - t0, shown_ms: t1 - t0, painted_ms: t2 - t0, ...monitor.stop(), children: list.childElementCount, elements: document.getElementsByTagName('*').length };
      await invoke('bench_view', { view: 'after' });
      result.at_bottom = atBottom();
    } catch (err) {
      result.error = String(err);
    }
    await invoke('bench_result', result);
  }
  async function views() {
    try {
      await until(() => document.querySelector('#view-login.active'));
      const app = await page('/js/app.js');
      for (const [view, enter] of VIEWS) {
        if (enter) {
          await enter();
          app.showView(view);
        }
        await invoke('bench_view', { view });
        await invoke('bench_trips', { view, record: true });
        // One call more than the figures: each round trip lies between two arrivals.
        for (let i = 0; i <= TRIPS; i++) await invoke('sidecar_status', {});
        await invoke('bench_trips', { view, record: false });
      }
      await invoke('bench_result', {});
    } catch (err) {
      await invoke('bench_result', { error: String(err) });
    }
  }
})();
)JS";

class BenchPlugin final : public host::Plugin {
 public:
  std::string name() const override { return "bench"; }
  std::vector<std::string> page_scripts() const override { return {kPageScript}; }
};

using Clock = std::chrono::steady_clock;

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}
// When main() began (after the loader) and when the start-up hook ran (the window exists).
double main_epoch_ms = 0;
double setup_epoch_ms = 0;

std::vector<Clock::time_point> echo_arrivals;
std::vector<Clock::time_point> status_arrivals;
bool recording_status = false;
host::Reply pending_view;

// Milliseconds between consecutive arrivals, sorted.
std::vector<double> intervals(const std::vector<Clock::time_point>& arrivals) {
  std::vector<double> trips;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    trips.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  std::sort(trips.begin(), trips.end());
  return trips;
}

double percentile(const std::vector<double>& sorted, int p) {
  const std::size_t rank = (sorted.size() * p + 99) / 100;  // nearest rank
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// The runner writes one line when it has measured the view at rest.
gboolean on_runner_line(GIOChannel* channel, GIOCondition, gpointer) {
  char* line = nullptr;
  const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
  g_free(line);
  std::exchange(pending_view, host::Reply()).resolve(nullptr);
  return status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void print_line(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

using host::Call;
using host::Result;
using host::RunsOn;

// The benchmark's commands beside the program's own, whose sidecar_status also notes arrivals.
std::vector<host::Command> bench_commands() {
  std::vector<host::Command> rows = {
      {"bench_started", {}, RunsOn::main,
       [](host::App& app, const Call& call) -> Result {
         const char* mode = std::getenv("ORQUEL_BENCH_MODE");
         const std::string m = mode ? mode : "startup";
         host::Json record{{"page_ready_epoch_ms", call.args().value("t", 0.0)},
                           {"main_epoch_ms", main_epoch_ms},
                           {"setup_epoch_ms", setup_epoch_ms}};
         if (const host::Json* nav = call.value("nav")) record["nav"] = *nav;
         print_line("BENCH " + record.dump());
         call.reply().resolve(m);
         if (m == "startup") app.exit(0);
         if (m == "views" || m == "history") {
           GIOChannel* runner = g_io_channel_unix_new(0);
           g_io_add_watch(runner, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_runner_line, nullptr);
           g_io_channel_unref(runner);
         }
         return Result::later();
       }},
      {"bench_view", {}, RunsOn::main,
       [](host::App&, const Call& call) {
         pending_view = call.reply();
         print_line("BENCH " + host::Json{{"view", call.args().value("view", std::string())}, {"shown", true}}.dump());
         return Result::later();
       }},
      {"bench_trips", {}, RunsOn::main,
       [](host::App&, const Call& call) -> Result {
         if (call.args().value("record", false)) {
           status_arrivals.clear();
           recording_status = true;
         } else {
           recording_status = false;
           const auto trips = intervals(status_arrivals);
           host::Json figures{{"view", call.args().value("view", std::string())}, {"trips", trips.size()}};
           if (!trips.empty()) {
             figures["mean_ms"] =
                 std::chrono::duration<double, std::milli>(status_arrivals.back() - status_arrivals.front()).count() /
                 static_cast<double>(trips.size());
             figures["p50_ms"] = percentile(trips, 50);
             figures["p99_ms"] = percentile(trips, 99);
           }
           print_line("BENCH " + figures.dump());
         }
         return nullptr;
       }},
      {"bench_emit", {}, RunsOn::main,
       [](host::App& app, const Call& call) -> Result {
         const std::string event = call.args().value("event", std::string("bench-tick"));
         const long count = call.args().value("count", 0L);
         if (call.args().value("batched", true)) {
           std::thread([app, event, count] {
             for (long i = 0; i < count; ++i) app.emit_raw(event, "{\"i\":" + std::to_string(i) + "}");
           }).detach();
         } else {
           // One call into the page per event: drain after every single one.
           for (long i = 0; i < count; ++i) {
             app.emit_raw(event, "{\"i\":" + std::to_string(i) + "}");
             host::testing::deliver_now(app);
           }
         }
         return nullptr;
       }},
      {"bench_echo", {}, RunsOn::main,
       [](host::App&, const Call&) -> Result {
         echo_arrivals.push_back(Clock::now());
         return nullptr;
       }},
      {"bench_plan", {}, RunsOn::main,
       [](host::App&, const Call&) -> Result {
         const char* plan = std::getenv("ORQUEL_BENCH_PLAN");
         return host::Json::parse(plan ? plan : "{}", nullptr, false);
       }},
      {"bench_result", {}, RunsOn::main,
       [](host::App& app, const Call& call) {
         host::Json result = call.args();
         const auto trips = intervals(echo_arrivals);
         if (!trips.empty()) {
           result["round_trips"] = trips.size();
           result["round_trip_median_ms"] = trips[trips.size() / 2];
           result["round_trip_p99_ms"] = percentile(trips, 99);
         }
         print_line("BENCH " + result.dump());
         call.reply().resolve(nullptr);
         app.exit(0);
         return Result::later();
       }},
  };
  for (auto& row : program_commands()) {
    if (row.name == "sidecar_status") {
      row.body = [body = row.body](host::App& app, const Call& call) {
        if (recording_status) status_arrivals.push_back(Clock::now());
        return body(app, call);
      };
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

int main() {
  main_epoch_ms = epoch_ms();
  host::Builder builder;
  builder.plugin(host::plugins::shell())
      .plugin(host::plugins::fs())
      .plugin(host::plugins::opener())
      .plugin(host::plugins::updater(updater_overrides()))
      .plugin(host::plugins::process())
      .plugin(std::make_unique<BenchPlugin>());
  builder.manage<SidecarState>();
  builder.setup([](host::App& app) {
    setup_epoch_ms = epoch_ms();
    return start_sidecar(app);
  });
  builder.commands(bench_commands());
  builder.program_window(kMainWindowLabel);
  builder.setup_failure_exit_code(kFatalExitCode);
  build_and_run(std::move(builder), frontend_asset_provider());
}
