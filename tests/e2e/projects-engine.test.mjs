// The demonstration engine as the program's sidecar speaks the page's protocol: driven here directly over
// real pipes, the way the host writes requests and reads its output lines.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

import { ENGINE, spawnTracked, stopProcess } from './harness/index.mjs';


const dirs = [];
const engines = new Set();
// Also after a failed test: an engine left running would keep this file's process alive.
after(async () => {
  for (const child of engines) await stopProcess(child, { what: 'the demonstration engine' });
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});
function tempDir() {
  const d = mkdtempSync(path.join(tmpdir(), 'orquel-engine-'));
  dirs.push(d);
  return d;
}

// One engine process. `script` (an object) selects the scripted protocol; without it the
// engine runs with no scenario, as the demo.
function startEngine({ script, data = tempDir() } = {}) {
  const env = { PATH: process.env.PATH, HOME: data, XDG_DATA_HOME: path.join(data, 'share') };
  if (script) env.ORQUEL_ENGINE_SCENARIO = `protocol ${JSON.stringify(script)}\n`;
  const child = spawnTracked(ENGINE, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  engines.add(child);
  const messages = [];
  let stderr = '';
  let waiters = [];
  child.stderr.on('data', (b) => (stderr += b));
  createInterface({ input: child.stdout }).on('line', (line) => {
    messages.push(JSON.parse(line));
    waiters = waiters.filter((w) => !w());
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => {
    engines.delete(child);
    resolve(code);
  }));
  let nextId = 1;
  const engine = {
    messages,
    data,
    stderr: () => stderr,
    exited,
    write: (obj) => child.stdin.write(JSON.stringify(obj) + '\n'),
    // Sends a request and resolves with its response.
    request(method, params = {}, id = String(nextId++)) {
      engine.write({ jsonrpc: '2.0', id, method, params });
      return engine.waitFor((m) => m.id === id && !('method' in m), { what: `the answer to ${method} (id ${id})` });
    },
    // The first message for which `pred` holds; fails naming `what` after `timeout` ms.
    waitFor(pred, { what, timeout = 10000 } = {}) {
      const found = messages.find(pred);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          waiters = waiters.filter((w) => w !== waiter);
          reject(new Error(`timed out after ${timeout} ms waiting for ${what ?? pred}; seen ${JSON.stringify(messages)}; stderr: ${stderr}`));
        }, timeout);
        const waiter = () => {
          const m = messages.find(pred);
          if (!m) return false;
          clearTimeout(timer);
          resolve(m);
          return true;
        };
        waiters.push(waiter);
      });
    },
    notifications: (method) => messages.filter((m) => m.method === method),
    // Ends the input and answers the exit code; the engine must then end by itself.
    async end({ timeout = 10000 } = {}) {
      child.stdin.end();
      let timer;
      const late = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`the demonstration engine did not end within ${timeout} ms of its input's end`)), timeout);
      });
      try {
        return await Promise.race([exited, late]);
      } finally {
        clearTimeout(timer);
      }
    },
  };
  return engine;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('requests', () => {
  test('every request is answered with its id; state is kept between requests', async () => {
    const e = startEngine({
      script: {
        projects: [{ name: 'alpha', description: 'first' }],
        histories: { alpha: [{ role: 'user', content: 'earlier' }] },
        settings: { api_key: 'stored-key' },
      },
    });
    const cases = [
      ['ping', {}, (r) => assert.equal(r.result.status, 'ok')],
      ['project.list', {}, (r) => assert.deepEqual(r.result.projects.map((p) => p.name), ['alpha'])],
      ['project.create', { name: '  beta ', description: '' }, (r) => assert.equal(r.result.project.name, 'beta')],
      ['project.create', { name: 'beta', description: '' }, (r) => assert.match(r.error.message, /already exists/)],
      ['project.create', { name: '   ' }, (r) => assert.match(r.error.message, /empty/)],
      ['project.list', {}, (r) => assert.deepEqual(r.result.projects.map((p) => p.name), ['alpha', 'beta'])],
      ['project.open', { name: 'alpha' }, (r) => assert.ok(Date.parse(r.result.project.last_used) > 0)],
      ['project.open', { name: 'missing' }, (r) => assert.match(r.error.message, /missing/)],
      ['chat.history', { project: 'alpha' }, (r) => assert.deepEqual(r.result.history, [{ role: 'user', content: 'earlier' }])],
      ['chat.clear', {}, (r) => assert.equal(r.result.status, 'cleared')],
      ['chat.history', { project: 'alpha' }, (r) => assert.deepEqual(r.result.history, [])],
      ['chat.stop', {}, (r) => assert.equal(r.result.status, 'stopped')],
      ['settings.set', { settings: { cost_limit: 25, autonomy: 5 } }, (r) => assert.equal(r.result.status, 'saved')],
      ['settings.get', {}, (r) =>
        assert.deepEqual(r.result.settings, {
          api_key: 'stored-key',
          gemini_api_key: '',
          ollama_base_url: 'http://localhost:11434',
          cost_limit: 25,
          autonomy: 5,
          active_model: 'claude',
          global_rules: '',
          workflow_rules: '',
        })],
      ['settings.set', { settings: 'no object' }, (r) => assert.match(r.error.message, /settings/)],
      ['mirl.history', {}, (r) => assert.deepEqual(r.result.history, [])],
      ['mirl.clear', {}, (r) => assert.equal(r.result.status, 'cleared')],
      ['mirl.stop', {}, (r) => assert.equal(r.result.status, 'stopped')],
      ['confirm_response', { id: 1, approved: true }, (r) => assert.match(r.error.message, /No confirmation/)],
      ['project.delete', { name: 'beta' }, (r) => assert.equal(r.result.status, 'deleted')],
      ['no.such.method', {}, (r) => assert.equal(r.error.message, 'Method not found: no.such.method')],
    ];
    for (const [method, params, check] of cases) {
      const response = await e.request(method, params);
      assert.equal(response.jsonrpc, '2.0');
      check(response);
    }
    // A numeric id is answered as it came; a line that is no JSON is skipped.
    e.write('not json at all');
    e.write({ jsonrpc: '2.0', id: 77, method: 'ping', params: {} });
    assert.equal((await e.waitFor((m) => m.id === 77)).result.status, 'ok');
    assert.equal(await e.end(), 0);
  });
});

describe('turns', () => {
  test('a scripted turn waits at its confirm for the answer with the same id', async () => {
    const e = startEngine({
      script: {
        projects: [{ name: 'alpha' }],
        turns: [
          [
            { notify: 'activity', params: { action: 'Reading' } },
            { notify: 'stream_token', params: { token: 'Let me ' } },
            { notify: 'tool_use', params: { tool: 'read_file', args: { path: 'a.txt' } } },
            { notify: 'tool_result', params: { tool: 'read_file', result: 'contents' } },
            {
              confirm: { id: 7, tool: 'delete_file', args: { path: 'a.txt' } },
              approved: [{ notify: 'tool_result', params: { tool: 'delete_file', result: 'deleted' } }],
              denied: [{ notify: 'message', params: { role: 'system', text: 'Skipped' } }],
            },
            { notify: 'tokens', params: { input: 10, output: 4 } },
            { notify: 'message', params: { role: 'assistant', text: 'Let me check. Done.' } },
            { notify: 'done', params: {} },
          ],
        ],
      },
    });
    await e.request('project.open', { name: 'alpha' });
    const started = await e.request('chat.send', { message: 'clean up', project: 'alpha', model: 'claude', autonomy: 1 });
    assert.deepEqual(started.result, { status: 'started' });
    await e.waitFor((m) => m.method === 'confirm');
    await sleep(200);
    assert.deepEqual(e.notifications('tokens'), [], 'the turn goes on before the answer');
    // A confirm_response for another id does not release it; other requests are answered meanwhile.
    assert.match((await e.request('confirm_response', { id: 8, approved: true })).error.message, /No confirmation/);
    assert.equal((await e.request('ping')).result.status, 'ok');
    assert.deepEqual((await e.request('confirm_response', { id: 7, approved: true })).result, { status: 'ok' });
    await e.waitFor((m) => m.method === 'done');
    assert.deepEqual(
      e.messages.filter((m) => m.method).map((m) => m.method),
      ['activity', 'stream_token', 'tool_use', 'tool_result', 'confirm', 'tool_result', 'tokens', 'message', 'done'],
    );
    assert.deepEqual(e.notifications('confirm')[0].params, { id: 7, tool: 'delete_file', args: { path: 'a.txt' } });
    assert.equal(e.notifications('tool_result')[1].params.result, 'deleted');
    // The turn's reply joins the project's history.
    assert.deepEqual((await e.request('chat.history', { project: 'alpha' })).result.history, [
      { role: 'user', content: 'clean up' },
      { role: 'assistant', content: 'Let me check. Done.' },
    ]);
    await e.end();
  });

  test('a denial plays the denied branch; a stop ends a slow turn with done', async () => {
    const e = startEngine({
      script: {
        turns: [
          [{ confirm: { id: 'c1', tool: 'deploy', args: {} }, denied: [{ notify: 'error', params: { message: 'Denied' } }] }],
          [{ notify: 'stream_token', params: { token: 'slow' } }, { sleep_ms: 60000 }, { notify: 'done', params: {} }],
        ],
      },
    });
    await e.request('chat.send', { message: 'go', project: 'p', model: 'claude', autonomy: 3 });
    await e.waitFor((m) => m.method === 'confirm');
    await e.request('confirm_response', { id: 'c1', approved: false });
    assert.equal((await e.waitFor((m) => m.method === 'error')).params.message, 'Denied');
    // Sent the moment the error arrives: that turn is over.
    assert.deepEqual((await e.request('chat.send', { message: 'again', project: 'p', model: 'claude', autonomy: 3 })).result, { status: 'started' });
    await e.waitFor((m) => m.method === 'stream_token');
    assert.match((await e.request('chat.send', { message: 'third', project: 'p', model: 'claude', autonomy: 3 })).error.message, /already running/);
    const before = e.messages.length;
    await e.request('chat.stop');
    await e.waitFor((m) => m.method === 'done');
    assert.deepEqual(e.messages.slice(before).map((m) => m.method ?? 'response').sort(), ['done', 'response']);
    await e.end();
  });

  test('a turn ends at its done or error: the next send, sent at once, starts the next turn', async () => {
    const e = startEngine({
      script: {
        turns: [
          [{ notify: 'done', params: {} }, { sleep_ms: 60000 }, { notify: 'stream_token', params: { token: 'after done' } }],
          [{ notify: 'error', params: { message: 'failed' } }, { sleep_ms: 60000 }, { notify: 'done', params: {} }],
          [{ notify: 'message', params: { role: 'assistant', text: 'third' } }, { notify: 'done', params: {} }],
        ],
      },
    });
    const send = (message) => e.request('chat.send', { message, project: 'p', model: 'claude', autonomy: 3 });
    for (const [message, end] of [['one', 'done'], ['two', 'error'], ['three', 'done']]) {
      const from = e.messages.length;
      assert.deepEqual((await send(message)).result, { status: 'started' }, message);
      await e.waitFor((m) => m.method === end && e.messages.indexOf(m) >= from, { what: `the ${end} of turn "${message}"` });
    }
    assert.deepEqual(e.notifications('stream_token'), [], 'nothing of a turn is played after its end');
    assert.deepEqual(e.messages.filter((m) => m.method).map((m) => m.method), ['done', 'error', 'message', 'done']);
    assert.equal(await e.end(), 0);
  });

  test('late and missing answers: the turn still plays', async () => {
    const e = startEngine({
      script: {
        answers: { 'chat.send': { delay_ms: 400 }, 'project.open': { missing: true }, 'project.list': { result: null } },
        turns: [[{ notify: 'message', params: { role: 'assistant', text: 'hi' } }, { notify: 'done', params: {} }]],
      },
    });
    e.write({ jsonrpc: '2.0', id: 'send', method: 'chat.send', params: { message: 'x', project: 'p', model: 'claude', autonomy: 3 } });
    await e.waitFor((m) => m.method === 'done');
    assert.equal(e.messages.find((m) => m.id === 'send'), undefined, 'answer not yet sent');
    assert.deepEqual((await e.waitFor((m) => m.id === 'send')).result, { status: 'started' });
    assert.equal((await e.request('project.list')).result, null);
    e.write({ jsonrpc: '2.0', id: 'open', method: 'project.open', params: { name: 'p' } });
    assert.deepEqual((await e.request('ping')).result.status, 'ok');
    await sleep(200);
    assert.equal(e.messages.find((m) => m.id === 'open'), undefined);
    await e.end();
  });
});

describe('demo', () => {
  test('streams a short reply and keeps projects across restarts, without the model keys', async () => {
    const data = tempDir();
    const first = startEngine({ data });
    assert.deepEqual((await first.request('project.list')).result.projects.map((p) => p.name), ['Default']);
    await first.request('project.create', { name: 'Kept', description: '' });
    await first.request('settings.set', { settings: { api_key: 'sk-secret', cost_limit: 3 } });
    await first.request('project.open', { name: 'Kept' });
    await first.request('chat.send', { message: 'Hello engine', project: 'Kept', model: 'claude', autonomy: 3 });
    await first.waitFor((m) => m.method === 'done');
    const streamed = first.notifications('stream_token').map((m) => m.params.token).join('');
    assert.ok(streamed.includes('Hello engine'), streamed);
    assert.equal(first.notifications('message')[0].params.text, streamed);
    assert.equal(first.notifications('tokens').length, 1);
    assert.equal(await first.end(), 0);

    const file = path.join(data, 'share/Orquel/Tamber/test-engine/state.json');
    assert.ok(!readFileSync(file, 'utf8').includes('sk-secret'));

    const second = startEngine({ data });
    assert.deepEqual((await second.request('project.list')).result.projects.map((p) => p.name), ['Default', 'Kept']);
    const settings = (await second.request('settings.get')).result.settings;
    assert.equal(settings.cost_limit, 3);
    assert.equal(settings.api_key, '');
    assert.equal((await second.request('chat.history', { project: 'Kept' })).result.history.length, 2);
    await second.end();
  });

  // What a newcomer types (README.md) and what the turn then shows: the tools that ask first and
  // the answer given, the tools that run, and what the reply holds.
  test('the words of a message choose what the reply shows; the autonomy level decides what asks', async () => {
    const MARKDOWN = [/^## /m, /^- \*\*bold\*\*/m, /^ {2}1\. /m, /^```js\n[^]*\n```$/m, /^\|---\|---\|$/m];
    const cases = [
      // [conversation, message, autonomy, answer, asks, runs, reply]
      ['chat', 'hello', 3, null, [], [], [/You wrote: "hello"/, /\*\*markdown\*\*/, /\*\*tool\*\*/, /\*\*approve\*\*/]],
      ['chat', 'markdown', 3, null, [], [], MARKDOWN],
      ['chat', 'tool', 3, null, [], ['read_file'], [/`read_file`/]],
      ['chat', 'tool', 1, true, ['read_file'], ['read_file'], [/`read_file`/]],
      ['chat', 'approve', 3, true, ['delete_file'], ['delete_file'], [/You approved/]],
      ['chat', 'approve', 2, false, ['delete_file'], [], [/did not run/]],
      ['chat', 'approve', 5, null, [], ['delete_file'], [/level 5 a deletion needs no approval/]],
      ['chat', 'Markdown, tool and approve!', 3, true, ['delete_file'], ['read_file', 'delete_file'], MARKDOWN],
      ['chat', 'tool approve', 1, false, ['read_file', 'delete_file'], [], [/`read_file` did not run/, /`delete_file` did not run/]],
      ['mirl', 'hello', null, null, [], [], [/your message arrived: "hello"/, /\*\*markdown\*\*/, /\*\*tool\*\*/]],
      ['mirl', 'markdown tool approve', null, null, [], ['read_file'], MARKDOWN],
    ];
    const e = startEngine();
    await e.request('project.open', { name: 'Default' });
    for (const [conversation, message, autonomy, answer, asks, runs, reply] of cases) {
      const what = `${conversation} "${message}" at ${autonomy}`;
      const from = e.messages.length;
      const since = (method) => e.messages.slice(from).filter((m) => m.method === method);
      const started = conversation === 'chat'
        ? e.request('chat.send', { message, project: 'Default', model: 'claude', autonomy })
        : e.request('mirl.send', { message });
      assert.deepEqual((await started).result, { status: 'started' }, what);
      const asked = [];
      while (asked.length < asks.length) {
        const confirm = await e.waitFor((m) => m.method === 'confirm' && e.messages.indexOf(m) >= from && !asked.includes(m));
        asked.push(confirm);
        await e.request('confirm_response', { id: confirm.params.id, approved: answer });
      }
      await e.waitFor((m) => m.method === 'done' && e.messages.indexOf(m) >= from);
      assert.deepEqual(since('confirm').map((m) => m.params.tool), asks, what);
      assert.equal(new Set(asked.map((m) => m.params.id)).size, asked.length, `${what}: every confirm has its own id`);
      assert.deepEqual(since('tool_use').map((m) => m.params.tool), runs, what);
      assert.deepEqual(since('tool_result').map((m) => m.params.tool), runs, what);
      assert.ok(since('activity').length >= 1 && since('tokens').length === 1, what);
      const order = e.messages.slice(from).filter((m) => m.method).map((m) => m.method);
      assert.ok(order.lastIndexOf('tool_result') < order.indexOf('stream_token'), `${what}: the tools come before the reply`);
      const text = since('message')[0].params.text;
      assert.equal(since('stream_token').map((m) => m.params.token).join(''), text, what);
      for (const pattern of reply) assert.match(text, pattern, what);
      const history = (await (conversation === 'chat' ? e.request('chat.history', { project: 'Default' }) : e.request('mirl.history'))).result.history;
      assert.deepEqual(history.slice(-1), [{ role: 'assistant', content: text }], what);
    }
    // A confirm of an earlier turn no longer answers anything.
    assert.match((await e.request('confirm_response', { id: 'demo-5-0', approved: true })).error.message, /No confirmation/);
    await e.end();
  });
});
