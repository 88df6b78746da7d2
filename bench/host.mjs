// Host benchmarks through the real program under Xvfb (run on demand, not a test):
//   events/s from a host thread to a page listener, batched vs one call per event;
//   command round trip, median and 99th percentile of 2,000 sequential calls;
//   start-up from exec to the page's module scripts having run, vs Chromium --app on the same page.
// Needs a test build (-DORQUEL_TEST_BUILD=ON): it runs tests/e2e/apps/orquel_bench_app, the
// program plus a test-only plugin.
//   ORQUEL_BUILD_DIR=build node bench/host.mjs [--runs N]
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startXvfb } from '../tests/e2e/harness/index.mjs';
import { assetTable, serveAsset } from '../tests/web/harness/assets.mjs';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../tests/web/harness/index.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const BUILD = path.resolve(ROOT, process.env.ORQUEL_BUILD_DIR || 'build');
const APP = path.join(BUILD, 'tests/e2e/apps/orquel_bench_app');
const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 5;

const now = () => performance.timeOrigin + performance.now();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function freshHome() {
  const dir = mkdtempSync(path.join(tmpdir(), 'orquel-bench-'));
  for (const d of ['.local/share', '.config', '.cache', 'runtime']) mkdirSync(path.join(dir, d), { recursive: true, mode: 0o700 });
  return {
    dir,
    env: {
      HOME: dir,
      XDG_DATA_HOME: path.join(dir, '.local/share'),
      XDG_CONFIG_HOME: path.join(dir, '.config'),
      XDG_CACHE_HOME: path.join(dir, '.cache'),
      XDG_RUNTIME_DIR: path.join(dir, 'runtime'),
    },
  };
}

function removeHome(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  } catch {
    // a late writer; the temporary folder is left behind
  }
}

async function startDbus(env) {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    proc.on('exit', (c) => reject(new Error('dbus-daemon exited with ' + c)));
  });
  return { address, stop: () => proc.kill('SIGTERM') };
}

// Runs the bench app until it ends; answers {start, lines} (its BENCH records, parsed).
function runApp(mode, baseEnv, timeoutMs = 300000) {
  const home = freshHome();
  const env = { ...baseEnv, ...home.env, ORQUEL_BENCH_MODE: mode };
  return new Promise((resolve, reject) => {
    const start = now();
    const child = spawn(APP, [], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      // The web processes it started go with it.
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // gone
      }
      removeHome(home.dir);
      const lines = out.split('\n').filter((l) => l.startsWith('BENCH ')).map((l) => JSON.parse(l.slice(6)));
      if (lines.length === 0) reject(new Error(`bench app ended (${code ?? signal}) without figures:\n${err}`));
      else resolve({ start, lines });
    });
  });
}

// Serves the same page as the program to Chromium --app, with one inline script in front that
// reports when the module scripts have run (DOMContentLoaded), as the bench app's page script does.
async function startPageServer() {
  const table = assetTable();
  let onReport = () => {};
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/__bench') {
      onReport(Number(url.searchParams.get('t')));
      res.writeHead(204).end();
      return;
    }
    const served = serveAsset(table, url.pathname);
    if (served.error) return res.writeHead(404, { 'content-type': 'text/plain' }).end(served.error);
    let body = served.body;
    if (served.key === '/index.html') {
      const probe =
        "<script>document.addEventListener('DOMContentLoaded',()=>{fetch('/__bench?t='+(performance.timeOrigin+performance.now()))},{once:true,capture:true});</script>";
      body = Buffer.from(body.toString('utf8').replace(/<head>/i, (m) => m + probe));
    }
    res.writeHead(200, { 'content-type': served.type }).end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    nextReport: () => new Promise((r) => (onReport = r)),
    close: () => new Promise((r) => server.close(r)),
  };
}

async function chromiumStartup(server, baseEnv) {
  const home = freshHome();
  const profile = path.join(home.dir, 'profile');
  const report = server.nextReport();
  const start = now();
  const child = spawn(
    CHROMIUM_PATH,
    [...CHROMIUM_ARGS, '--no-first-run', '--no-default-browser-check', '--password-store=basic', `--user-data-dir=${profile}`, `--app=${server.url}`],
    { env: { ...baseEnv, ...home.env }, stdio: ['ignore', 'ignore', 'ignore'], detached: true },
  );
  const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error('Chromium did not report')), 60000));
  try {
    const t = await Promise.race([report, timeout]);
    return t - start;
  } finally {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // gone
    }
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    removeHome(home.dir);
  }
}

async function main() {
  if (!existsSync(APP)) {
    console.error(`no ${APP}: build with -DORQUEL_TEST_BUILD=ON (target orquel_bench_app) and set ORQUEL_BUILD_DIR`);
    process.exit(2);
  }
  const xvfb = await startXvfb();
  const baseEnv = { PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: xvfb.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
  const dbus = await startDbus(baseEnv);
  baseEnv.DBUS_SESSION_BUS_ADDRESS = dbus.address;
  const server = await startPageServer();
  try {
    // One warm-up of each, so both read their files from the page cache.
    await runApp('startup', baseEnv);
    await chromiumStartup(server, baseEnv);
    const orquel = [];
    const chromium = [];
    for (let i = 0; i < RUNS; i++) {
      const { start, lines } = await runApp('startup', baseEnv);
      orquel.push(lines[0].page_ready_epoch_ms - start);
      chromium.push(await chromiumStartup(server, baseEnv));
    }

    const { lines } = await runApp('throughput', baseEnv);
    const r = lines.find((l) => 'batched_events_per_s' in l || 'error' in l);
    if (r.error) throw new Error('throughput run failed in the page: ' + r.error);

    const fmt = (n, d = 0) => Number(n).toLocaleString('en-US', { maximumFractionDigits: d, minimumFractionDigits: d });
    const so = median(orquel);
    const sc = median(chromium);
    console.log(`host benchmarks (${BUILD}); load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
    console.log(`events/s, host thread -> page listener, 100,000 events`);
    console.log(`  batched:                 ${fmt(r.batched_events_per_s).padStart(12)}   (target >= 400,000)`);
    console.log(`  one call per event:      ${fmt(r.unbatched_events_per_s).padStart(12)}   (${fmt(r.unbatched_count)} events)`);
    console.log(`command round trip, ${fmt(r.round_trips)} sequential calls (timed in the host)`);
    console.log(`  median:                  ${fmt(r.round_trip_median_ms, 3).padStart(12)} ms (target < 0.3 ms)`);
    console.log(`  99th percentile:         ${fmt(r.round_trip_p99_ms, 3).padStart(12)} ms`);
    console.log(`start-up, exec -> module scripts run (median of ${RUNS})`);
    console.log(`  Orquel:                  ${fmt(so, 1).padStart(12)} ms   [${orquel.map((x) => fmt(x)).join(', ')}]`);
    console.log(`  Chromium --app:          ${fmt(sc, 1).padStart(12)} ms   [${chromium.map((x) => fmt(x)).join(', ')}]`);
    console.log(`  ratio:                   ${fmt(so / sc, 2).padStart(12)}      (target <= 0.70)`);
  } finally {
    await server.close();
    dbus.stop();
    await xvfb.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
