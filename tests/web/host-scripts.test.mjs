// The host's page scripts (host/js) in a real page: the transport's answer and event rules, and
// what each API object sends to the host.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { REPO_ROOT, fixtureDir, useHarness } from './harness/index.mjs';

const fixture = fixtureDir({ 'index.html': '<!DOCTYPE html><title>t</title><body></body>' });
const harness = useHarness(fixture);

const open = (options = {}) => harness.open({ root: fixture.dir, ...options });

describe('transport', () => {
  test('each call is settled once, by its own id, whatever order the answers come in', async () => {
    // The host answers nothing by itself here; the test sends the answers.
    const hold = () => new Promise(() => {});
    const h = await open({ commands: { a: hold, b: hold } });
    await h.page.evaluate(() => {
      window.settled = [];
      const note = (name) => (p) =>
        p.then((v) => window.settled.push([name, 'ok', v]), (e) => window.settled.push([name, 'err', e]));
      note('a')(window.__HOST_INTERNALS__.invoke('a'));
      note('b')(window.__HOST_INTERNALS__.invoke('b', { n: 1 }));
    });
    const a = await h.host.waitForCall('a');
    const b = await h.host.waitForCall('b');
    await h.host.send([
      ['r', b.id, false, 'b failed'],
      ['r', a.id, true, { v: 1 }],
      ['r', a.id, false, 'second answer'],
      ['r', b.id, true, 'second answer'],
      ['r', 9999, true, 'unknown id'],
    ]);
    await h.page.waitForFunction(() => window.settled.length === 2);
    await h.host.send([['r', a.id, true, 'third answer']]);
    assert.deepEqual(await h.page.evaluate(() => window.settled), [
      ['b', 'err', 'b failed'],
      ['a', 'ok', { v: 1 }],
    ]);
    await h.close();
  });

  test('messages arrive as JSON.parse reads them, and one unreadable message loses no other', async () => {
    const hold = () => new Promise(() => {});
    const h = await open({ commands: { a: hold } });
    const handler = await h.page.evaluate(() => {
      window.got = [];
      window.answer = window.__HOST_INTERNALS__.invoke('a');
      return window.__HOST_INTERNALS__.transformCallback((m) => window.got.push(m.payload));
    });
    const a = await h.host.waitForCall('a');
    const ev = (payload) => `["e",${handler},{"event":"x","id":1,"payload":${payload}}]`;
    // As the host writes them: one message to a line. As a script literal, the first batch would
    // be a syntax error (a repeated "__proto__") and the answer would get a prototype.
    const batches = [
      [`["r",${a.id},true,{"__proto__":{"x":1},"k":1}]`, ev('{"__proto__":1,"__proto__":2}'), ev('{"a":1,"a":2}')],
      [ev('{"n":1}'), ev('{"n":'), ev('{"__proto__":{"y":2},"n":3}')],
    ];
    for (const lines of batches) {
      await h.page.evaluate((t) => window.__HOST_INTERNALS__.__receive(t), '[' + lines.join(',\n') + ']');
    }
    const seen = await h.page.evaluate(async () => {
      const look = (v) => [Object.keys(v), Object.getPrototypeOf(v) === Object.prototype, JSON.stringify(v)];
      return { answer: look(await window.answer), events: window.got.map(look) };
    });
    assert.deepEqual(seen, {
      answer: [['__proto__', 'k'], true, '{"__proto__":{"x":1},"k":1}'],
      events: [
        [['__proto__'], true, '{"__proto__":2}'],
        [['a'], true, '{"a":2}'],
        [['n'], true, '{"n":1}'],
        [['__proto__', 'n'], true, '{"__proto__":{"y":2},"n":3}'],
      ],
    });
    await h.close();
  });

  test('bad arguments are refused in the page without reaching the host', async () => {
    const h = await open();
    const errors = await h.page.evaluate(async () => {
      const inv = window.__HOST_INTERNALS__.invoke;
      const cyclic = {};
      cyclic.self = cyclic;
      const out = [];
      for (const [cmd, args] of [
        ['x', [1, 2]],
        ['x', 'text'],
        ['x', cyclic],
        ['', {}],
        [42, {}],
      ]) {
        out.push(await inv(cmd, args).then(() => 'resolved', (e) => e));
      }
      return out;
    });
    assert.equal(errors[0], 'invalid args for command `x`: expected an object');
    assert.equal(errors[1], 'invalid args for command `x`: expected an object');
    assert.match(errors[2], /^invalid args for command `x`: .*circular/i);
    assert.equal(errors[3], 'invalid command name: expected a non-empty text');
    assert.equal(errors[4], 'invalid command name: expected a non-empty text');
    assert.deepEqual(h.host.calls, []);
    await h.close();
  });

  test('a failing listener does not stop the rest of the batch; once-callbacks run once', async () => {
    // A paused fake clock must not hide the listener's error.
    const h = await open({ clock: true });
    const ids = await h.page.evaluate(() => {
      window.got = [];
      const i = window.__HOST_INTERNALS__;
      return {
        bad: i.transformCallback(() => {
          throw new Error('listener failed');
        }),
        good: i.transformCallback((m) => window.got.push(['good', m.payload])),
        once: i.transformCallback((m) => window.got.push(['once', m.payload]), true),
      };
    });
    const ev = (handler, payload) => ['e', handler, { event: 'x', id: 1, payload }];
    await h.host.send([ev(ids.bad, 0), ev(ids.good, 1), ev(ids.once, 2), ev(ids.once, 3), ev(ids.good, 4)]);
    assert.deepEqual(await h.page.evaluate(() => window.got), [
      ['good', 1],
      ['once', 2],
      ['good', 4],
    ]);
    for (let i = 0; i < 100 && h.errors.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
    assert.ok(h.errors.some((e) => /listener failed/.test(e.message)), 'the listener error still surfaces');
    await h.close();
  });

  test('a page that replaces window.webkit later cannot redirect calls', async () => {
    const h = await open({ commands: { ping: 'pong' } });
    const out = await h.page.evaluate(async () => {
      window.stolen = [];
      try {
        window.webkit = { messageHandlers: { host: { postMessage: (t) => window.stolen.push(t) } } };
      } catch {
        // non-writable: fine too
      }
      return [await window.__HOST_INTERNALS__.invoke('ping'), window.stolen.length];
    });
    assert.deepEqual(out, ['pong', 0]);
    await h.close();
  });

  test('without the host transport every call rejects with a text', async () => {
    const h = await open({ host: false });
    const core = readFileSync(path.join(REPO_ROOT, 'host/js/00-core.js'), 'utf8');
    await h.page.addScriptTag({ content: core });
    const err = await h.page.evaluate(() => window.__HOST_INTERNALS__.invoke('send_to_sidecar', { payload: 'x' }).catch((e) => e));
    assert.equal(err, 'host transport unavailable: command `send_to_sidecar` was not sent');
    await h.close();
  });
});

describe('event API', () => {
  test('unlisten stops delivery at once and only once tells the host', async () => {
    const h = await open();
    await h.page.evaluate(async () => {
      window.got = [];
      window.un = await window.__HOST__.event.listen('tick', (e) => window.got.push(e));
    });
    const listen = h.host.callsTo('plugin:event|listen')[0];
    assert.deepEqual(listen.args, { event: 'tick', target: { kind: 'Any' }, handler: listen.args.handler });
    assert.equal(typeof listen.args.handler, 'number');
    await h.host.emit('tick', { n: 1 });
    // Delivery stops as soon as the page unlistens, even for an event already on its way.
    await h.page.evaluate(() => {
      window.un();
      window.un();
    });
    await h.host.send([['e', listen.args.handler, { event: 'tick', id: 1, payload: { n: 2 } }]]);
    assert.deepEqual(await h.page.evaluate(() => window.got), [{ event: 'tick', id: 1, payload: { n: 1 } }]);
    await h.host.waitForCall('plugin:event|unlisten');
    assert.deepEqual(h.host.callsTo('plugin:event|unlisten').map((c) => c.args), [{ event: 'tick', eventId: 1 }]);
    await h.close();
  });

  test('a refused listen rejects with the host text and leaves no callback behind', async () => {
    const h = await open({
      commands: {
        'plugin:event|listen': () => {
          throw 'Command plugin:event|listen not allowed by ACL';
        },
      },
    });
    const err = await h.page.evaluate(() => window.__HOST__.event.listen('x', () => (window.called = true)).catch((e) => e));
    assert.equal(err, 'Command plugin:event|listen not allowed by ACL');
    const handler = h.host.callsTo('plugin:event|listen')[0].args.handler;
    await h.host.send([['e', handler, { event: 'x', id: 1, payload: null }]]);
    assert.equal(await h.page.evaluate(() => window.called), undefined);
    await h.close();
  });
});

describe('API objects send the documented commands', () => {
  // [expression run in the page, expected command, expected args, answer the host gives]
  const cases = [
    ['__HOST__.window.getCurrentWindow().minimize()', 'plugin:window|minimize', { label: 'main' }],
    ['__HOST__.window.getCurrentWindow().maximize()', 'plugin:window|maximize', { label: 'main' }],
    ['__HOST__.window.getCurrentWindow().unmaximize()', 'plugin:window|unmaximize', { label: 'main' }],
    ['__HOST__.window.getCurrentWindow().close()', 'plugin:window|close', { label: 'main' }],
    ['__HOST__.event.emit("e1", {a: 1})', 'plugin:event|emit', { event: 'e1', payload: { a: 1 } }, null],
    ['__HOST__.opener.openUrl("https://x.test/")', 'plugin:opener|open_url', { url: 'https://x.test/' }],
    ['__HOST__.shell.open("mailto:a@b.c")', 'plugin:shell|open', { path: 'mailto:a@b.c' }],
    ['__HOST__.process.relaunch()', 'plugin:process|restart', {}],
    ['__HOST__.process.exit(3)', 'plugin:process|exit', { code: 3 }],
    ['__HOST__.keyring.get("orquel_session")', 'plugin:keyring|get', { name: 'orquel_session' }, null],
    ['__HOST__.keyring.set("orquel_session", "{}")', 'plugin:keyring|set', { name: 'orquel_session', text: '{}' }],
    ['__HOST__.keyring.remove("orquel_session")', 'plugin:keyring|remove', { name: 'orquel_session' }],
    ['__HOST__.updater.check()', 'plugin:updater|check', {}, null],
    ['__HOST__.fs.exists("/d/f")', 'plugin:fs|exists', { path: '/d/f' }, true],
    ['__HOST__.fs.mkdir("/d", {recursive: true})', 'plugin:fs|mkdir', { path: '/d', recursive: true }],
    ['__HOST__.fs.readTextFile("/d/f")', 'plugin:fs|read_text_file', { path: '/d/f' }, 'text'],
    ['__HOST__.fs.writeTextFile("/d/f", "hi")', 'plugin:fs|write', { path: '/d/f', text: 'hi', append: false }],
    ['__HOST__.fs.writeFile("/d/f", new Uint8Array([1, 255]), {append: true})', 'plugin:fs|write', { path: '/d/f', bytes: [1, 255], append: true }],
    ['__HOST__.fs.remove("/d", {recursive: true})', 'plugin:fs|remove', { path: '/d', recursive: true }],
  ];

  test('one command per call, with its keys, answered back unchanged', async () => {
    const h = await open();
    for (const [expr, cmd, args, answer = null] of cases) {
      h.host.handle(cmd, () => answer);
      const before = h.host.calls.length;
      const got = await h.page.evaluate(`(${expr})`);
      const made = h.host.calls.slice(before);
      assert.deepEqual(made.map((c) => [c.cmd, c.args]), [[cmd, args]], expr);
      assert.deepEqual(got ?? null, answer, expr);
    }
    await h.close();
  });

  test('toggleMaximize asks the window each time', async () => {
    let maximized = false;
    const h = await open({
      commands: {
        'plugin:window|is_maximized': () => maximized,
        'plugin:window|maximize': () => {
          maximized = true;
        },
        'plugin:window|unmaximize': () => {
          maximized = false;
        },
      },
    });
    const toggle = () => h.page.evaluate(() => window.__HOST__.window.getCurrentWindow().toggleMaximize());
    await toggle();
    assert.equal(maximized, true);
    maximized = false; // restored by other means
    await toggle();
    assert.equal(maximized, true);
    await toggle();
    assert.equal(maximized, false);
    assert.deepEqual(h.host.calls.map((c) => c.cmd.split('|')[1]), ['is_maximized', 'maximize', 'is_maximized', 'maximize', 'is_maximized', 'unmaximize']);
    await h.close();
  });

  test('fs: bytes come back as a Uint8Array, lines as an async iterator', async () => {
    const lines = ['one', 'two'];
    const h = await open({
      commands: {
        'plugin:fs|read_file': [0, 7, 255],
        'plugin:fs|read_text_file_lines': 5,
        'plugin:fs|read_text_file_lines_next': ({ rid }) => (rid === 5 && lines.length ? { line: lines.shift(), done: false } : { line: null, done: true }),
      },
    });
    const out = await h.page.evaluate(async () => {
      const bytes = await window.__HOST__.fs.readFile('/f');
      const got = [];
      for await (const line of window.__HOST__.fs.readTextFileLines('/f')) got.push(line);
      return [bytes instanceof Uint8Array, Array.from(bytes), got];
    });
    assert.deepEqual(out, [true, [0, 7, 255], ['one', 'two']]);
    await h.close();
  });

  test('updater: an offered release installs by its id, with progress on its own channel', async () => {
    const h = await open({
      commands: {
        'plugin:updater|check': { rid: 7, version: '0.3.0', currentVersion: '0.2.0', date: null, body: 'notes', rawJson: { version: '0.3.0' } },
      },
    });
    h.host.handle('plugin:updater|download_and_install', async ({ onEvent }) => {
      await h.host.send([
        ['e', onEvent, { event: 'progress', id: 0, payload: { event: 'Started', data: { contentLength: 10 } } }],
        ['e', onEvent, { event: 'progress', id: 0, payload: { event: 'Finished' } }],
      ]);
      return null;
    });
    const out = await h.page.evaluate(async () => {
      const update = await window.__HOST__.updater.check();
      const events = (window.updEvents = []);
      const fields = [update.version, update.currentVersion, update.date, update.body, update.rawJson];
      const result = await update.downloadAndInstall((e) => events.push(e));
      return { fields, result, events };
    });
    assert.deepEqual(out.fields, ['0.3.0', '0.2.0', null, 'notes', { version: '0.3.0' }]);
    assert.equal(out.result, null);
    assert.deepEqual(out.events, [{ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' }]);
    const install = h.host.callsTo('plugin:updater|download_and_install')[0];
    assert.equal(install.args.rid, 7);
    // The channel is closed once the call is over.
    await h.host.send([['e', install.args.onEvent, { event: 'progress', id: 0, payload: { event: 'late' } }]]);
    assert.equal(await h.page.evaluate(() => window.updEvents.length), 2);
    await h.close();
  });
});
