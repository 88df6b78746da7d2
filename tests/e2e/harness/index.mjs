// End-to-end harness: the real program under Xvfb inside its own D-Bus session, driven through
// WebKitWebDriver, with a fresh HOME and XDG folders per program. See README.md in this folder.
import { execFile } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { alive, descendants, spawnTracked, stopProcess } from './processes.mjs';

export { alive, descendants, spawnTracked, stopProcess } from './processes.mjs';

const execFileP = promisify(execFile);

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const BUILD_DIR = path.resolve(REPO_ROOT, process.env.ORQUEL_BUILD_DIR || 'build');
export const PROGRAM = path.join(BUILD_DIR, 'shell/orquel');
// The demonstration engine (demo/engine); launch() places it beside the program as its sidecar.
export const ENGINE = path.join(BUILD_DIR, 'demo/engine/demo_engine');
// The page's generated settings module, which names the build's account service.
export const PAGE_CONFIG = path.join(BUILD_DIR, 'shell/page-config/config.js');
export const FEED_SERVER = path.join(REPO_ROOT, 'tests/cpp/updater/feed_server.mjs');

// The build's account service address when it is https://127.0.0.1:<port> (a service a test can
// serve), else null.
export function loopbackAccountBase() {
  if (!existsSync(PAGE_CONFIG)) return null;
  const m = /API_BASE_URL = '([^']*)'/.exec(readFileSync(PAGE_CONFIG, 'utf8'));
  if (!m) return null;
  const url = new URL(m[1]);
  return url.protocol === 'https:' && url.hostname === '127.0.0.1' && url.port && url.pathname === '/' ? url : null;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A hard link when the build folder and the temporary folder share a file system, else a copy.
// Never a symlink: the program finds its folder through /proc/self/exe, which resolves links.
function placeFile(from, to) {
  try {
    linkSync(from, to);
  } catch {
    copyFileSync(from, to);
  }
  chmodSync(to, 0o755);
}

// Resolves with the first line `child` writes to `stream` (default its standard output); fails
// naming `what` when the child ends first or `timeout` ms pass.
export function firstLine(child, { what = 'the first line', timeout = 30000, stream = child.stdout, output = () => '' } = {}) {
  return new Promise((resolve, reject) => {
    let text = '';
    const finish = (fn, value) => {
      clearTimeout(timer);
      stream.off('data', onData);
      child.off('exit', onExit);
      fn(value);
    };
    const onData = (d) => {
      text += d;
      if (text.includes('\n')) finish(resolve, text.slice(0, text.indexOf('\n')).trim());
    };
    const onExit = (code, signal) => finish(reject, new Error(`no ${what}: the process ended (${signal ?? code}) ${output()}`));
    const timer = setTimeout(() => finish(reject, new Error(`timed out after ${timeout} ms waiting for ${what} ${output()}`)), timeout);
    stream.on('data', onData);
    child.once('exit', onExit);
  });
}

// An X server of its own (display number chosen by the server) with a screen of `width` x `height`.
export async function startXvfb({ width = 1920, height = 1080 } = {}) {
  const proc = spawnTracked('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    keepsAlive: false,
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const stop = () => stopProcess(proc, { what: 'Xvfb' });
  let display;
  try {
    display = ':' + (await firstLine(proc, { what: 'Xvfb\'s display number', stream: proc.stdio[3], output: () => stderr }));
  } catch (err) {
    await stop();
    throw err;
  }
  return { display, width, height, stop };
}

// The updater's loopback HTTPS feed (tests/cpp/updater/feed_server.mjs) serving `routes` (a file
// name in `cwd`) with `cert` and `key`; answers {port, url(path), stop()}.
export async function startFeedServer({ cwd, cert, key, routes = 'routes.json' }) {
  const server = spawnTracked('node', [FEED_SERVER, cert, key, routes], { cwd, stdio: ['ignore', 'pipe', 'pipe'], keepsAlive: false });
  let stderr = '';
  server.stderr.on('data', (d) => (stderr += d));
  const stop = () => stopProcess(server, { what: 'the release feed' });
  try {
    const port = Number(await firstLine(server, { what: 'the release feed\'s port', output: () => stderr }));
    return { port, url: (p) => `https://127.0.0.1:${port}${p}`, stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

// A fresh folder with the program (and, when asked, a sidecar beside it) and the user's folders.
function prepareRoot({ program, sidecar }) {
  if (!existsSync(program)) throw new Error(`no program at ${program} (set ORQUEL_BUILD_DIR)`);
  const root = mkdtempSync(path.join(tmpdir(), 'orquel-e2e-'));
  const dirs = {
    root,
    bin: path.join(root, 'bin'),
    home: path.join(root, 'home'),
    data: path.join(root, 'home/.local/share'),
    config: path.join(root, 'home/.config'),
    cache: path.join(root, 'home/.cache'),
    runtime: path.join(root, 'runtime'),
    downloads: path.join(root, 'home/Downloads'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  chmodSync(dirs.runtime, 0o700);
  const exe = path.join(dirs.bin, 'orquel');
  placeFile(program, exe);
  if (sidecar) placeFile(sidecar, path.join(dirs.bin, 'sidecar_bridge'));
  const stderrFile = path.join(root, 'program.stderr');
  const exitFile = path.join(root, 'program.exit');
  const pidFile = path.join(root, 'program.pid');
  // The driver starts this wrapper, which runs the program with its standard error in a file and
  // keeps its exit code; the program itself still runs from bin/, beside its sidecar.
  const wrapper = path.join(root, 'orquel-under-test');
  writeFileSync(
    wrapper,
    `#!/bin/sh
"${exe}" "$@" 2>>"${stderrFile}" &
child=$!
echo $child > "${pidFile}"
trap 'kill -TERM $child 2>/dev/null' TERM INT HUP
while :; do
  wait $child
  code=$?
  kill -0 $child 2>/dev/null || break
done
echo $code > "${exitFile}"
exit $code
`,
  );
  chmodSync(wrapper, 0o755);
  return { dirs, exe, wrapper, stderrFile, exitFile, pidFile };
}

function userEnv(dirs, display, extra) {
  return {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    ...extra,
  };
}

// W3C WebDriver over HTTP on the loopback interface. Every request has a limit, well above the
// driver's own 30 s script timeout: a driver or program that stops answering fails the request.
class Driver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }
  async request(method, url, body, { timeout = 60000 } = {}) {
    let res, text;
    try {
      res = await fetch(this.base + url, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeout),
      });
      text = await res.text();
    } catch (err) {
      if (err.name === 'TimeoutError') throw new Error(`WebDriver ${method} ${url}: no answer within ${timeout / 1000} s`);
      throw new Error(`WebDriver ${method} ${url}: ${err.cause?.message ?? err.message}`);
    }
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new Error(`WebDriver ${method} ${url}: ${res.status} ${text}`);
    }
    if (!res.ok || (json.value && json.value.error)) {
      const v = json.value || {};
      const err = new Error(`WebDriver ${method} ${url}: ${v.error || res.status}: ${v.message || text}`);
      err.webdriver = v;
      throw err;
    }
    return json.value;
  }
}

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

// The before and after of a suite that runs the program: launches it before the suite's tests
// with launch()'s `options` (or what `options()` answers, when something must be set up first),
// and after them stops it, removes its folders and runs `cleanup`. Answers a stand-in whose
// members reach the launched program.
export function useProgram(options = {}, cleanup = async () => {}) {
  let launched = null;
  before(async () => {
    launched = await launch(typeof options === 'function' ? await options() : options);
  });
  after(async () => {
    try {
      if (launched) {
        await launched.stop();
        launched.remove();
      }
    } finally {
      await cleanup();
    }
  });
  return new Proxy({}, {
    get: (_, key) => {
      const value = launched[key];
      return typeof value === 'function' ? value.bind(launched) : value;
    },
  });
}

// useProgram() with the demonstration engine as the sidecar, playing `scenario` and recording what it
// reads to `record` (removed after the suite); the options' `env` adds to the engine's settings.
// Answers {app, record, requests()}: requests() parses the record's lines as JSON.
export function useEngineProgram(scenario, options = {}, cleanup = async () => {}) {
  const recordDir = mkdtempSync(path.join(tmpdir(), 'orquel-record-'));
  const record = path.join(recordDir, 'input.txt');
  const app = useProgram(
    async () => {
      const { env = {}, ...rest } = typeof options === 'function' ? await options() : options;
      return { ...rest, sidecar: ENGINE, env: { ORQUEL_ENGINE_SCENARIO: scenario, ORQUEL_ENGINE_RECORD: record, ...env } };
    },
    async () => {
      rmSync(recordDir, { recursive: true, force: true });
      await cleanup();
    },
  );
  const requests = () =>
    existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
  return { app, record, requests };
}

// A script for app.evaluate: collects the page's "sidecar-event" payloads, each through `look`,
// until one for which `last` holds (or 20 s pass, within the driver's script timeout), after
// running `start`; it resolves to the list.
// The three are functions' sources.
export function sidecarEventsScript({ start, last, look = '(v) => v' }) {
  return `new Promise(async (resolve, reject) => {
  const look = ${look};
  const last = ${last};
  const seen = [];
  const un = await window.__HOST__.event.listen('sidecar-event', (e) => {
    seen.push(look(e.payload));
    if (last(e.payload)) { un(); resolve(seen); }
  });
  setTimeout(() => resolve(seen), 20000);
  (${start})().catch(reject);
})`;
}

// Starts the real program through WebKitWebDriver. Options:
//   sidecar: path of a sidecar to place beside the program as sidecar_bridge (default none)
//   program: the executable (default <ORQUEL_BUILD_DIR>/shell/orquel)
//   env: extra environment variables for the driver and the program, or a function of the
//     prepared folders (dirs) that answers them
//   screen: {width, height} of the X screen (1920 x 1080)
//   args: program arguments (default ["--automation"])
//   waitForPage: wait until the page's document is complete (default true)
//   capabilities: further WebDriver capabilities (e.g. {acceptInsecureCerts: true})
export async function launch(options = {}) {
  const { program = PROGRAM, sidecar = null, env = {}, screen, args = ['--automation'], waitForPage = true, capabilities = {} } = options;
  const prepared = prepareRoot({ program, sidecar });
  const { dirs } = prepared;
  const xvfb = await startXvfb(screen);
  let port, environment;
  try {
    port = await freePort();
    environment = userEnv(dirs, xvfb.display, typeof env === 'function' ? env(dirs) : env);
  } catch (err) {
    await xvfb.stop();
    throw err;
  }
  // A process group of its own: stop() ends the D-Bus session, the driver and the program with it.
  const driverProc = spawnTracked('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`], {
    env: environment,
    stdio: ['ignore', 'pipe', 'pipe'],
    keepsAlive: false,
  });
  let driverLog = '';
  driverProc.stdout.on('data', (d) => (driverLog += d));
  driverProc.stderr.on('data', (d) => (driverLog += d));
  const driver = new Driver(port);

  const program_ = {
    dirs,
    exe: prepared.exe,
    display: xvfb.display,
    screen: { width: xvfb.width, height: xvfb.height },
    env: environment,
    driver,
    sessionId: null,
    driverLog: () => driverLog,
    stderr: () => (existsSync(prepared.stderrFile) ? readFileSync(prepared.stderrFile, 'utf8') : ''),
    // The program's exit code once it has ended (null while it runs or when it was killed).
    exitCode: () => (existsSync(prepared.exitFile) ? Number(readFileSync(prepared.exitFile, 'utf8').trim()) : null),
    pid: () => (existsSync(prepared.pidFile) ? Number(readFileSync(prepared.pidFile, 'utf8').trim()) : null),
    running: () => {
      const pid = program_.pid();
      return pid !== null && alive(pid) && program_.exitCode() === null;
    },

    // Runs `script` (a function or the text of a function body) in the page; `args` are passed
    // as arguments. Sync: the function's return value. Async: the function gets a last argument
    // `done(value)` to call, or may return a promise.
    execute: (script, ...args) => driver.request('POST', `/session/${program_.sessionId}/execute/sync`, { script: scriptText(script, false), args }),
    executeAsync: (script, ...args) =>
      driver.request('POST', `/session/${program_.sessionId}/execute/async`, { script: scriptText(script, true), args }),
    // Evaluates an expression, awaiting it when it is a promise, and returns its value.
    evaluate: (expression) =>
      driver.request('POST', `/session/${program_.sessionId}/execute/async`, {
        script: `const done = arguments[arguments.length - 1]; Promise.resolve().then(() => (${expression})).then((v) => done({ok: true, v}), (e) => done({ok: false, e: e instanceof Error ? e.message : e}));`,
        args: [],
      }).then((r) => {
        if (!r.ok) throw Object.assign(new Error(typeof r.e === 'string' ? r.e : JSON.stringify(r.e)), { value: r.e });
        return r.v;
      }),
    find: async (css) => {
      const el = await driver.request('POST', `/session/${program_.sessionId}/element`, { using: 'css selector', value: css });
      return el[ELEMENT_KEY];
    },
    click: async (css) => program_.clickElement(await program_.find(css)),
    clickElement: (id) => driver.request('POST', `/session/${program_.sessionId}/element/${id}/click`, {}),
    text: async (css) => driver.request('GET', `/session/${program_.sessionId}/element/${await program_.find(css)}/text`),
    // Types `text` into the element as keystrokes; `clear` empties it first.
    type: async (css, text, { clear = false } = {}) => {
      const id = await program_.find(css);
      if (clear) await driver.request('POST', `/session/${program_.sessionId}/element/${id}/clear`, {});
      await driver.request('POST', `/session/${program_.sessionId}/element/${id}/value`, { text });
    },
    // The id of the page's shown view (`.view.active`), or null.
    activeView: () => program_.execute(() => document.querySelector('.view.active')?.id ?? null),
    waitView: (id, { timeout = 15000 } = {}) =>
      program_.waitFor(async () => (await program_.activeView()) === id, { what: id, timeout }),
    title: () => driver.request('GET', `/session/${program_.sessionId}/title`),
    url: () => driver.request('GET', `/session/${program_.sessionId}/url`),
    // PNG bytes of the page; `file` also writes them there.
    screenshot: async (file) => {
      const png = Buffer.from(await driver.request('GET', `/session/${program_.sessionId}/screenshot`), 'base64');
      if (file) {
        mkdirSync(path.dirname(file), { recursive: true });
        writeFileSync(file, png);
      }
      return png;
    },
    // Polls `fn` (async, truthy = done) until it holds or `timeout` ms have passed.
    waitFor: (fn, { timeout = 10000, interval = 50, what = 'condition' } = {}) => waitFor(fn, { timeout, interval, what }),
    // The program's top-level X window: id and geometry from outside (xwininfo / xprop).
    window: (name = 'Orquel') => findWindow(xvfb.display, name),
    xprop: (id, ...props) => xprop(xvfb.display, id, props),
    xdotool: (...a) => run('xdotool', a, { DISPLAY: xvfb.display }),

    // Ends the session, the program and everything it started, the driver, D-Bus and Xvfb.
    stop: async () => {
      if (program_.sessionId) {
        await driver.request('DELETE', `/session/${program_.sessionId}`, undefined, { timeout: 5000 }).catch(() => {});
        program_.sessionId = null;
      }
      const pid = program_.pid();
      if (pid !== null && alive(pid)) {
        const below = descendants(pid);
        process.kill(pid, 'SIGTERM');
        for (let i = 0; i < 40 && alive(pid); i++) await sleep(50);
        for (const p of [pid, ...below]) {
          try {
            process.kill(p, 'SIGKILL');
          } catch {
            // ended meanwhile
          }
        }
      }
      try {
        await stopProcess(driverProc, { what: 'WebKitWebDriver and its D-Bus session' });
      } finally {
        await xvfb.stop();
      }
    },
    // Removes the temporary folder (after stop; keep it to look at a failure).
    remove: () => rmSync(dirs.root, { recursive: true, force: true }),
  };

  try {
    await waitFor(() => driver.request('GET', '/status').then((s) => s.ready !== false, () => false), { timeout: 10000, what: 'WebKitWebDriver to listen' });
    const session = await driver.request('POST', '/session', {
      capabilities: { alwaysMatch: { ...capabilities, 'webkitgtk:browserOptions': { binary: prepared.wrapper, args } } },
    }, { timeout: 120000 });
    program_.sessionId = session.sessionId;
    if (waitForPage) {
      await waitFor(() => program_.execute('return document.readyState').then((s) => s === 'complete', () => false), {
        timeout: 15000,
        what: 'the page to load',
      });
    }
  } catch (err) {
    err.message += `\n--- program stderr ---\n${program_.stderr()}\n--- driver ---\n${driverLog}`;
    await program_.stop();
    throw err;
  }
  return program_;
}

// Runs the program directly (no driver) under its own Xvfb and D-Bus session until it ends or
// `timeout` ms pass; for the start-up failures. Answers {code, signal, stderr, stdout, windows}:
// `windows` lists the X windows named `windowName` seen while it ran.
export async function runProgram(options = {}) {
  const { program = PROGRAM, sidecar = null, env = {}, args = [], timeout = 15000, windowName = 'Orquel' } = options;
  const { dirs, exe } = prepareRoot({ program, sidecar });
  const xvfb = await startXvfb();
  const environment = userEnv(dirs, xvfb.display, env);
  const child = spawnTracked('dbus-run-session', ['--', exe, ...args], { env: environment, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const windows = new Set();
  let ended = false;
  const exit = new Promise((resolve) =>
    child.on('exit', (code, signal) => {
      ended = true;
      resolve({ code, signal });
    }),
  );
  const watch = (async () => {
    while (!ended) {
      for (const w of await listWindows(xvfb.display, windowName)) windows.add(w);
      await sleep(20);
    }
  })();
  const timer = setTimeout(() => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // gone
    }
  }, timeout);
  const { code, signal } = await exit;
  clearTimeout(timer);
  await watch;
  await stopProcess(child, { what: 'the program\'s D-Bus session' }); // anything the program left in its group
  await xvfb.stop();
  rmSync(dirs.root, { recursive: true, force: true });
  return { code, signal, stdout, stderr, windows: [...windows], timedOut: signal === 'SIGKILL' };
}

function scriptText(script, isAsync) {
  if (typeof script === 'string') return script;
  if (isAsync) {
    return `const done = arguments[arguments.length - 1];
      const r = (${script}).apply(null, arguments);
      if (r && typeof r.then === 'function') r.then(done, (e) => done({ error: e instanceof Error ? e.message : e }));`;
  }
  return `return (${script}).apply(null, arguments);`;
}

// Polls `fn` (async, truthy = done) until it holds, and answers its value; fails naming `what`
// once `timeout` ms have passed, also while an attempt is still under way.
export async function waitFor(fn, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  const late = Symbol('late');
  let last;
  for (;;) {
    let timer;
    try {
      const deadline = new Promise((r) => (timer = setTimeout(() => r(late), Math.max(0, end - Date.now()))));
      const value = await Promise.race([Promise.resolve().then(fn), deadline]);
      if (value !== late) {
        last = value;
        if (value) return value;
      }
    } catch (err) {
      last = err;
    } finally {
      clearTimeout(timer);
    }
    if (Date.now() >= end) {
      throw new Error(`timed out after ${timeout} ms waiting for ${what}` + (last instanceof Error ? `: ${last.message}` : ''));
    }
    await sleep(interval);
  }
}

// A tool's standard output; it fails, naming the command, when the tool fails or outlasts `timeout`.
async function run(cmd, args, env, { timeout = 20000 } = {}) {
  try {
    const { stdout } = await execFileP(cmd, args, { env: { ...process.env, ...env }, timeout, killSignal: 'SIGKILL' });
    return stdout;
  } catch (err) {
    if (err.killed) throw Object.assign(new Error(`${cmd} ${args.join(' ')}: no end within ${timeout / 1000} s`), { code: err.code });
    throw err;
  }
}

async function listWindows(display, name) {
  try {
    const out = await run('xdotool', ['search', '--name', `^${name}$`], { DISPLAY: display });
    return out.split('\n').filter(Boolean).map(Number);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

// {id, x, y, width, height, mapped, info} of the first mapped top-level window named `name`.
async function findWindow(display, name) {
  for (const id of await listWindows(display, name)) {
    const info = await run('xwininfo', ['-id', String(id)], { DISPLAY: display });
    const num = (label) => Number((info.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
    const mapped = /Map State:\s+IsViewable/.test(info);
    if (!mapped) continue;
    return { id, x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height'), mapped, info };
  }
  return null;
}

async function xprop(display, id, props) {
  return run('xprop', ['-id', String(id), ...props], { DISPLAY: display });
}

// Parses xprop's WM_NORMAL_HINTS text into {minWidth, minHeight, maxWidth, maxHeight} (absent
// fields are undefined).
export function parseNormalHints(text) {
  const pair = (label) => {
    const m = text.match(new RegExp(`program specified ${label} size:\\s*(\\d+) by (\\d+)`));
    return m ? [Number(m[1]), Number(m[2])] : [undefined, undefined];
  };
  const [minWidth, minHeight] = pair('minimum');
  const [maxWidth, maxHeight] = pair('maximum');
  return { minWidth, minHeight, maxWidth, maxHeight };
}
