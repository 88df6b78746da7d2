// Browser-test harness: the real page in headless Chromium, served as the program serves it, with
// the host's real page scripts loaded before it and only their transport replaced by a host that
// the test scripts. See README.md in this folder.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

import { REPO_ROOT, SRC_DIR, assetTable, buildApiBaseUrl, serveAsset } from './assets.mjs';

export { REPO_ROOT, SRC_DIR, assetTable, serveAsset } from './assets.mjs';

// The page's origin. A *.localhost origin is a secure context in Chromium and every request to it
// is answered by routing, so nothing listens on a port.
export const PAGE_ORIGIN = 'http://app.localhost';

export const CHROMIUM_PATH = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const HOST_JS_DIR = path.join(REPO_ROOT, 'host/js');
const BINDING = '__orquelScriptedHost';

function jsFilesUnder(dir) {
  let out = [];
  let names;
  try {
    names = readdirSync(dir).sort();
  } catch {
    return out;
  }
  for (const name of names) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) out = out.concat(jsFilesUnder(full));
    else if (name.endsWith('.js')) out.push(full);
  }
  return out;
}

// The host's page scripts in injection order (host/js/README.md): core, then with the global API
// object the API script and the plugin scripts, then the plugins' own page scripts (links/).
export function hostScriptFiles({ globalApi = true, links = true } = {}) {
  const files = [path.join(HOST_JS_DIR, '00-core.js')];
  if (globalApi) {
    files.push(path.join(HOST_JS_DIR, '10-api.js'));
    files.push(...jsFilesUnder(path.join(HOST_JS_DIR, 'plugins')));
  }
  if (links) files.push(...jsFilesUnder(path.join(HOST_JS_DIR, 'links')));
  return files;
}

// The account service's base address: what the page's build settings module in `root` says,
// else the build's default (the module the harness serves then).
export function apiBaseUrl(root = SRC_DIR) {
  try {
    const config = readFileSync(path.join(root, 'js/config.js'), 'utf8');
    const m = config.match(/export\s+const\s+API_BASE_URL\s*=\s*['"]([^'"]+)['"]/);
    if (m) return m[1];
  } catch {
    // not in the folder: the build generates it
  }
  return buildApiBaseUrl();
}

function errorText(err) {
  return err instanceof Error ? err.message : err;
}

// The host side of the transport, driven by the test.
export class ScriptedHost {
  constructor() {
    this.calls = []; // {id, cmd, args} in the order the page sent them
    this._handlers = new Map();
    this._listeners = new Map(); // event id -> {event, handler}
    this._nextEventId = 1;
    this._queue = [];
    this._flushing = null;
    this._waiters = [];
    this._frame = null;
  }

  // Answer `cmd` with fn(args, call): its value (or promise) resolves the page's call; a throw
  // or rejection rejects it with the thrown value (an Error's message, as the host sends texts).
  handle(cmd, fn) {
    this._handlers.set(cmd, fn);
    return this;
  }

  // Answer several commands: {cmd: fn | value}. A non-function is answered as a constant.
  handleAll(table) {
    for (const [cmd, v] of Object.entries(table)) this.handle(cmd, typeof v === 'function' ? v : () => v);
    return this;
  }

  callsTo(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  // Resolves with the call once the page has made `count` calls of `cmd`.
  waitForCall(cmd, { count = 1, timeout = 5000 } = {}) {
    const done = () => this.callsTo(cmd).length >= count;
    if (done()) return Promise.resolve(this.callsTo(cmd)[count - 1]);
    return new Promise((resolve, reject) => {
      const waiter = {
        check: () => {
          if (!done()) return false;
          clearTimeout(timer);
          resolve(this.callsTo(cmd)[count - 1]);
          return true;
        },
      };
      const timer = setTimeout(() => {
        this._waiters = this._waiters.filter((w) => w !== waiter);
        reject(new Error(`timed out waiting for call ${count} of ${cmd}; calls: ${this.calls.map((c) => c.cmd).join(', ')}`));
      }, timeout);
      this._waiters.push(waiter);
    });
  }

  // The page's listeners of `event` (registered through plugin:event|listen).
  listenersOf(event) {
    return [...this._listeners.values()].filter((l) => l.event === event);
  }

  // Deliver `event` to every page listener of it, as the host does. Resolves once delivered.
  emit(event, payload = null) {
    const messages = [];
    for (const [eventId, l] of this._listeners) {
      if (l.event === event) messages.push(['e', l.handler, { event, id: eventId, payload }]);
    }
    return this.send(messages);
  }

  // Put raw messages (["r", ...] / ["e", ...]) into the queue. Everything queued in the same tick
  // reaches the page in one __receive call, in order.
  send(messages) {
    this._queue.push(...messages);
    if (!this._flushing) {
      this._flushing = new Promise((resolve) => setImmediate(resolve)).then(() => this._flush());
    }
    return this._flushing;
  }

  async _flush() {
    const batch = this._queue;
    this._queue = [];
    this._flushing = null;
    if (batch.length === 0 || !this._frame) return;
    try {
      // As the host writes it: one JSON array text, one message to a line.
      const text = '[' + batch.map((m) => JSON.stringify(m)).join(',\n') + ']';
      await this._frame.evaluate((t) => window.__HOST_INTERNALS__.__receive(t), text);
    } catch (err) {
      // The page navigated or closed while answers were in flight; they are lost as they would be.
      if (!/Target|closed|destroyed|navigat/i.test(String(err))) throw err;
    }
  }

  _builtin(cmd, args) {
    if (cmd === 'plugin:event|listen') {
      if (typeof args.event !== 'string' || typeof args.handler !== 'number') {
        throw `invalid args for command \`${cmd}\``;
      }
      const eventId = this._nextEventId++;
      this._listeners.set(eventId, { event: args.event, handler: args.handler });
      return eventId;
    }
    if (cmd === 'plugin:event|unlisten') {
      this._listeners.delete(args.eventId);
      return null;
    }
    if (cmd === 'plugin:event|emit') {
      this.emit(args.event, args.payload ?? null);
      return null;
    }
    // The host's texts for a command nobody answers.
    const m = /^plugin:([^|]*)\|(.*)$/.exec(cmd);
    throw m ? `command ${m[2]} not found in plugin ${m[1]}` : `Command ${cmd} not found`;
  }

  async _onMessage(frame, text) {
    this._frame = frame;
    const { id, cmd, args } = JSON.parse(text);
    const call = { id, cmd, args };
    this.calls.push(call);
    this._waiters = this._waiters.filter((w) => !w.check());
    const fn = this._handlers.get(cmd);
    let ok = true;
    let value;
    try {
      value = fn ? await fn(args, call) : this._builtin(cmd, args);
    } catch (err) {
      ok = false;
      value = errorText(err);
    }
    await this.send([['r', id, ok, value === undefined ? null : value]]);
  }
}

// Requests to the account service, answered by the test. Everything else outside the page's
// origin is aborted, so no test reaches the network.
export class ScriptedApi {
  constructor(base) {
    this.base = base;
    this.requests = []; // {method, path, url, headers, body, json}
    this._routes = [];
  }

  // Answer `method path` (path below the base, e.g. "/api/auth/login") with fn(request) ->
  // {status = 200, json | body, headers, delayMs} | "offline" (the request fails as with no
  // network); fn may be a plain response object.
  on(method, apiPath, fn) {
    this._routes.unshift({ method: method.toUpperCase(), path: apiPath, fn: typeof fn === 'function' ? fn : () => fn });
    return this;
  }

  requestsTo(apiPath) {
    return this.requests.filter((r) => r.path === apiPath);
  }

  async _route(route) {
    const req = route.request();
    const url = new URL(req.url());
    const basePath = new URL(this.base).pathname.replace(/\/$/, '');
    const apiPath = url.pathname.startsWith(basePath) ? url.pathname.slice(basePath.length) : url.pathname;
    const body = req.postData();
    let json;
    try {
      json = body ? JSON.parse(body) : undefined;
    } catch {
      json = undefined;
    }
    const record = { method: req.method(), path: apiPath, url: req.url(), headers: await req.allHeaders(), body, json };
    this.requests.push(record);
    const match = this._routes.find((r) => r.method === record.method && r.path === apiPath);
    if (!match) return route.abort('internetdisconnected');
    const answer = await match.fn(record);
    if (answer === 'offline') return route.abort('internetdisconnected');
    if (answer.delayMs) await new Promise((r) => setTimeout(r, answer.delayMs));
    const headers = { 'access-control-allow-origin': '*', ...(answer.headers || {}) };
    if (answer.json !== undefined) {
      return route.fulfill({ status: answer.status ?? 200, headers: { 'content-type': 'application/json', ...headers }, body: JSON.stringify(answer.json) });
    }
    return route.fulfill({ status: answer.status ?? 200, headers, body: answer.body ?? '' });
  }
}

// One Chromium per test file: `const harness = await startHarness()` in before(), then
// `harness.open(options)` per test and `harness.close()` in after(). useHarness() does both.
export async function startHarness({ headless = true } = {}) {
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless });
  const pages = new Set();
  return {
    browser,
    open: async (options = {}) => {
      const p = await openPage(browser, options);
      pages.add(p);
      return p;
    },
    close: async () => {
      for (const p of pages) await p.close().catch(() => {});
      await browser.close();
    },
  };
}

// The before and after of a test file (or suite): starts the harness before its tests, closes it
// and removes the `fixtures` (fixtureDir folders) after them. Answers the harness's stand-in,
// whose open() reaches the started one.
export function useHarness(...fixtures) {
  // Started by whichever comes first, this before() or another hook's open().
  let started = null;
  const harness = () => (started ??= startHarness());
  before(harness);
  after(async () => {
    if (started) await (await started).close();
    for (const fixture of fixtures) fixture.remove();
  });
  return { open: async (options) => (await harness()).open(options) };
}

// A keyring double for `commands`: records by name in `records`; with `failWrites`, a write is
// refused as a locked keyring refuses it.
export function keyringDouble(initial = {}, { failWrites = false } = {}) {
  const records = new Map(Object.entries(initial));
  return {
    records,
    commands: {
      'plugin:keyring|get': ({ name }) => (records.has(name) ? records.get(name) : null),
      'plugin:keyring|set': ({ name, text }) => {
        if (failWrites) throw 'Keyring is locked';
        records.set(name, text);
      },
      'plugin:keyring|remove': ({ name }) => void records.delete(name),
    },
  };
}

// Opens `options.path` (default "/index.html") of `options.root` (default src/) in a fresh
// browser context.
//   host: true        the host's page scripts with a scripted host; false = an ordinary browser
//   globalApi: true   with window.__HOST__ (false: only window.__HOST_INTERNALS__)
//   links: true       with the plugins' link-handling scripts
//   commands: {...}   handlers to register before the page loads (see ScriptedHost.handleAll)
//   api: fn(api)      register account-service answers before the page loads
//   clock: false | true | {time}   install Playwright's fake clock, paused at `time`, before the
//                     page loads; move it with h.clock.runFor(ms) and the like
//   beforeLoad: async (page, ctx) => {}   anything else before navigation (e.g. localStorage)
//   viewport: {width, height}  default 1200 x 760 (the window's size)
//   waitUntil: 'load'
async function openPage(browser, options = {}) {
  const {
    root = SRC_DIR,
    path: pagePath = '/index.html',
    host: withHost = true,
    globalApi = true,
    links = true,
    commands = {},
    api: apiSetup,
    clock = false,
    beforeLoad,
    viewport = { width: 1200, height: 760 },
    waitUntil = 'load',
    windowLabel = 'main',
  } = options;

  const context = await browser.newContext({ viewport, serviceWorkers: 'block' });
  const page = await context.newPage();
  const host = new ScriptedHost();
  host._frame = page.mainFrame();
  const api = new ScriptedApi(options.apiBase ?? apiBaseUrl(root));
  const console = [];
  const errors = [];
  const missing = [];
  page.on('console', (m) => console.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => errors.push(e));
  // A new document has no callbacks: its old listeners are gone, as in the host.
  page.on('framenavigated', (f) => {
    if (f === page.mainFrame()) host._listeners.clear();
  });

  const table = assetTable(root);
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin === PAGE_ORIGIN) {
      const served = serveAsset(table, url.pathname);
      if (served.error) {
        missing.push(url.pathname);
        return route.fulfill({ status: 404, contentType: 'text/plain', body: served.error });
      }
      return route.fulfill({ status: 200, headers: { 'content-type': served.type }, body: served.body });
    }
    if (url.origin === new URL(api.base).origin) return api._route(route);
    return route.abort('internetdisconnected');
  });

  if (withHost) {
    await context.exposeBinding(BINDING, (source, text) => {
      host._onMessage(source.frame, text).catch((err) => errors.push(err));
    });
    await context.addInitScript(
      ({ binding, label }) => {
        // WebKit's script-message channel, as the real host provides it.
        Object.defineProperty(window, 'webkit', {
          value: Object.freeze({
            messageHandlers: Object.freeze({
              host: Object.freeze({ postMessage: (text) => void window[binding](String(text)) }),
            }),
          }),
        });
        window.__HOST_INTERNALS__ = { metadata: { currentWindow: { label }, currentWebview: { label } } };
      },
      { binding: BINDING, label: windowLabel },
    );
    for (const file of hostScriptFiles({ globalApi, links })) {
      await context.addInitScript({ content: readFileSync(file, 'utf8') + `\n//# sourceURL=host/${path.relative(HOST_JS_DIR, file)}` });
    }
    host.handleAll(commands);
  }
  if (apiSetup) apiSetup(api);
  if (clock) {
    // Paused: timers run only when the test moves the clock (runFor, fastForward, ...).
    const time = typeof clock === 'object' && clock.time !== undefined ? new Date(clock.time) : new Date('2026-01-01T00:00:00Z');
    // Installed a minute early and then paused at `time`: pausing needs a time ahead of the
    // fake clock, which runs in real time until paused. No timer exists yet to fire in the jump.
    await page.clock.install({ time: new Date(time.getTime() - 60000) });
    await page.clock.pauseAt(time);
  }
  if (beforeLoad) await beforeLoad(page, context);

  const url = PAGE_ORIGIN + pagePath;
  if (pagePath !== null) await page.goto(url, { waitUntil });

  return {
    page,
    context,
    host,
    api,
    clock: page.clock,
    console, // [{type, text}]
    errors, // uncaught page errors
    missing, // request paths that even the fallbacks did not find
    url,
    // Reload, keeping the scripted host (its handlers, listeners and recorded calls).
    reload: () => page.reload({ waitUntil }),
    close: () => context.close(),
  };
}

// Lets the page of `opened` (anything with a `page`) draw `frames` frames; a streamed reply's
// pieces are shown at the next one. Under the fake clock frames come only when the test moves it,
// so a wait that cannot end fails after `timeout` ms instead of holding the test.
export const nextFrame = ({ page }, frames = 1, timeout = 10000) => {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${timeout} ms waiting for ${frames} frame(s) of the page`)), timeout);
  });
  const drawn = page.evaluate((n) => new Promise((resolve) => {
    const wait = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => wait(left - 1)));
    wait(n);
  }), frames);
  return Promise.race([drawn, late]).finally(() => clearTimeout(timer));
};

// Polls `fn` (in the test, with real time) until it answers a truthy value, which it returns;
// fails naming `what` after `timeout` ms.
export async function until(fn, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A throwaway folder of fixture files ({"index.html": "...", "js/x.js": "..."}), e.g. as `root`.
export function fixtureDir(files) {
  const dir = mkdtempSync(path.join(tmpdir(), 'orquel-fixture-'));
  for (const [name, text] of Object.entries(files)) {
    const full = path.join(dir, name);
    mkdirSync(path.dirname(full), { recursive: true });
    writeFileSync(full, text);
  }
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}
