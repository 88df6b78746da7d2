// The page's sidecar client (js/bridge.js) in headless Chromium, with the host's real page
// scripts and a scripted host behind them.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { SRC_DIR, fixtureDir, useHarness } from './harness/index.mjs';

// A page that loads only the client (and the module through which it reaches the host) and
// hands its exports to the test.
const fixture = fixtureDir({
  'index.html':
    '<!DOCTYPE html><html><head><title>bridge</title></head><body>' +
    '<script type="module">import * as bridge from "./js/bridge.js"; window.bridge = bridge; window.bridgeLoaded = true;</script>' +
    '</body></html>',
  'js/bridge.js': readFileSync(path.join(SRC_DIR, 'js/bridge.js'), 'utf8'),
  'js/host.js': readFileSync(path.join(SRC_DIR, 'js/host.js'), 'utf8'),
});

const harness = useHarness(fixture);

// Opens the fixture; with a host, send_to_sidecar records the request texts and succeeds.
async function open(options = {}) {
  const h = await harness.open({ root: fixture.dir, ...options });
  await h.page.waitForFunction(() => window.bridgeLoaded === true);
  return h;
}

// Starts bridge.send in the page; the settled outcome is kept under `key`.
function startSend(page, key, method, ...params) {
  return page.evaluate(
    ({ key, method, params, withParams }) => {
      window.outcomes = window.outcomes || {};
      window.outcomes[key] = { state: 'pending' };
      const p = withParams ? window.bridge.send(method, params[0]) : window.bridge.send(method);
      p.then(
        (value) => (window.outcomes[key] = { state: 'resolved', value, absent: value === undefined }),
        (err) =>
          (window.outcomes[key] = err instanceof Error
            ? { state: 'rejected', error: true, message: err.message }
            : { state: 'rejected', error: false, value: err }),
      );
    },
    { key, method, params, withParams: params.length > 0 },
  );
}

async function outcome(page, key) {
  // Let queued host messages and promise reactions run first (a task, not a timer: the clock
  // may be fake).
  await page.evaluate(() => new Promise((r) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => r();
    channel.port2.postMessage(0);
  }));
  return page.evaluate((k) => window.outcomes[k], key);
}

async function waitOutcome(page, key) {
  await page.waitForFunction((k) => window.outcomes[k].state !== 'pending', key);
  return page.evaluate((k) => window.outcomes[k], key);
}

function payloads(host) {
  return host.callsTo('send_to_sidecar').map((c) => c.args.payload);
}

// The host has subscribed the client once it has called plugin:event|listen.
async function hosted(options = {}) {
  const h = await open({ commands: { send_to_sidecar: () => null, ...(options.commands || {}) }, ...options });
  await h.host.waitForCall('plugin:event|listen');
  return h;
}

describe('requests', () => {
  test('ids count from "1" per page load and the text is compact JSON in key order', async () => {
    const h = await hosted();
    await startSend(h.page, 'a', 'project.list');
    await startSend(h.page, 'b', 'chat.send', { message: 'line one\nline two', project: 'P', autonomy: 3 });
    await startSend(h.page, 'c', 'settings.set', null);
    await h.host.waitForCall('send_to_sidecar', { count: 3 });
    assert.deepEqual(payloads(h.host), [
      '{"jsonrpc":"2.0","id":"1","method":"project.list","params":{}}',
      '{"jsonrpc":"2.0","id":"2","method":"chat.send","params":{"message":"line one\\nline two","project":"P","autonomy":3}}',
      '{"jsonrpc":"2.0","id":"3","method":"settings.set","params":null}',
    ]);
    for (const text of payloads(h.host)) assert.ok(!text.includes('\n'));

    await h.reload();
    await h.page.waitForFunction(() => window.bridgeLoaded === true);
    await startSend(h.page, 'd', 'ping');
    await h.host.waitForCall('send_to_sidecar', { count: 4 });
    assert.equal(JSON.parse(payloads(h.host)[3]).id, '1');
    await h.close();
  });

  test('a response that overtakes the host command still settles the request', async () => {
    let host;
    const h = await hosted({
      commands: {
        send_to_sidecar: async (args) => {
          const { id } = JSON.parse(args.payload);
          await host.emit('sidecar-event', { jsonrpc: '2.0', id, result: { early: true } });
          return null;
        },
      },
    });
    host = h.host;
    await startSend(h.page, 'a', 'ping');
    assert.deepEqual(await waitOutcome(h.page, 'a'), { state: 'resolved', value: { early: true }, absent: false });
    await h.close();
  });
});

describe('responses', () => {
  test('settle by the text form of the id; errors and results as received', async () => {
    const h = await hosted();
    const cases = [
      // [response without id, expected outcome]
      [{ result: 5, error: null }, { state: 'resolved', value: 5, absent: false }],
      [{}, { state: 'resolved', absent: true }],
      [{ result: null }, { state: 'resolved', value: null, absent: false }],
      [{ error: {} }, { state: 'rejected', error: true, message: 'Sidecar error' }],
      [{ error: 'broken' }, { state: 'rejected', error: true, message: 'Sidecar error' }],
      [{ error: { message: '' } }, { state: 'rejected', error: true, message: 'Sidecar error' }],
      [{ error: { code: -32000, message: 'No key' } }, { state: 'rejected', error: true, message: 'No key' }],
      // A message that is no text, even one that cannot be converted, still settles.
      [{ error: { message: { toString: 0 } } }, { state: 'rejected', error: true, message: 'Sidecar error' }],
      [{ error: { message: ['a', 'list'] } }, { state: 'rejected', error: true, message: 'Sidecar error' }],
      [{ error: 0, result: 'zero error is no error' }, { state: 'resolved', value: 'zero error is no error', absent: false }],
    ];
    for (let i = 0; i < cases.length; i++) await startSend(h.page, `r${i + 1}`, 'ping');
    await h.host.waitForCall('send_to_sidecar', { count: cases.length });
    for (let i = 0; i < cases.length; i++) {
      // Numeric ids find the request of the same decimal text.
      await h.host.emit('sidecar-event', { jsonrpc: '2.0', id: i % 2 ? i + 1 : String(i + 1), ...cases[i][0] });
    }
    for (let i = 0; i < cases.length; i++) {
      const got = await waitOutcome(h.page, `r${i + 1}`);
      if (got.absent) delete got.value;
      assert.deepEqual(got, cases[i][1], `case ${i}: ${JSON.stringify(cases[i][0])}`);
    }
    await h.close();
  });

  test('late, duplicate, unknown and malformed values change nothing', async () => {
    const h = await hosted();
    await h.page.evaluate(() => {
      window.heard = [];
      window.bridge.on('ping', (p) => window.heard.push(p));
    });
    await startSend(h.page, 'a', 'ping');
    await startSend(h.page, 'b', 'ping');
    await h.host.waitForCall('send_to_sidecar', { count: 2 });
    await h.host.emit('sidecar-event', { id: '1', result: 'first' });
    for (const junk of [
      { id: '1', result: 'second' }, // duplicate
      { id: '99', result: 'unknown' },
      // Ids that are neither text nor number name no request, not even through their text form.
      { id: ['2'], result: 'a list id' },
      { id: { toString: 0 }, result: 'an object id' },
      { id: true, result: 'a boolean id' },
      { id: '2', method: 'ping', error: { message: 'a response, not a notification' } },
      null,
      0,
      '',
      42,
      'text',
      [1, 2],
      { method: '' },
      { params: {} },
      { id: null },
    ]) {
      await h.host.emit('sidecar-event', junk);
    }
    assert.deepEqual(await outcome(h.page, 'a'), { state: 'resolved', value: 'first', absent: false });
    // The value with both id and method settled request "2" as a response.
    assert.deepEqual(await outcome(h.page, 'b'), { state: 'rejected', error: true, message: 'a response, not a notification' });
    assert.deepEqual(await h.page.evaluate(() => window.heard), []);
    assert.deepEqual(h.console.filter((m) => m.text.includes('[bridge]')), []);
    assert.deepEqual(h.errors, []);
    await h.close();
  });

  test('a request with no answer rejects after 30,000 ms; the late answer is dropped', async () => {
    const h = await hosted({ clock: true });
    await startSend(h.page, 'a', 'chat.send', { message: 'Hi' });
    await h.host.waitForCall('send_to_sidecar');
    await h.clock.runFor(29999);
    assert.equal((await outcome(h.page, 'a')).state, 'pending');
    await h.clock.runFor(1);
    assert.deepEqual(await outcome(h.page, 'a'), { state: 'rejected', error: true, message: 'Request timeout: chat.send' });
    await h.host.emit('sidecar-event', { id: '1', result: 'too late' });
    assert.equal((await outcome(h.page, 'a')).message, 'Request timeout: chat.send');
    assert.deepEqual(h.errors, []);
    await h.close();
  });

  test('a failing send_to_sidecar rejects at once with the host text', async () => {
    const h = await hosted({
      clock: true,
      commands: {
        send_to_sidecar: () => {
          throw 'Sidecar is not running';
        },
      },
    });
    await startSend(h.page, 'a', 'project.list');
    assert.deepEqual(await waitOutcome(h.page, 'a'), { state: 'rejected', error: false, value: 'Sidecar is not running' });
    // The entry is gone with its timer: a response for the id now finds nothing.
    await h.host.emit('sidecar-event', { id: '1', result: 'ignored' });
    await h.clock.runFor(31000);
    assert.deepEqual(await outcome(h.page, 'a'), { state: 'rejected', error: false, value: 'Sidecar is not running' });
    await h.close();
  });
});

describe('notifications', () => {
  test('reach their listeners in order with params or {}; a throwing listener is logged', async () => {
    const h = await hosted();
    await h.page.evaluate(() => {
      const b = window.bridge;
      window.heard = [];
      b.on('stream_token', () => {
        throw new Error('listener broke');
      });
      b.on('stream_token', (p) => window.heard.push(['second', p]));
      b.on('done', (p) => window.heard.push(['done', p]));
    });
    for (const params of [{ token: 'a' }, null, undefined, [1, 2], 0]) {
      const msg = { jsonrpc: '2.0', method: 'stream_token' };
      if (params !== undefined) msg.params = params;
      await h.host.emit('sidecar-event', msg);
    }
    await h.host.emit('sidecar-event', { method: 'done', id: null });
    await h.host.emit('sidecar-event', { method: 'nobody_listens', params: {} });
    assert.deepEqual(await h.page.evaluate(() => window.heard), [
      ['second', { token: 'a' }],
      ['second', {}],
      ['second', {}],
      ['second', [1, 2]],
      ['second', {}],
      ['done', {}],
    ]);
    const logged = h.console.filter((m) => m.text.startsWith('[bridge] listener error:'));
    assert.equal(logged.length, 5);
    assert.equal(logged[0].type, 'error');
    assert.match(logged[0].text, /listener broke/);
    assert.deepEqual(h.errors, []);
    await h.close();
  });

  test('on twice calls twice; off removes every registration, also during a dispatch', async () => {
    const h = await hosted();
    await h.page.evaluate(() => {
      const b = window.bridge;
      window.heard = [];
      window.twice = () => window.heard.push('twice');
      const later = () => window.heard.push('later');
      b.on('tokens', () => b.off('tokens', later)); // removes `later` while the dispatch runs
      b.on('tokens', window.twice);
      b.on('tokens', window.twice);
      b.on('tokens', later);
      b.off('never_registered', window.twice);
    });
    await h.host.emit('sidecar-event', { method: 'tokens', params: {} });
    assert.deepEqual(await h.page.evaluate(() => window.heard), ['twice', 'twice', 'later']);
    await h.page.evaluate(() => {
      window.heard = [];
      window.bridge.off('tokens', window.twice);
    });
    await h.host.emit('sidecar-event', { method: 'tokens', params: {} });
    assert.deepEqual(await h.page.evaluate(() => window.heard), []);
    await h.close();
  });
});

describe('host roads', () => {
  test('one subscription on either road; the internal road unwraps the payload', async () => {
    for (const globalApi of [true, false]) {
      const h = await hosted({ globalApi });
      const listens = h.host.callsTo('plugin:event|listen');
      assert.equal(listens.length, 1, `globalApi ${globalApi}`);
      assert.equal(listens[0].args.event, 'sidecar-event');
      assert.deepEqual(listens[0].args.target, { kind: 'Any' });
      assert.equal(typeof listens[0].args.handler, 'number');
      assert.equal(await h.page.evaluate(() => window.__HOST__ !== undefined), globalApi);
      await startSend(h.page, 'a', 'ping');
      await h.host.waitForCall('send_to_sidecar');
      await h.host.emit('sidecar-event', { jsonrpc: '2.0', id: '1', result: { status: 'ok' } });
      assert.deepEqual(await waitOutcome(h.page, 'a'), { state: 'resolved', value: { status: 'ok' }, absent: false });
      await h.close();
    }
  });

  test('a refused subscription is logged once; requests then run into their time-out', async () => {
    const h = await open({
      clock: true,
      commands: {
        send_to_sidecar: () => null,
        'plugin:event|listen': () => {
          throw 'event listening is not allowed';
        },
      },
    });
    await h.host.waitForCall('plugin:event|listen');
    await startSend(h.page, 'a', 'ping');
    await h.clock.runFor(30000);
    assert.equal((await outcome(h.page, 'a')).message, 'Request timeout: ping');
    const warned = h.console.filter((m) => m.text.startsWith('[bridge] event listen failed:'));
    assert.equal(warned.length, 1);
    assert.equal(warned[0].type, 'warning');
    assert.match(warned[0].text, /event listening is not allowed/);
    assert.equal(h.host.callsTo('plugin:event|listen').length, 1);
    await h.close();
  });

  test('a page with the host objects but no invocation rejects with an error object', async () => {
    const h = await open({
      host: false,
      beforeLoad: (page) => page.addInitScript(() => (window.__HOST_INTERNALS__ = { metadata: {} })),
    });
    await startSend(h.page, 'a', 'ping');
    const got = await waitOutcome(h.page, 'a');
    assert.equal(got.error, true);
    assert.match(got.message, /not running inside the Orquel host/);
    await h.close();
  });
});

describe('offline', () => {
  test('chat.send answers at once and its three notifications follow at 600, 650 and 700 ms', async () => {
    const h = await open({ host: false, clock: true });
    await h.page.evaluate(() => {
      window.heard = [];
      for (const m of ['message', 'tokens', 'done']) window.bridge.on(m, (p) => window.heard.push([m, p]));
    });
    await startSend(h.page, 'a', 'chat.send', { message: 'Hi', project: 'Default', model: 'claude', autonomy: 3 });
    assert.deepEqual(await outcome(h.page, 'a'), { state: 'resolved', value: { status: 'started' }, absent: false });
    const heard = () => h.page.evaluate(() => window.heard.map((e) => e[0]));
    await h.clock.runFor(599);
    assert.deepEqual(await heard(), []);
    await h.clock.runFor(1);
    assert.deepEqual(await heard(), ['message']);
    await h.clock.runFor(50);
    assert.deepEqual(await heard(), ['message', 'tokens']);
    await h.clock.runFor(50);
    assert.deepEqual(await h.page.evaluate(() => window.heard), [
      ['message', { role: 'ai', text: "Hello! I'm Tamber, your AI development assistant. How can I help you today?" }],
      ['tokens', { input: 150, output: 18 }],
      ['done', {}],
    ]);
    await h.close();
  });

  test('the canned answers', async () => {
    const now = Date.parse('2026-03-01T12:00:00Z');
    const h = await open({ host: false, clock: true });
    await h.clock.setFixedTime(now);
    const answers = await h.page.evaluate(async () => {
      const b = window.bridge;
      const out = {};
      for (const [m, p] of [
        ['ping'],
        ['project.list'],
        ['project.create', { name: 'New' }],
        ['project.open', { name: 'Old' }],
        ['project.delete', { name: 'Old' }],
        ['chat.history', { project: 'Old' }],
        ['chat.stop'],
        ['chat.clear'],
        ['settings.get'],
        ['settings.set', { settings: {} }],
        ['confirm_response', { id: 1, approved: true }],
        ['mirl.send', { message: 'hello' }],
      ]) {
        out[m] = await (p ? b.send(m, p) : b.send(m));
      }
      return out;
    });
    const iso = (ms) => new Date(now - ms).toISOString();
    assert.deepEqual(answers, {
      ping: { status: 'ok', version: '0.2.0-mock' },
      'project.list': {
        projects: [
          { name: 'Default', description: 'Default workspace', last_used: iso(0), created: iso(7 * 86400000) },
          { name: 'Orquel Shell', description: 'Building the Orquel Shell app', last_used: iso(3600000), created: iso(3 * 86400000) },
        ],
      },
      'project.create': { project: { name: 'New', description: '', last_used: iso(0) } },
      'project.open': { project: { name: 'Old', description: '', last_used: iso(0) } },
      'project.delete': { status: 'deleted' },
      'chat.history': { history: [] },
      'chat.stop': { status: 'stopped' },
      'chat.clear': { status: 'cleared' },
      'settings.get': {
        settings: {
          api_key: '',
          gemini_api_key: '',
          ollama_base_url: 'http://localhost:11434',
          cost_limit: 10,
          autonomy: 3,
          active_model: 'claude',
          global_rules: '',
          workflow_rules: '',
        },
      },
      'settings.set': { status: 'saved' },
      confirm_response: { status: 'ok' },
      'mirl.send': null,
    });
    const warned = h.console.filter((m) => m.text.startsWith('[bridge] No mock for method:'));
    assert.deepEqual(warned.map((m) => [m.type, m.text]), [['warning', '[bridge] No mock for method: mirl.send']]);
    await h.close();
  });
});
