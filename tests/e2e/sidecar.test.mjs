// The sidecar bridge in the real program: the demonstration engine's output lines reach the page as
// "sidecar-event", the page's writes reach the engine, stop_sidecar ends it with one exit notice,
// its error output lands in the log, and without a sidecar the window opens all the same.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { sidecarEventsScript, useEngineProgram, useProgram } from './harness/index.mjs';

const EXIT_NOTICE = { jsonrpc: '2.0', method: 'sidecar_exited', params: {} };

// The engine waits for the page's "go" (events are not kept for late listeners), then prints a
// mix of lines and ends by itself.
const SCENARIO = [
  'stderr engine started',
  'serve',
  'wait-for go',
  'print {"jsonrpc":"2.0","method":"stream_token","params":{"token":"héllo"}}',
  'raw {"jsonrpc":"2.0","id":"1","result":{}}\\r\\n',
  'print not json',
  'print {"a":1}{"b":2}',
  'print 42',
  'raw {"last":true}',
  'exit 0',
].join('\n');

// Collects the page's "sidecar-event" payloads until the exit notice, after running `start`.
const collectUntilExit = (start) => sidecarEventsScript({ start, last: "(p) => p && p.method === 'sidecar_exited'" });

describe('sidecar bridge in the real program', () => {
  const { app, record: recordFile } = useEngineProgram(SCENARIO);

  test('JSON lines reach the page as "sidecar-event" in order, then one exit notice', async () => {
    assert.equal(await app.evaluate("window.__HOST__.core.invoke('sidecar_status')"), true);
    const seen = await app.evaluate(
      collectUntilExit("() => window.__HOST__.core.invoke('send_to_sidecar', { payload: 'go' })"),
    );
    assert.deepEqual(seen, [
      { jsonrpc: '2.0', method: 'stream_token', params: { token: 'héllo' } },
      { jsonrpc: '2.0', id: '1', result: {} },
      42,
      { last: true },
      EXIT_NOTICE,
    ]);
    assert.match(readFileSync(recordFile, 'utf8'), /^go\n/);
    assert.match(app.stderr(), /^\[orquel\] Found sidecar at: .*\/bin\/sidecar_bridge$/m);
    const log = path.join(app.dirs.data, 'Orquel/Tamber/logs/sidecar_stderr.log');
    assert.equal(readFileSync(log, 'utf8'), 'engine started\n');

    // Ended by itself: still stored, so writes meet the closed pipe.
    await app.waitFor(() => app.evaluate("window.__HOST__.core.invoke('sidecar_status')").then((s) => s === false));
    const write = await app.evaluate("window.__HOST__.core.invoke('send_to_sidecar', { payload: '{}' }).then(() => 'sent', (e) => e)");
    assert.equal(write, 'Broken pipe (os error 32)');
    assert.equal(await app.evaluate("window.__HOST__.core.invoke('stop_sidecar')"), null);
    assert.equal(
      await app.evaluate("window.__HOST__.core.invoke('send_to_sidecar', { payload: '{}' }).then(() => 'sent', (e) => e)"),
      'Sidecar is not running',
    );
  });
});

describe('stop_sidecar from the page', () => {
  const { app } = useEngineProgram('silent');

  test('kills the engine; the page hears the end once and the window stays', async () => {
    assert.equal(await app.evaluate("window.__HOST__.core.invoke('sidecar_status')"), true);
    const seen = await app.evaluate(collectUntilExit("() => window.__HOST__.core.invoke('stop_sidecar')"));
    assert.deepEqual(seen, [EXIT_NOTICE]);
    assert.equal(await app.evaluate("window.__HOST__.core.invoke('sidecar_status')"), false);
    assert.equal(await app.evaluate("window.__HOST__.core.invoke('stop_sidecar')"), null);
    assert.ok(app.running());
    assert.ok(await app.window('Orquel'));
  });
});

describe('without a sidecar', () => {
  const app = useProgram();

  test('the window opens and one line on standard error tells of it', async () => {
    assert.ok(await app.waitFor(() => app.window('Orquel'), { what: 'the window "Orquel"' }));
    const bin = app.dirs.bin;
    const resources = path.resolve(bin, '../share/orquel'); // the host's resource folder
    const lines = app.stderr().split('\n').filter((l) => l.startsWith('[orquel] '));
    assert.deepEqual(lines, [
      `[orquel] Failed to start sidecar: Sidecar binary not found. Searched: ${bin}, ${resources}, ${path.dirname(resources)}`,
    ]);
    const answer = await app.evaluate("window.__HOST__.core.invoke('send_to_sidecar', { payload: '{}' }).then(() => 'sent', (e) => e)");
    assert.equal(answer, 'Sidecar is not running');
  });
});
