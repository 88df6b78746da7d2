// The browser-test harness itself, on a tiny fixture page: serving, the scripted host, the account
// service routing, the no-host mode and the fake clock.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { fixtureDir, serveAsset, assetTable, useHarness } from './harness/index.mjs';

const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');

const fixture = fixtureDir({
  'index.html': `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Fixture</title>
    <link rel="stylesheet" href="styles/main.css">
    <script src="js/lib/marked.min.js"></script>
    <script type="module" src="js/main.js"></script></head>
    <body><button id="go">go</button><div id="out"></div></body></html>`,
  'styles/main.css': '#out { color: rgb(1, 2, 3); }',
  'js/main.js': `import { API_BASE_URL } from './config.js';
    window.moduleLoaded = true;
    window.apiBase = API_BASE_URL;
    window.seen = [];
    if (window.__HOST__) {
      window.__HOST__.event.listen('ping', (e) => window.seen.push(e.payload)).then((un) => { window.unlistenPing = un; });
    }
    document.getElementById('go').onclick = () =>
      window.__HOST__.core.invoke('greet', { name: 'Ada' }).then((v) => { document.getElementById('out').textContent = v; });`,
  'js/config.js': `export const API_BASE_URL = 'https://accounts.example.test';`,
  'assets/dot.png': PNG,
  'data.bin': 'x',
});

const harness = useHarness(fixture);

describe('serving like the program', () => {
  const table = assetTable(fixture.dir);
  const cases = [
    ['/', '/index.html', 'text/html'],
    ['', '/index.html', 'text/html'],
    ['/index.html/', '/index.html', 'text/html'],
    ['/index', '/index.html', 'text/html'],
    ['/no/such/file.js', '/index.html', 'text/html'],
    ['/js/main.js', '/js/main.js', 'text/javascript'],
    ['/styles/main.css', '/styles/main.css', 'text/css'],
    ['/assets/dot.png', '/assets/dot.png', 'image/png'],
    ['/assets/%64ot.png', '/assets/dot.png', 'image/png'],
    ['/data.bin', '/data.bin', 'text/html'],
    ['/js/lib/marked.min.js', '/js/lib/marked.min.js', 'text/javascript'],
    ['/js/lib/purify.min.js', '/js/lib/purify.min.js', 'text/javascript'],
    ['/js/config.js', '/js/config.js', 'text/javascript'],
  ];
  for (const [request, key, type] of cases) {
    test(`${JSON.stringify(request)} -> ${key} as ${type}`, () => {
      const served = serveAsset(table, request);
      assert.equal(served.key, key);
      assert.equal(served.type, type);
    });
  }

  test('without a settings module in the folder, the build default is generated', () => {
    const bare = fixtureDir({ 'index.html': '' });
    try {
      const served = serveAsset(assetTable(bare.dir), '/js/config.js');
      assert.match(served.body.toString(), /^export const API_BASE_URL = 'https:\/\/[^']+';$/m);
    } finally {
      bare.remove();
    }
  });

  test('a path without a dot is octet-stream, and a table without the page fails', () => {
    const bare = fixtureDir({ README: 'r' });
    try {
      const t = assetTable(bare.dir, { libraries: false });
      assert.equal(serveAsset(t, '/README').type, 'application/octet-stream');
      assert.deepEqual(serveAsset(t, '/missing'), { error: 'asset not found: missing' });
    } finally {
      bare.remove();
    }
  });

  test('the page loads its module scripts, styles and the library in the browser', async () => {
    const h = await harness.open({ root: fixture.dir });
    await h.page.waitForFunction(() => window.moduleLoaded === true);
    assert.equal(await h.page.evaluate(() => typeof window.marked), 'object');
    assert.equal(await h.page.$eval('#out', (el) => getComputedStyle(el).color), 'rgb(1, 2, 3)');
    assert.equal(await h.page.evaluate(() => window.isSecureContext), true);
    assert.deepEqual(h.missing, []);
    await h.close();
  });
});

describe('scripted host', () => {
  test('commands: handlers answer, calls are recorded in order with their args', async () => {
    const h = await harness.open({
      root: fixture.dir,
      commands: {
        greet: async ({ name }) => `hello ${name}`,
        'plugin:window|is_maximized': true,
        fails: () => {
          throw 'Sidecar is not running';
        },
        failsWithError: () => {
          throw new Error('boom');
        },
      },
    });
    await h.page.waitForFunction(() => window.moduleLoaded === true);
    await h.page.click('#go');
    await h.page.waitForFunction(() => document.getElementById('out').textContent === 'hello Ada');
    const results = await h.page.evaluate(async () => {
      const settle = (p) => p.then((v) => ['ok', v], (e) => ['err', e]);
      return Promise.all([
        settle(window.__HOST__.window.getCurrentWindow().isMaximized()),
        settle(window.__HOST__.core.invoke('fails', {})),
        settle(window.__HOST__.core.invoke('failsWithError')),
        settle(window.__HOST__.core.invoke('nobody_handles_this', { a: 1 })),
        settle(window.__HOST__.core.invoke('plugin:fs|nothing', {})),
      ]);
    });
    assert.deepEqual(results, [
      ['ok', true],
      ['err', 'Sidecar is not running'],
      ['err', 'boom'],
      ['err', 'Command nobody_handles_this not found'],
      ['err', 'command nothing not found in plugin fs'],
    ]);
    const cmds = h.host.calls.map((c) => c.cmd);
    assert.deepEqual(cmds, ['plugin:event|listen', 'greet', 'plugin:window|is_maximized', 'fails', 'failsWithError', 'nobody_handles_this', 'plugin:fs|nothing']);
    assert.deepEqual(h.host.callsTo('greet')[0].args, { name: 'Ada' });
    assert.deepEqual(h.host.callsTo('plugin:window|is_maximized')[0].args, { label: 'main' });
    await h.close();
  });

  test('events: pushed in order to the listener, none after unlisten; the page\'s own emit comes back', async () => {
    const h = await harness.open({ root: fixture.dir });
    await h.host.waitForCall('plugin:event|listen');
    await h.page.waitForFunction(() => typeof window.unlistenPing === 'function');
    const sent = [];
    for (let i = 0; i < 2000; i++) {
      sent.push(i);
      h.host.emit('ping', i);
    }
    await h.host.emit('other', 'ignored');
    assert.deepEqual(await h.page.evaluate(() => window.seen), sent);

    await h.page.evaluate(() => window.__HOST__.event.emit('ping', { from: 'page' }));
    await h.page.waitForFunction(() => window.seen.length === 2001);
    assert.deepEqual(await h.page.evaluate(() => window.seen.at(-1)), { from: 'page' });

    await h.page.evaluate(() => window.unlistenPing());
    await h.host.waitForCall('plugin:event|unlisten');
    assert.equal(h.host.listenersOf('ping').length, 0);
    await h.host.emit('ping', 'late');
    assert.equal(await h.page.evaluate(() => window.seen.length), 2001);
    await h.close();
  });

  test('no host: an ordinary browser page without the host scripts', async () => {
    const h = await harness.open({ root: fixture.dir, host: false });
    await h.page.waitForFunction(() => window.moduleLoaded === true);
    assert.deepEqual(await h.page.evaluate(() => [typeof window.__HOST__, typeof window.__HOST_INTERNALS__, typeof window.webkit]), [
      'undefined',
      'undefined',
      'undefined',
    ]);
    await h.close();
  });

  test('without the global API object only the internal interface exists', async () => {
    const h = await harness.open({ root: fixture.dir, globalApi: false, commands: { echo: (a) => a } });
    assert.equal(await h.page.evaluate(() => typeof window.__HOST__), 'undefined');
    assert.deepEqual(await h.page.evaluate(() => window.__HOST_INTERNALS__.invoke('echo', { x: [1] })), { x: [1] });
    await h.close();
  });
});

describe('account service and other addresses', () => {
  test('the service address is answered by the test; every other address fails', async () => {
    const h = await harness.open({
      root: fixture.dir,
      api: (api) => api.on('POST', '/api/auth/login', (req) => ({ status: 401, json: { detail: `no ${req.json.email}` } })),
    });
    await h.page.waitForFunction(() => window.moduleLoaded === true);
    assert.equal(h.api.base, 'https://accounts.example.test');
    const out = await h.page.evaluate(async (base) => {
      const r = await fetch(base + '/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email: 'a@b.c' }) });
      const other = await fetch('https://example.com/').then(() => 'reached', () => 'failed');
      const unrouted = await fetch(base + '/api/auth/me').then(() => 'reached', () => 'failed');
      return [r.status, await r.json(), other, unrouted];
    }, h.api.base);
    assert.deepEqual(out, [401, { detail: 'no a@b.c' }, 'failed', 'failed']);
    assert.deepEqual(h.api.requests.map((r) => [r.method, r.path]), [
      ['POST', '/api/auth/login'],
      ['GET', '/api/auth/me'],
    ]);
    assert.equal(h.api.requests[0].headers['content-type'], 'application/json');
    await h.close();
  });
});

describe('fake clock', () => {
  test('timers run only when the test moves the clock; the page starts at the given time', async () => {
    const h = await harness.open({ root: fixture.dir, clock: { time: '2026-03-04T05:06:07Z' } });
    assert.equal(await h.page.evaluate(() => new Date().toISOString()), '2026-03-04T05:06:07.000Z');
    await h.page.evaluate(() => {
      window.fired = false;
      setTimeout(() => (window.fired = true), 10000);
    });
    await h.clock.runFor(9999);
    assert.equal(await h.page.evaluate(() => window.fired), false);
    await h.clock.runFor(1);
    assert.equal(await h.page.evaluate(() => window.fired), true);
    await h.close();
  });
});
