// Sidecar road benchmarks through the real program under Xvfb with the demonstration engine as
// its sidecar (run on demand, not a test):
//   request round trip: 2,000 sequential `ping` requests through the page's sidecar client, the
//     host command send_to_sidecar, the engine and back as "sidecar-event"; median and p99;
//   notification throughput: the engine streams 100,000 `stream_token` notifications in one turn
//     and a listener in the page counts them.
//   ORQUEL_BUILD_DIR=build node bench/sidecar_roundtrip.mjs
import { existsSync } from 'node:fs';

import { BUILD_DIR, ENGINE, PROGRAM, launch } from '../tests/e2e/harness/index.mjs';

const REQUESTS = 2000;
const TOKENS = 100000;

const script = {
  turns: [
    [
      { notify: 'stream_token', params: { token: 'tok ' }, repeat: TOKENS },
      { notify: 'done', params: {} },
    ],
  ],
};

async function main() {
  for (const file of [PROGRAM, ENGINE]) {
    if (!existsSync(file)) {
      console.error(`no ${file}: build the targets orquel and demo_engine and set ORQUEL_BUILD_DIR`);
      process.exit(2);
    }
  }
  const app = await launch({ sidecar: ENGINE, env: { ORQUEL_ENGINE_SCENARIO: `protocol ${JSON.stringify(script)}\n` } });
  try {
    await app.driver.request('POST', `/session/${app.sessionId}/timeouts`, { script: 600000 });
    const r = await app.evaluate(`(async () => {
      const bridge = await import('/js/bridge.js');
      // Warm-up: the road and the engine are up.
      for (let i = 0; i < 50; i++) await bridge.send('ping');
      // The page's clock may be coarse (WebKit rounds performance.now()); report its step.
      let step = Infinity;
      for (let i = 0, last = performance.now(); i < 100000 && step === Infinity; i++) {
        const t = performance.now();
        if (t > last) step = t - last;
      }
      const times = [];
      const all0 = performance.now();
      for (let i = 0; i < ${REQUESTS}; i++) {
        const t0 = performance.now();
        await bridge.send('ping');
        times.push(performance.now() - t0);
      }
      const mean = (performance.now() - all0) / ${REQUESTS};
      times.sort((a, b) => a - b);

      let count = 0;
      const onToken = () => { count++; };
      bridge.on('stream_token', onToken);
      const ended = new Promise((resolve) => bridge.on('done', resolve));
      const t0 = performance.now();
      await bridge.send('chat.send', { message: 'stream', project: 'bench', model: 'claude', autonomy: 5 });
      await ended;
      const elapsed = performance.now() - t0;
      bridge.off('stream_token', onToken);
      return {
        median: times[Math.floor(times.length / 2)],
        p99: times[Math.floor(times.length * 0.99)],
        max: times[times.length - 1],
        mean,
        step,
        count,
        elapsed,
      };
    })()`);
    const fmt = (n, d = 0) => Number(n).toLocaleString('en-US', { maximumFractionDigits: d, minimumFractionDigits: d });
    console.log(`sidecar road benchmarks (${BUILD_DIR})`);
    console.log(`request round trip, ${fmt(REQUESTS)} sequential requests (page -> host -> engine -> page)`);
    console.log(`  median:            ${fmt(r.median, 3).padStart(12)} ms`);
    console.log(`  99th percentile:   ${fmt(r.p99, 3).padStart(12)} ms`);
    console.log(`  slowest:           ${fmt(r.max, 3).padStart(12)} ms`);
    console.log(`  mean:              ${fmt(r.mean, 3).padStart(12)} ms   (page clock step ${fmt(r.step, 3)} ms)`);
    console.log(`stream_token notifications counted in a page listener`);
    console.log(`  counted:           ${fmt(r.count).padStart(12)} of ${fmt(TOKENS)}`);
    console.log(`  elapsed:           ${fmt(r.elapsed, 1).padStart(12)} ms`);
    console.log(`  rate:              ${fmt((r.count / r.elapsed) * 1000).padStart(12)} notifications/s`);
  } finally {
    await app.stop();
    app.remove();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
