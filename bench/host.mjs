// Host benchmarks through the real program under Xvfb (run on demand, not a test):
//   start-up from exec to the page's module scripts having run, vs Chromium --app on the same page
//   (repeated starts with their caches and profile kept, and the first start of a fresh home);
//   every view, entered as the page enters it: the round trip of `sidecar_status` from the page
//   (mean, median and 99th percentile of 200 sequential calls, timed in the host) and the CPU of
//   the program's process tree while the view is shown and nothing else happens; the sign-in, home
//   and loading views also in Chromium --app --disable-gpu, and the PSS of both process trees on
//   sign-in; every view's idle CPU again with GTK's animations turned off (part "reduced":
//   gtk-enable-animations=false in the home's gtk-3.0/settings.ini, which the page sees as
//   prefers-reduced-motion: reduce);
//   events/s from a host thread to a page listener, batched vs one call per event, and the round
//   trip of a bare program command (2,000 sequential calls);
//   streamed replies in the real window: a short and a long reply, each in 4-character pieces as
//   fast as the engine writes them, in Tamber and in Mirl, beside the same pieces to the
//   benchmark's own listener alone (the transport): the time from the send until the page has
//   handled the turn's `done`, and to the frame after it;
//   rendered replies in the real window (part "render"): a 40 KB and a 400 KB reply, each in one
//   message, in Tamber and in Mirl, and a 200 KB reply streamed to Mirl in 64-character pieces as
//   fast as the engine writes them, beside the same pieces to the benchmark's own listener alone:
//   the time from the send until the reply is shown, and the longest time between two frames
//   meanwhile (the longest the page stood still), beside WebKit's own style and layout of the
//   same elements put in at once (a copy of the shown reply, the floor under its time);
//   a long history in the real window: Tamber and Mirl opened on 100 turns of a short question
//   and a 10,000-character reply: the time until the newest reply, and until all of it, is shown
//   with the list's bottom in sight, the longest gap between frames and between ticks of a 10 ms
//   timer meanwhile, and how much the web process's PSS grew from the sign-in view to the history
//   at rest.
// Needs a test build (-DORQUEL_TEST_BUILD=ON): it runs tests/e2e/apps/orquel_bench_app, the
// program plus a test-only plugin, with the demonstration engine beside it as its sidecar.
//   ORQUEL_BUILD_DIR=build node bench/host.mjs [--runs N] [--idle-ms MS] [--parts startup,views,reduced,events,stream,render,history]
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, mkdirSync, readdirSync, readFileSync, writeFileSync, linkSync, copyFileSync, chmodSync } from 'node:fs';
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
const ENGINE = path.join(BUILD, 'demo/engine/demo_engine');
const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const RUNS = option('--runs', 5);
const partsArg = process.argv.indexOf('--parts');
const PARTS = partsArg > 0 ? process.argv[partsArg + 1].split(',') : ['startup', 'views', 'reduced', 'events', 'stream', 'render', 'history'];
// A view is measured at rest after it has settled (its entry's requests answered, its first
// frames drawn) for IDLE_MS.
const SETTLE_MS = 1500;
const IDLE_MS = option('--idle-ms', 5000);
const WINDOW = { width: 1200, height: 760 };
const VIEWS = ['login', 'home', 'projects', 'chat', 'mirl', 'loading'];
const VIEW_NAMES = { login: 'sign-in', home: 'home', projects: 'projects', chat: 'chat', mirl: 'Mirl', loading: 'loading' };

const now = () => performance.timeOrigin + performance.now();
const progress = (text) => process.stderr.write(`[${(performance.now() / 1000).toFixed(1)} s] ${text}\n`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// --- the process tree, from /proc ---

const CLOCK_TICKS = 100; // USER_HZ, fixed at 100 on Linux for /proc's figures

function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      table.set(Number(name), {
        comm: stat.slice(stat.indexOf('(') + 1, close),
        ppid: Number(fields[1]),
        ticks: Number(fields[11]) + Number(fields[12]), // utime + stime
      });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

// `root` and everything it started, also through sandbox helpers: pid -> {comm, ticks}.
function tree(root) {
  const table = processTable();
  const children = new Map();
  for (const [pid, p] of table) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(pid);
  }
  const found = new Map();
  const queue = table.has(root) ? [root] : [];
  while (queue.length) {
    const pid = queue.shift();
    found.set(pid, table.get(pid));
    queue.push(...(children.get(pid) || []));
  }
  return found;
}

// Percent of one core used by the tree over `ms`.
async function treeCpu(root, ms) {
  const before = tree(root);
  const t0 = performance.now();
  await sleep(ms);
  const after = tree(root);
  const seconds = (performance.now() - t0) / 1000;
  let ticks = 0;
  for (const [pid, p] of after) ticks += p.ticks - (before.get(pid)?.ticks ?? 0);
  return (100 * ticks) / CLOCK_TICKS / seconds;
}

// Proportional set size of the tree in MiB, in total and by process name.
function treePss(root) {
  const parts = new Map();
  let total = 0;
  for (const [pid, p] of tree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kib = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
      // Chromium's processes share one name; their role is in their arguments.
      const role = /--type=([\w-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
      const name = role ? `${p.comm} ${role[1]}` : p.comm;
      total += kib;
      parts.set(name, (parts.get(name) || 0) + kib);
    } catch {
      // ended meanwhile, or a helper of another user
    }
  }
  const mib = (k) => k / 1024;
  return { total: mib(total), parts: [...parts].map(([name, k]) => [name, mib(k)]).sort((a, b) => b[1] - a[1]) };
}

function killTree(pid) {
  try {
    process.kill(-pid, 'SIGKILL');
  } catch {
    // gone
  }
}

// --- the program ---

function freshHome({ reducedMotion = false } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'orquel-bench-'));
  for (const d of ['bin', '.local/share', '.config', '.cache', 'runtime']) mkdirSync(path.join(dir, d), { recursive: true, mode: 0o700 });
  if (reducedMotion) {
    mkdirSync(path.join(dir, '.config/gtk-3.0'));
    writeFileSync(path.join(dir, '.config/gtk-3.0/settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  }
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

// A hard link where the file systems allow it; never a symbolic link, since the program finds its
// sidecar beside the resolved /proc/self/exe.
function place(from, to) {
  try {
    linkSync(from, to);
  } catch {
    copyFileSync(from, to);
  }
  chmodSync(to, 0o755);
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

// Runs the bench app until it ends. `onRecord(record, child)` sees each BENCH record as it comes;
// answers {start, lines} (all records). A fresh home is made and removed unless `home` is given.
function runApp(mode, baseEnv, { onRecord = () => {}, timeoutMs = 300000, home: kept = null, env: extra = {}, reducedMotion = false } = {}) {
  const home = kept || freshHome({ reducedMotion });
  const exe = path.join(home.dir, 'bin/orquel_bench_app');
  if (!existsSync(exe)) {
    place(APP, exe);
    place(ENGINE, path.join(home.dir, 'bin/sidecar_bridge'));
  }
  const env = {
    ...baseEnv,
    ...home.env,
    ORQUEL_BENCH_MODE: mode,
    // The home view's update check fails at once instead of waiting on the network.
    ORQUEL_TEST_UPDATE_ENDPOINT: 'https://127.0.0.1:9/latest.json',
    ...extra,
  };
  return new Promise((resolve, reject) => {
    const start = now();
    const child = spawn(exe, [], { env, stdio: ['pipe', 'pipe', 'pipe'], detached: true });
    let out = '';
    let err = '';
    const lines = [];
    child.stdout.on('data', (d) => {
      out += d;
      let nl;
      while ((nl = out.indexOf('\n')) >= 0) {
        const line = out.slice(0, nl);
        out = out.slice(nl + 1);
        if (!line.startsWith('BENCH ')) continue;
        const record = JSON.parse(line.slice(6));
        lines.push(record);
        Promise.resolve(onRecord(record, child)).catch((e) => {
          err += String(e);
          child.kill('SIGKILL');
        });
      }
    });
    child.stderr.on('data', (d) => (err += d));
    child.stdin.on('error', () => {});
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      // The web processes and the sidecar go with it.
      killTree(child.pid);
      if (!kept) removeHome(home.dir);
      if (lines.length === 0) reject(new Error(`bench app ended (${code ?? signal}) without figures:\n${err}`));
      else resolve({ start, lines });
    });
  });
}

// --- Chromium --app on the same page ---

// Serves the same page as the program to Chromium --app, with one inline script in front that
// reports when the module scripts have run (DOMContentLoaded), as the bench app's page script
// does, and when the boot has shown the sign-in view and, from there, the view that the address's
// `view` parameter names (home or loading), entered as the bench app enters it.
async function startPageServer() {
  const table = assetTable();
  const waiting = { ready: [], shown: [] };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/__bench') {
      const kind = url.searchParams.get('e');
      const w = waiting[kind].shift();
      if (w) w(JSON.parse(url.searchParams.get('d')));
      res.writeHead(204).end();
      return;
    }
    const served = serveAsset(table, url.pathname);
    if (served.error) return res.writeHead(404, { 'content-type': 'text/plain' }).end(served.error);
    let body = served.body;
    if (served.key === '/index.html') {
      const probe =
        '<script>' +
        "const __b=(e,d)=>fetch('/__bench?e='+e+'&d='+encodeURIComponent(JSON.stringify(d)));" +
        "document.addEventListener('DOMContentLoaded',()=>{const t=performance.timeOrigin+performance.now();" +
        "const n=performance.getEntriesByType('navigation')[0],at=(k)=>n&&n[k]>0?performance.timeOrigin+n[k]:null;" +
        "__b('ready',{t,nav:{origin:performance.timeOrigin,response_end:at('responseEnd'),interactive:at('domInteractive')}});" +
        "const v=document.getElementById('view-login'),want=new URLSearchParams(location.search).get('view');" +
        "const enter=async()=>{const a=await import('/js/app.js');" +
        "if(want==='home'){(await import('/js/views/home.js')).initHome();a.showView('home')}" +
        "else if(want==='loading')a.showView('loading');__b('shown',{})};" +
        "new MutationObserver((_,o)=>{if(v.classList.contains('active')){o.disconnect();enter()}}).observe(v,{attributes:true})" +
        '},{once:true,capture:true});</script>';
      body = Buffer.from(body.toString('utf8').replace(/<head>/i, (m) => m + probe));
    }
    res.writeHead(200, { 'content-type': served.type }).end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    next: (kind) => new Promise((r) => waiting[kind].push(r)),
    close: () => new Promise((r) => server.close(r)),
  };
}

// Starts Chromium --app on the page (showing `view`, see startPageServer); `measure(child)` runs
// once the page reports `kind`. A fresh home is made and removed unless `home` is given.
async function withChromium(server, baseEnv, kind, measure, kept = null, view = null) {
  const home = kept || freshHome();
  const profile = path.join(home.dir, 'profile');
  const report = server.next(kind);
  const start = now();
  const child = spawn(
    CHROMIUM_PATH,
    [
      ...CHROMIUM_ARGS,
      '--no-first-run',
      '--no-default-browser-check',
      '--password-store=basic',
      '--hide-crash-restore-bubble',
      `--window-size=${WINDOW.width},${WINDOW.height}`,
      `--user-data-dir=${profile}`,
      `--app=${server.url}${view ? '?view=' + view : ''}`,
    ],
    { env: { ...baseEnv, ...home.env }, stdio: ['ignore', 'ignore', 'ignore'], detached: true },
  );
  const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error('Chromium did not report ' + kind)), 60000));
  try {
    const record = await Promise.race([report, timeout]);
    return await measure(child, { start, ...record });
  } finally {
    // Asked to end first, so a kept profile is closed properly for the next start.
    const ended = new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
    child.kill('SIGTERM');
    await Promise.race([ended, sleep(5000)]);
    killTree(child.pid);
    await ended;
    if (!kept) removeHome(home.dir);
  }
}

// --- the runs ---

// A start as the user sees it every day: each program keeps one home (its caches and profile)
// from the first start, which is reported on its own, to the last.
async function startupRuns(server, baseEnv) {
  const orquelHome = freshHome();
  const chromiumHome = freshHome();
  try {
    return await startupsIn(server, baseEnv, orquelHome, chromiumHome);
  } finally {
    removeHome(orquelHome.dir);
    removeHome(chromiumHome.dir);
  }
}

async function startupsIn(server, baseEnv, orquelHome, chromiumHome) {
  const first = {
    orquel: await runApp('startup', baseEnv, { home: orquelHome }).then(({ start, lines }) => lines[0].page_ready_epoch_ms - start),
    chromium: await withChromium(server, baseEnv, 'ready', async (_, r) => r.t - r.start, chromiumHome),
  };
  // Milliseconds from exec to each step reached; absent steps stay out.
  const steps = (start, marks) => Object.fromEntries(Object.entries(marks).filter(([, t]) => t).map(([k, t]) => [k, t - start]));
  const orquel = [];
  const chromium = [];
  for (let i = 0; i < RUNS; i++) {
    const { start, lines } = await runApp('startup', baseEnv, { home: orquelHome });
    const r = lines[0];
    orquel.push(
      steps(start, {
        main: r.main_epoch_ms,
        window: r.setup_epoch_ms,
        navigation: r.nav?.origin,
        document: r.nav?.response_end,
        interactive: r.nav?.interactive,
        ready: r.page_ready_epoch_ms,
      }),
    );
    chromium.push(
      await withChromium(server, baseEnv, 'ready', async (_, r) =>
        steps(r.start, { navigation: r.nav?.origin, document: r.nav?.response_end, interactive: r.nav?.interactive, ready: r.t }),
        chromiumHome,
      ),
    );
  }
  return { first, orquel, chromium };
}

async function viewRuns(baseEnv, reducedMotion = false) {
  const views = {};
  const { lines } = await runApp('views', baseEnv, {
    reducedMotion,
    onRecord: async (record, child) => {
      if (!record.shown) {
        if ('trips' in record) progress(`${record.view}: ${record.trips} round trips, mean ${record.mean_ms.toFixed(3)} ms`);
        return;
      }
      progress(`${record.view} shown`);
      await sleep(SETTLE_MS);
      const cpu = await treeCpu(child.pid, IDLE_MS);
      views[record.view] = { cpu };
      if (record.view === 'login') views.login.pss = treePss(child.pid);
      child.stdin.write('\n');
    },
  });
  const failed = lines.find((l) => 'error' in l);
  if (failed) throw new Error('views run failed in the page: ' + failed.error);
  for (const l of lines) if ('trips' in l) Object.assign(views[l.view], l);
  return views;
}

// The views with endless animations in Chromium --app --disable-gpu, at rest as the program's
// are measured; the PSS of the tree on the sign-in view.
const PEER_VIEWS = ['login', 'home', 'loading'];
async function chromiumViews(server, baseEnv) {
  const figures = {};
  for (const view of PEER_VIEWS) {
    progress(`Chromium on the ${VIEW_NAMES[view]} view`);
    figures[view] = await withChromium(server, baseEnv, 'shown', async (child) => {
      await sleep(SETTLE_MS);
      const cpu = await treeCpu(child.pid, IDLE_MS);
      return { cpu, pss: view === 'login' ? treePss(child.pid) : null };
    }, null, view);
  }
  return figures;
}

// --- streamed replies ---

const STREAM_LENGTHS = { short: 3300, long: 10000 };
const PIECE_CHARS = 4;
const STREAM_VIEWS = ['none', 'chat', 'mirl'];
const STREAM_NAMES = { none: 'transport', chat: 'Tamber', mirl: 'Mirl' };

// A reply of `chars` characters in the shapes a model writes: headings, paragraphs with inline
// marks and links, lists and code blocks.
function replyText(chars) {
  let text = '';
  for (let n = 1; text.length < chars; n++) {
    text +=
      `## Step ${n}\n\nThe **build** of part ${n} reads \`config-${n}.json\`, checks each entry and writes ` +
      `the result beside it; see [the notes](https://example.com/notes/${n}) for why.\n\n` +
      `- first, the _inputs_ of step ${n}\n- then the outputs, in order\n\n` +
      '```sh\nmake part-' + n + ' && ./check --all\n```\n\n';
  }
  return text.slice(0, chars);
}

// One program per view; its engine plays RUNS short and RUNS long turns, alternately.
async function streamRuns(baseEnv) {
  const dir = mkdtempSync(path.join(tmpdir(), 'orquel-stream-'));
  const order = [];
  for (let i = 0; i < RUNS; i++) order.push('short', 'long');
  const turn = (chars) => {
    const text = replyText(chars);
    const steps = [];
    for (let i = 0; i < text.length; i += PIECE_CHARS) steps.push({ notify: 'stream_token', params: { token: text.slice(i, i + PIECE_CHARS) } });
    steps.push({ notify: 'done' });
    return steps;
  };
  const script = path.join(dir, 'script.json');
  writeFileSync(script, JSON.stringify({ turns: order.map((k) => turn(STREAM_LENGTHS[k])) }));
  const figures = {};
  try {
    for (const view of STREAM_VIEWS) {
      progress(`streamed replies: ${STREAM_NAMES[view]}`);
      const { lines } = await runApp('stream', baseEnv, {
        timeoutMs: 30 * 60000,
        env: { ORQUEL_ENGINE_SCENARIO: `protocol ${script}\n`, ORQUEL_BENCH_PLAN: JSON.stringify({ view, turns: order.length }) },
      });
      const r = lines.find((l) => 'turns' in l || 'error' in l);
      if (!r || r.error) throw new Error(`stream run of ${view} failed in the page: ${r ? r.error : 'no figures'}`);
      figures[view] = {};
      for (const kind of Object.keys(STREAM_LENGTHS)) {
        const runs = r.turns.filter((_, i) => order[i] === kind);
        if (view === 'mirl' && runs.some((t) => t.raw_chars !== STREAM_LENGTHS[kind])) throw new Error(`Mirl showed ${runs.map((t) => t.raw_chars)} characters of ${STREAM_LENGTHS[kind]}`);
        figures[view][kind] = { done: median(runs.map((t) => t.done_ms)), painted: median(runs.map((t) => t.painted_ms)), all: runs.map((t) => t.done_ms) };
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return figures;
}

function printStream(figures) {
  const { short, long } = STREAM_LENGTHS;
  console.log(`streamed replies in the real window, ${PIECE_CHARS}-character pieces as fast as the engine writes them`);
  console.log(`(median of ${RUNS}): ms from the send until the page has handled \`done\`, and to the frame after it`);
  console.log(`  view          ${fmt(short)} chars       painted  ${fmt(long)} chars       painted   long/short  ratio to transport (long)`);
  for (const view of STREAM_VIEWS) {
    const f = figures[view];
    console.log(
      `  ${STREAM_NAMES[view].padEnd(12)}${col(f.short.done, 0)}${col(f.short.painted, 0)}    ${col(f.long.done, 0)}${col(f.long.painted, 0)}` +
        `${col(f.long.done / f.short.done, 2)}${col(f.long.done / figures.none.long.done, 2)}    [${f.long.all.map((x) => fmt(x)).join(', ')}]`,
    );
  }
  console.log(`  (the long reply is ${fmt(long / short, 2)} x the short one: a cost linear in the length gives that ratio)`);
}

// --- rendered replies ---

// The reply's last paragraph, by which the page sees that all of it is shown.
const SHOWN_MARKER = 'Shown-7f3a.';
const RENDER_KINDS = {
  small: { chars: 40000, pieces: 0 },
  large: { chars: 400000, pieces: 0 },
  streamed: { chars: 200000, pieces: 64 },
};
const RENDER_RUNS = [
  ['chat', ['small', 'large']],
  ['mirl', ['small', 'large', 'streamed']],
  ['none', ['streamed']],
];

function renderTurn({ chars, pieces }) {
  // Whole sections only, so that the marker stands in a paragraph of its own.
  const sections = replyText(chars + 1000);
  const text = sections.slice(0, sections.lastIndexOf('## Step', chars - SHOWN_MARKER.length)) + SHOWN_MARKER;
  const steps = [];
  if (pieces === 0) steps.push({ notify: 'message', params: { role: 'assistant', text } });
  else for (let i = 0; i < text.length; i += pieces) steps.push({ notify: 'stream_token', params: { token: text.slice(i, i + pieces) } });
  steps.push({ notify: 'done' });
  return steps;
}

async function renderRuns(baseEnv) {
  const dir = mkdtempSync(path.join(tmpdir(), 'orquel-render-'));
  const figures = {};
  try {
    for (const [view, kinds] of RENDER_RUNS) {
      const order = [];
      for (let i = 0; i < RUNS; i++) order.push(...kinds);
      const script = path.join(dir, `${view}.json`);
      writeFileSync(script, JSON.stringify({ turns: order.map((k) => renderTurn(RENDER_KINDS[k])) }));
      progress(`rendered replies: ${STREAM_NAMES[view]}`);
      const { lines } = await runApp('render', baseEnv, {
        timeoutMs: 60 * 60000,
        env: {
          ORQUEL_ENGINE_SCENARIO: `protocol ${script}\n`,
          ORQUEL_BENCH_PLAN: JSON.stringify({ view, turns: order.length, marker: SHOWN_MARKER }),
        },
      });
      const r = lines.find((l) => 'turns' in l || 'error' in l);
      if (!r || r.error) throw new Error(`render run of ${view} failed in the page: ${r ? r.error : 'no figures'}`);
      figures[view] = {};
      for (const kind of kinds) {
        const runs = r.turns.filter((_, i) => order[i] === kind);
        figures[view][kind] = {
          shown: median(runs.map((t) => t.shown_ms)),
          stall: Math.max(...runs.map((t) => t.longest_stall_ms)),
          all: runs.map((t) => t.shown_ms),
          laidOut: view === 'none' ? null : median(runs.map((t) => t.laid_out_ms)),
        };
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return figures;
}

// --- a long history ---

const HISTORY_TURNS = 100;
const HISTORY_REPLY_CHARS = 10000;
const HISTORY_VIEWS = ['chat', 'mirl'];
// The messages each view's list holds once the history is shown: Tamber's project line besides.
const HISTORY_CHILDREN = { chat: 2 * HISTORY_TURNS + 1, mirl: 2 * HISTORY_TURNS };

const webProcessPss = (root) => treePss(root).parts.filter(([name]) => name.startsWith('WebKitWebProces')).reduce((sum, [, mib]) => sum + mib, 0);

// One program per run and view, RUNS runs each, alternately.
async function historyRuns(baseEnv) {
  const dir = mkdtempSync(path.join(tmpdir(), 'orquel-history-'));
  const entries = [];
  for (let i = 0; i < HISTORY_TURNS; i++) {
    entries.push({ role: 'user', content: `Question ${i + 1}: how is part ${i + 1} built?` }, { role: 'assistant', content: replyText(HISTORY_REPLY_CHARS) });
  }
  const script = path.join(dir, 'script.json');
  writeFileSync(script, JSON.stringify({ histories: { bench: entries }, mirl_history: entries }));
  const figures = Object.fromEntries(HISTORY_VIEWS.map((v) => [v, []]));
  try {
    for (let run = 0; run < RUNS; run++) {
      for (const view of HISTORY_VIEWS) {
        progress(`history: ${STREAM_NAMES[view]}, run ${run + 1}`);
        const pss = {};
        const { lines } = await runApp('history', baseEnv, {
          timeoutMs: 10 * 60000,
          env: { ORQUEL_ENGINE_SCENARIO: `protocol ${script}\n`, ORQUEL_BENCH_PLAN: JSON.stringify({ view, messages: HISTORY_CHILDREN[view] }) },
          onRecord: async (record, child) => {
            if (!record.shown) return;
            await sleep(SETTLE_MS);
            pss[record.view] = webProcessPss(child.pid);
            child.stdin.write('\n');
          },
        });
        const r = lines.find((l) => 'shown_ms' in l || 'error' in l);
        if (!r || r.error) throw new Error(`history run of ${view} failed in the page: ${r ? r.error : "no figures: " + JSON.stringify(lines)}`);
        if (r.children !== HISTORY_CHILDREN[view] || !r.at_bottom) throw new Error(`${view} showed ${r.children} messages, at the bottom: ${r.at_bottom}`);
        figures[view].push({ ...r, pss_before: pss.before, pss_growth: pss.after - pss.before });
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return figures;
}

function printRender(figures) {
  const kb = (k) => `${fmt(RENDER_KINDS[k].chars / 1000)} KB`;
  console.log(`rendered replies in the real window (median of ${RUNS}): ms from the send until the reply is shown,`);
  console.log(`and the longest time between two frames meanwhile (the most of all runs); beside it, WebKit's own`);
  console.log(`style and layout of the same elements put in at once (a copy: nothing parsed or sanitised)`);
  console.log(`  reply                                   shown ms  longest stall ms  laid out at once ms   runs`);
  const row = (name, f) =>
    console.log(`  ${name.padEnd(38)}${col(f.shown, 0)}${col(f.stall, 0).padStart(18)}${(f.laidOut === null ? '—' : fmt(f.laidOut)).padStart(21)}   [${f.all.map((x) => fmt(x)).join(', ')}]`);
  for (const view of ['chat', 'mirl']) {
    row(`${STREAM_NAMES[view]}, ${kb('small')} in one message`, figures[view].small);
    row(`${STREAM_NAMES[view]}, ${kb('large')} in one message`, figures[view].large);
    console.log(`    ${kb('large')} / ${kb('small')}: ${fmt(figures[view].large.shown / figures[view].small.shown, 1)} (target <= 15; shown target <= 1,500 ms, stall <= 250 ms)`);
  }
  const s = figures.mirl.streamed;
  row(`Mirl, ${kb('streamed')} in ${RENDER_KINDS.streamed.pieces}-char pieces`, s);
  row(`transport, the same pieces`, figures.none.streamed);
  console.log(`    ratio to transport: ${fmt(s.shown / figures.none.streamed.shown, 2)} (target: shown <= 3,000 ms, stall <= 100 ms)`);
}

function printHistory(figures) {
  const mib = (HISTORY_TURNS * HISTORY_REPLY_CHARS) / 1e6;
  console.log(`a long history in the real window: ${HISTORY_TURNS} turns, each a question and a reply of ${fmt(HISTORY_REPLY_CHARS)} characters (${fmt(mib, 1)} MB)`);
  console.log(`(median of ${RUNS}): ms from the entry until the newest reply is shown at the bottom, until all of it is, and`);
  console.log(`to the frame after; the longest gap between frames and between 10 ms timer ticks meanwhile; the web process's`);
  console.log(`PSS growth from sign-in (targets: all shown <= 2,000 ms, gaps <= 100 ms, growth <= 150 MiB)`);
  console.log(`  view             end  all shown   painted  frame gap  timer gap  PSS growth MiB  elements`);
  for (const view of HISTORY_VIEWS) {
    const runs = figures[view];
    const m = (k) => median(runs.map((r) => r[k]));
    console.log(
      `  ${STREAM_NAMES[view].padEnd(10)}${col(m('end_ms'), 0)}${col(m('shown_ms'), 0).padStart(11)}${col(m('painted_ms'), 0)}${col(m('frame_gap_ms'), 0).padStart(11)}${col(m('timer_gap_ms'), 0).padStart(11)}` +
        `${col(m('pss_growth'), 1).padStart(16)}${col(m('elements'), 0)}   [shown ${runs.map((r) => fmt(r.shown_ms)).join(', ')}; growth ${runs.map((r) => fmt(r.pss_growth, 1)).join(', ')}]`,
    );
  }
}

const fmt = (n, d = 0) => Number(n).toLocaleString('en-US', { maximumFractionDigits: d, minimumFractionDigits: d });
const col = (n, d) => fmt(n, d).padStart(10);

function printStartup(startup) {
  const ready = (runs) => runs.map((r) => r.ready);
  const so = median(ready(startup.orquel));
  const sc = median(ready(startup.chromium));
  console.log(`start-up, exec -> module scripts run (median of ${RUNS} starts after a first one, caches and profile kept)`);
  console.log(`  Orquel:                  ${col(so, 1)} ms   [${ready(startup.orquel).map((x) => fmt(x)).join(', ')}]`);
  console.log(`  Chromium --app:          ${col(sc, 1)} ms   [${ready(startup.chromium).map((x) => fmt(x)).join(', ')}]`);
  console.log(`  ratio:                   ${col(so / sc, 2)}      (target <= 0.70)`);
  const f = startup.first;
  console.log(`  first start, fresh home: ${col(f.orquel, 1)} ms   Chromium ${fmt(f.chromium)} ms   ratio ${fmt(f.orquel / f.chromium, 2)}`);
  console.log(`  where the time goes, ms from exec (medians)       Orquel  Chromium`);
  const STEPS = [
    ['main', 'main() entered (loader done)'],
    ['window', 'window made, start-up hook runs'],
    ['navigation', 'page navigation starts'],
    ['document', 'index.html received'],
    ['interactive', 'document parsed'],
    ['ready', 'module scripts run'],
  ];
  const stepOf = (runs, k) => {
    const xs = runs.map((r) => r[k]).filter((x) => x !== undefined);
    return xs.length ? col(median(xs), 1) : '-'.padStart(10);
  };
  for (const [k, name] of STEPS) console.log(`    ${name.padEnd(40)}${stepOf(startup.orquel, k)}${stepOf(startup.chromium, k)}`);
}

function printViews(views, reduced, chromium) {
  console.log(`every view: sidecar_status round trip from the page (${views.login.trips} sequential calls, timed in the host)`);
  console.log(`and the process tree's CPU at rest (% of one core over ${fmt(IDLE_MS / 1000, 1)} s); round trip target <= 1 ms;`);
  console.log(`the same with GTK's animations turned off (reduced motion)`);
  console.log(`  view            mean ms    p50 ms    p99 ms     CPU %   reduced: mean ms     CPU %`);
  for (const v of VIEWS) {
    const f = views[v];
    const r = reduced?.[v];
    const rest = r ? `${col(r.mean_ms, 3)}${col(r.cpu, 1)}` : '-'.padStart(10) + '-'.padStart(10);
    console.log(`  ${VIEW_NAMES[v].padEnd(12)}${col(f.mean_ms, 3)}${col(f.p50_ms, 3)}${col(f.p99_ms, 3)}${col(f.cpu, 1)}         ${rest}`);
  }
  console.log(`the views with endless animations at rest beside Chromium --app --disable-gpu on the same view`);
  const ratio = (a, b) => fmt(a / b, 2);
  console.log(`  CPU % of one core         Orquel  Chromium     ratio   (target <= 0.25)`);
  for (const v of PEER_VIEWS) console.log(`    ${VIEW_NAMES[v].padEnd(20)}${col(views[v].cpu, 1)}${col(chromium[v].cpu, 1)}${col(views[v].cpu / chromium[v].cpu, 2)}`);
  const ps = views.login.pss;
  const peer = chromium.login.pss;
  const parts = (p) => p.parts.map(([n, m]) => `${n} ${fmt(m, 1)}`).join(', ');
  console.log(`  PSS of the tree on sign-in, MiB: ${col(ps.total, 1)}   Chromium ${fmt(peer.total, 1)}   ratio ${ratio(ps.total, peer.total)} (target <= 0.50)`);
  console.log(`    Orquel:   ${parts(ps)}`);
  console.log(`    Chromium: ${parts(peer)}`);
}

function printEvents(r) {
  console.log(`events/s, host thread -> page listener, 100,000 events`);
  console.log(`  batched:                 ${col(r.batched_events_per_s)}   (target >= 400,000)`);
  console.log(`  one call per event:      ${col(r.unbatched_events_per_s)}   (${fmt(r.unbatched_count)} events)`);
  console.log(`bare program command round trip, ${fmt(r.round_trips)} sequential calls from start-up on (timed in the host)`);
  console.log(`  median:                  ${col(r.round_trip_median_ms, 3)} ms`);
  console.log(`  99th percentile:         ${col(r.round_trip_p99_ms, 3)} ms`);
}

async function main() {
  for (const file of [APP, ENGINE]) {
    if (!existsSync(file)) {
      console.error(`no ${file}: build with -DORQUEL_TEST_BUILD=ON (targets orquel_bench_app, demo_engine) and set ORQUEL_BUILD_DIR`);
      process.exit(2);
    }
  }
  const xvfb = await startXvfb();
  const baseEnv = { PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: xvfb.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
  const dbus = await startDbus(baseEnv);
  baseEnv.DBUS_SESSION_BUS_ADDRESS = dbus.address;
  const server = await startPageServer();
  const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');
  console.log(`host benchmarks (${BUILD}); load average ${load()}`);
  try {
    if (PARTS.includes('startup')) {
      progress('start-up runs');
      printStartup(await startupRuns(server, baseEnv));
    }
    if (PARTS.includes('views')) {
      progress('views');
      const views = await viewRuns(baseEnv);
      let reduced = null;
      if (PARTS.includes('reduced')) {
        progress('views with reduced motion');
        reduced = await viewRuns(baseEnv, true);
      }
      printViews(views, reduced, await chromiumViews(server, baseEnv));
    }
    if (PARTS.includes('events')) {
      progress('events');
      const { lines } = await runApp('throughput', baseEnv, { timeoutMs: 20 * 60000 });
      const r = lines.find((l) => 'batched_events_per_s' in l || 'error' in l);
      if (!r) throw new Error('the events run ended without its figures');
      if (r.error) throw new Error('events run failed in the page: ' + r.error);
      printEvents(r);
    }
    if (PARTS.includes('stream')) printStream(await streamRuns(baseEnv));
    if (PARTS.includes('render')) printRender(await renderRuns(baseEnv));
    if (PARTS.includes('history')) printHistory(await historyRuns(baseEnv));
    console.log(`load average at the end ${load()}`);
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
