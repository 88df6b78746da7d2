// What crosses between the page and the real program: events and the page's own events reach the
// page as JSON.parse reads them, whatever their keys and characters, and no message the page
// posts, however deeply nested, stops the window answering.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { sidecarEventsScript, useEngineProgram } from './harness/index.mjs';

// Lines a script literal gets wrong: "__proto__" (also spelt with an escape) would become a
// prototype, a repeated "__proto__" is a syntax error that would lose every event around it,
// and quotes, backslashes, U+2028 and a carriage return must survive the way into the page.
const SCENARIO = [
  'serve',
  'wait-for go',
  'print {"jsonrpc":"2.0","id":"9","result":{"__proto__":{"x":1}}}',
  'print {"jsonrpc":"2.0","method":"n","params":{"__proto__":1,"__proto__":2}}',
  'print {"jsonrpc":"2.0","method":"n","params":{"a":1,"a":2}}',
  String.raw`print {"jsonrpc":"2.0","method":"n","params":{"\\u005f_proto__":{"z":1}}}`,
  String.raw`print {"s":"it's a \\\\ and a \\" and a ` + '\u2028' + ' and ü"}',
  String.raw`raw {"cr":\r\ttrue}\r\n`,
  'print {"last":true}',
].join('\n');

// Each value as the page sees it: its own keys, whether its prototype is the plain one, its JSON.
const LOOK = `(v) => [Object.keys(v), Object.getPrototypeOf(v) === Object.prototype, JSON.stringify(v)]`;

describe('values and messages between the page and the real program', () => {
  const { app, record: recordFile } = useEngineProgram(SCENARIO);

  test('sidecar lines reach the page as JSON.parse gives them, and none is lost beside an odd one', async () => {
    const seen = await app.evaluate(sidecarEventsScript({
      look: LOOK,
      last: '(p) => p && p.last',
      start: "() => window.__HOST__.core.invoke('send_to_sidecar', { payload: 'go' })",
    }));
    assert.deepEqual(seen, [
      [['jsonrpc', 'id', 'result'], true, '{"jsonrpc":"2.0","id":"9","result":{"__proto__":{"x":1}}}'],
      [['jsonrpc', 'method', 'params'], true, '{"jsonrpc":"2.0","method":"n","params":{"__proto__":2}}'],
      [['jsonrpc', 'method', 'params'], true, '{"jsonrpc":"2.0","method":"n","params":{"a":2}}'],
      [['jsonrpc', 'method', 'params'], true, '{"jsonrpc":"2.0","method":"n","params":{"__proto__":{"z":1}}}'],
      [['s'], true, JSON.stringify({ s: 'it\'s a \\ and a " and a \u2028 and ü' })],
      [['cr'], true, '{"cr":true}'],
      [['last'], true, '{"last":true}'],
    ]);
    // The answer's own key, looked at directly rather than through JSON.
    const own = await app.evaluate(`new Promise(async (resolve) => {
      const un = await window.__HOST__.event.listen('e2e-values', (e) => {
        un();
        resolve([Object.hasOwn(e.payload, '__proto__'), e.payload.__proto__.y, Object.getPrototypeOf(e.payload) === Object.prototype, e.payload.b]);
      });
      await window.__HOST__.event.emit('e2e-values', JSON.parse('{"__proto__":{"y":1},"b":2}'));
    })`);
    assert.deepEqual(own, [true, 1, true, 2], "the page's own event keeps its key too");
  });

  test('a message nested past 512 levels is refused with a clear text and the window goes on answering', async () => {
    const listening = await app.evaluate(`(async () => {
      window.deepSeen = 0;
      window.unDeep = await window.__HOST__.event.listen('e2e-deep', () => { window.deepSeen++; });
      return true;
    })()`);
    assert.equal(listening, true);
    // Within what the page's own JSON.stringify can write: the host's answer comes back.
    const refused = await app.evaluate(`(async () => {
      let deep = [];
      for (let i = 1; i < 600; i++) deep = [deep];
      const out = [];
      for (const [cmd, args] of [
        ['sidecar_status', { x: deep }],
        ['plugin:event|emit', { event: 'e2e-deep', payload: deep }],
        ['send_to_sidecar', { payload: 'deep', x: deep }],
      ]) {
        out.push(await window.__HOST__.core.invoke(cmd, args).then(() => 'resolved', (e) => e));
      }
      return out;
    })()`);
    assert.deepEqual(refused, [
      'invalid args for command `sidecar_status`: nested deeper than 512 levels',
      'invalid args for command `plugin:event|emit`: nested deeper than 512 levels',
      'invalid args for command `send_to_sidecar`: nested deeper than 512 levels',
    ]);

    // Posted straight to the host's handler, 100,000 levels deep, and once with a deep id.
    await app.evaluate(`(() => {
      const deep = '['.repeat(100000) + ']'.repeat(100000);
      const post = (text) => window.webkit.messageHandlers.host.postMessage(text);
      post('{"id":1000000001,"cmd":"sidecar_status","args":{"x":' + deep + '}}');
      post('{"id":1000000002,"cmd":"plugin:event|emit","args":{"event":"e2e-deep","payload":' + deep + '}}');
      post('{"id":1000000003,"cmd":"send_to_sidecar","args":{"payload":"deeper","x":' + deep + '}}');
      post('{"id":' + deep + ',"cmd":"sidecar_status"}');
      return true;
    })()`);
    assert.equal(await app.evaluate("window.__HOST__.core.invoke('sidecar_status')"), true);
    await app.evaluate("window.__HOST__.core.invoke('send_to_sidecar', { payload: 'after' })");
    await app.waitFor(() => readFileSync(recordFile, 'utf8').includes('after\n'), { what: 'the engine to read "after"' });
    assert.equal(readFileSync(recordFile, 'utf8'), 'go\nafter\n', 'no refused message reached the engine');
    assert.equal(await app.evaluate('window.deepSeen'), 0, 'no refused event reached a listener');
    assert.equal(app.running(), true);
    assert.match(app.stderr(), /^\[host\] dropped a page message without a usable id$/m);
  });

  test('a call whose arguments hold a lone surrogate is answered, with U+FFFD in its place', async () => {
    const answered = await app.evaluate(`(async () => {
      const got = new Promise(async (resolve) => {
        const un = await window.__HOST__.event.listen('e2e-surrogate', (e) => { un(); resolve(e.payload); });
      });
      const status = await window.__HOST__.core.invoke('sidecar_status', { x: '\\uDC00' }).then((v) => v, (e) => 'rejected: ' + e);
      await window.__HOST__.event.emit('e2e-surrogate', { u: 'https://example.com/\\uD800', pair: '\\uD83D\\uDE00', slash: '\\\\ud800' });
      return [status, await got];
    })()`);
    assert.deepEqual(answered, [true, { u: 'https://example.com/\uFFFD', pair: '\uD83D\uDE00', slash: '\\ud800' }]);
  });

  test('a call whose arguments hold 90,000 keys is answered; one of 200,000 keys or over 8 MiB is refused with a clear text', async () => {
    // Raced against a limit in the page: a window that waited on the message past it fails here.
    const answered = await app.evaluate(`(async () => {
      const limit = (what) => new Promise((resolve) => setTimeout(() => resolve('unanswered: ' + what), 15000));
      const keys = (n) => {
        const payload = {};
        for (let i = 0; i < n; i++) payload['k' + i] = i;
        return payload;
      };
      const got = new Promise(async (resolve) => {
        const un = await window.__HOST__.event.listen('e2e-keys', (e) => {
          un();
          const names = Object.keys(e.payload);
          resolve([names.length, names[0], names[names.length - 1], e.payload.k12345]);
        });
      });
      const emitted = await Promise.race([window.__HOST__.event.emit('e2e-keys', keys(90000)).then(() => got), limit('90,000 keys')]);
      const refusal = (args) => Promise.race([
        window.__HOST__.core.invoke('sidecar_status', args).then((v) => 'resolved: ' + v, (e) => e),
        limit(JSON.stringify(args).length + ' characters'),
      ]);
      const many = await refusal({ x: keys(200000) });
      const big = await refusal({ pad: 'p'.repeat(8 * 1024 * 1024) });
      const after = await window.__HOST__.core.invoke('sidecar_status');
      return [emitted, many, big, after];
    })()`);
    assert.deepEqual(answered, [
      [90000, 'k0', 'k89999', 12345],
      'invalid args for command `sidecar_status`: the message holds more than 100000 values',
      'invalid args for command `sidecar_status`: the message is larger than 8388608 bytes',
      true,
    ]);
    assert.equal(app.running(), true);
  });
});
