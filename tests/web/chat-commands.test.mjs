// The chat's slash commands, Clear, keyboard shortcuts, token pill and export.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { useHarness } from './harness/index.mjs';
import { EngineError, HANG, openChat, settle } from './chat-helpers.mjs';

const line = (text) => ['message system', '─── ' + text + ' ───'];

const harness = useHarness();

describe('slash commands', () => {
  test('lower-cased up to the first blank, never shown as a message or sent', async () => {
    const c = await openChat(harness);
    const cases = [
      ['/help', [line('Commands: /clear, /new, /export, /help')]],
      ['/HeLp me please', [line('Commands: /clear, /new, /export, /help')]],
      ['/', [line('Unknown command: /')]],
      ['/Foo bar', [line('Unknown command: /foo')]],
      ['/clear\tnow', [line('Unknown command: /clear\tnow')]],
    ];
    for (const [text, added] of cases) {
      const before = (await c.list()).length;
      await c.sendText(text);
      await settle(c);
      assert.deepEqual((await c.list()).slice(before), added, text);
      assert.equal(await c.page.inputValue('#chat-input'), '', text);
    }
    assert.equal(await c.page.$$eval('.message.user', (els) => els.length), 0);
    assert.deepEqual(c.requests.map((r) => r.method), ['chat.history']);

    for (const text of ['/CLEAR', '/clear all of it']) {
      await c.notify('tokens', { input: 5, output: 5 });
      await c.sendText(text);
      await c.waitForRequest('chat.clear', text === '/CLEAR' ? 1 : 2);
      await settle(c);
      assert.deepEqual(await c.list(), [line('Conversation cleared')], text);
      assert.equal(await c.page.$eval('#chat-tokens', (e) => e.textContent), '0 tokens');
    }
    await c.close();
  });

  test('/new waits for the clearing, then adds its line', async () => {
    const c = await openChat(harness, { engine: { 'chat.clear': HANG } });
    await c.notify('message', { role: 'ai', text: 'old reply' });
    await c.sendText('/new');
    const clear = await c.waitForRequest('chat.clear');
    await settle(c);
    assert.equal((await c.list()).length, 2, 'nothing changes before the answer');
    await c.respond(clear);
    await settle(c);
    assert.deepEqual(await c.list(), [line('Conversation cleared'), line('New conversation')]);
    await c.close();
  });

  test('a failed chat.clear still clears', async () => {
    const c = await openChat(harness, { engine: { 'chat.clear': new EngineError('disk full') } });
    await c.page.click('#chat-clear-btn');
    await c.waitForRequest('chat.clear');
    await settle(c);
    assert.deepEqual(await c.list(), [line('Conversation cleared')]);
    await c.close();
  });
});

describe('during a turn', () => {
  test('Clear and Ctrl+K work, slash commands and Ctrl+Shift+K do not; the turn goes on', async () => {
    const c = await openChat(harness, { engine: { 'chat.send': {} } });
    await c.sendText('work');
    await c.waitForRequest('chat.send');
    await c.notify('stream_token', { token: 'lost part' });

    await c.sendText('/help');
    await settle(c);
    assert.equal(await c.page.inputValue('#chat-input'), '/help');
    assert.equal((await c.list()).filter(([cls]) => cls === 'message system').length, 1);

    await c.page.click('#chat-clear-btn');
    await c.waitForRequest('chat.clear');
    await settle(c);
    assert.deepEqual(await c.list(), [line('Conversation cleared')]);
    assert.deepEqual(await c.status(), { text: 'Thinking', className: 'chat-status thinking' });
    assert.equal(await c.stopShown(), true);

    await c.page.keyboard.press('Control+Shift+K');
    await settle(c);
    assert.equal(c.requestsTo('chat.clear').length, 1);
    await c.page.keyboard.press('Control+k');
    await c.waitForRequest('chat.clear', 2);

    // The rest of the cleared bubble is not shown; later content is, and done ends the turn.
    await c.notify('stream_token', { token: ' still lost' });
    await c.notify('tool_use', { tool: 'ls', args: {} });
    await c.notify('done');
    await settle(c);
    const list = await c.list();
    assert.deepEqual(list.map(([cls]) => cls), ['message system', 'tool-row tool-use']);
    assert.equal(await c.stopShown(), false);
    await c.close();
  });
});

describe('shortcuts', () => {
  test('only while the chat is the active view, registered once however often it is entered', async () => {
    const c = await openChat(harness);
    await c.enter('demo');
    await c.enter('demo');
    await c.page.keyboard.press('Escape');
    await c.waitForRequest('chat.stop');
    await settle(c);
    assert.equal(c.requestsTo('chat.stop').length, 1);

    for (const view of ['projects', 'home', 'mirl']) {
      await c.showView(view);
      await c.page.keyboard.press('Escape');
      await c.page.keyboard.press('Control+k');
      await c.page.keyboard.press('Control+,');
    }
    await settle(c);
    assert.equal(c.requestsTo('chat.stop').length, 1);
    assert.equal(c.requestsTo('chat.clear').length, 0);
    assert.equal(await c.page.$$eval('.settings-overlay', (els) => els.length), 0);
    await c.close();
  });

  test('Ctrl+, opens the settings dialog; Escape over it still stops the agent', async () => {
    const c = await openChat(harness, { engine: { 'chat.send': {}, 'settings.get': { settings: {} } } });
    await c.sendText('work');
    await c.waitForRequest('chat.send');
    await c.page.keyboard.press('Control+,');
    await c.page.waitForSelector('.settings-overlay');
    await c.page.keyboard.press('Escape');
    await c.waitForRequest('chat.stop');
    await settle(c);
    assert.deepEqual(await c.status(), { text: 'Stopped', className: 'chat-status error' });
    assert.equal(await c.page.$$eval('.settings-overlay', (els) => els.length), 1);
    await c.close();
  });
});

describe('token pill', () => {
  test('grouping, the Claude cost and the suffix kept until the next refresh', async () => {
    const c = await openChat(harness);
    const pill = () => c.page.$eval('#chat-tokens', (e) => e.textContent);
    assert.equal(await pill(), '0 tokens');

    await c.notify('tokens', { input: 10000 });
    await c.notify('tokens', { output: 2000 });
    assert.equal(await pill(), '12,000 tokens · $0.06');
    await c.page.selectOption('#chat-model-select', 'ollama');
    assert.equal(await pill(), '12,000 tokens · $0.06');
    await c.notify('tokens', {});
    assert.equal(await pill(), '12,000 tokens');

    await c.page.selectOption('#chat-model-select', 'gemini');
    await c.page.click('#chat-clear-btn');
    await c.waitForRequest('chat.clear');
    await settle(c);
    assert.equal(await pill(), '0 tokens');

    await c.page.selectOption('#chat-model-select', 'claude');
    await c.notify('tokens', { input: 1, output: 0 });
    assert.equal(await pill(), '1 tokens · $0.00');
    await c.enter('demo');
    await c.notify('tokens', { input: 150, output: 18 });
    assert.equal(await pill(), '168 tokens · $0.00');
    await c.close();
  });
});

describe('token pill cost', () => {
  test('rounded half up to whole cents', async () => {
    const c = await openChat(harness);
    const cases = [
      // [input, output, pill]
      [10000, 2000, '12,000 tokens · $0.06'],
      [150, 18, '168 tokens · $0.00'],
      [1, 0, '1 tokens · $0.00'],
      [0, 1000, '1,000 tokens · $0.02'], // exactly $0.015
      [0, 3000, '3,000 tokens · $0.05'], // exactly $0.045
      [20000, 5000, '25,000 tokens · $0.14'], // exactly $0.135
      [1666, 0, '1,666 tokens · $0.00'], // $0.004998
      [1667, 0, '1,667 tokens · $0.01'], // $0.005001
      [1000000, 1000000, '2,000,000 tokens · $18.00'],
    ];
    for (const [input, output, pill] of cases) {
      await c.enter('demo');
      await c.notify('tokens', { input, output });
      assert.equal(await c.page.$eval('#chat-tokens', (e) => e.textContent), pill, `${input} in, ${output} out`);
    }
    await c.close();
  });
});

describe('export', () => {
  const NOW = Date.UTC(2026, 2, 4, 5, 6, 7, 89);

  async function exportOnce(c, how) {
    const download = c.page.waitForEvent('download');
    if (how === 'button') await c.page.click('#chat-export-btn');
    else await c.sendText('/export');
    const d = await download;
    const bytes = readFileSync(await d.path());
    return { name: d.suggestedFilename(), url: d.url(), bytes, text: bytes.toString('utf8') };
  }

  const header = async (c, project, ms) => [
    'Orquel — Tamber Chat Export',
    'Project: ' + project,
    'Exported: ' + (await c.page.evaluate((t) => new Date(t).toLocaleString(), ms)),
    '',
    '='.repeat(60),
    '',
  ];

  test('the exact text of a conversation, its name, and the Exported line only in a later export', async () => {
    const c = await openChat(harness, { project: 'Site v2', clock: { time: NOW }, engine: { 'chat.send': {} } });
    await c.clock.pauseAt(NOW + 60000);
    await c.sendText('  Plan the\nrelease  ');
    await c.waitForRequest('chat.send');
    await c.notify('stream_token', { token: 'Steps:\n\n- build\n- **test**\n\n```sh\nmake <all>\n```\r\nDone.' });
    await c.notify('tool_use', { tool: 'make', args: { target: 'all' } });
    await c.notify('done');
    // Line text keeps a carriage return as it came; the file has line feeds only.
    await c.notify('error', { message: 'quota\r\nreached' });

    const first = await exportOnce(c, 'button');
    assert.equal(first.name, `tamber-Site v2-${NOW + 60000}.txt`);
    assert.deepEqual([...first.bytes.subarray(0, 3)], [...Buffer.from('Orq')], 'no byte-order mark');
    const expected = [
      ...(await header(c, 'Site v2', NOW + 60000)),
      '--- ─── Project: Site v2 ─── ---',
      '',
      '[You]',
      'Plan the\nrelease',
      '',
      '[Tamber]',
      'Steps:\n\nbuild\ntest\n\nmake <all>\n\nDone.',
      '',
      '[Error] ⚠ quota\nreached',
      '',
    ].join('\n') + '\n';
    assert.equal(first.text, expected);
    const last = await c.list();
    assert.deepEqual(last.at(-1), line(`Exported to tamber-Site v2-${NOW + 60000}.txt`));

    await c.clock.runFor(5000);
    const second = await exportOnce(c, 'command');
    assert.equal(second.name, `tamber-Site v2-${NOW + 65000}.txt`);
    assert.ok(second.text.endsWith(`--- ─── Exported to ${first.name} ─── ---\n\n`), second.text);
    assert.ok(!second.text.includes(second.name));
    await c.close();
  });

  test("a rendered reply keeps its lines: line breaks, blocks a blank line apart, table rows, code exact", async () => {
    const c = await openChat(harness, { project: 'lines', clock: { time: NOW } });
    await c.clock.pauseAt(NOW + 60000);
    await c.notify('message', {
      role: 'ai',
      text: [
        'Name: Foo', 'Version: **2**', '',
        'Next paragraph', '',
        '> quoted', '> twice', '',
        '1. one', '', '2. two', '',
        '- outer', '  - inner', '',
        '| a | b |', '|---|---|', '| 1 | 2 |', '| x | **y** |', '',
        '<ul><li>raw</li><li>html</li></ul>', '', '', '',
        '```', 'line 1', '  line 2', '', '', 'line 5', '```',
      ].join('\n'),
    });
    const { text } = await exportOnce(c, 'button');
    // The reply is the file's last entry.
    assert.equal(text.split('[Tamber]\n')[1], [
      'Name: Foo', 'Version: 2', '',
      'Next paragraph', '',
      'quoted', 'twice', '',
      'one', 'two', '',
      'outer', 'inner', '',
      'a | b', '1 | 2', 'x | y', '',
      'raw', 'html', '',
      'line 1', '  line 2', '', '', 'line 5',
      '', '',
    ].join('\n'));
    await c.close();
  });

  test('an export right after a long reply holds all of it, while the view is still putting it in', async () => {
    // The page's own clock: the reply is put in a slice at a time as it would be.
    const c = await openChat(harness, { project: 'long' });
    const text = Array.from({ length: 1500 }, (_, n) => `## Step ${n}\n\nPart ${n} is **built**.\n\n- a\n- b\n\n`).join('') + 'The end.';
    await c.notify('message', { role: 'ai', text });
    const { text: file } = await exportOnce(c, 'button');
    assert.ok(file.endsWith('Step 1499\n\nPart 1499 is built.\n\na\nb\n\nThe end.\n\n'), file.slice(-120));
    await c.close();
  });

  test('right after entry: the header and the project line', async () => {
    const c = await openChat(harness, { project: 'empty', clock: { time: NOW } });
    await c.clock.pauseAt(NOW + 60000);
    const { name, text } = await exportOnce(c, 'button');
    assert.equal(name, `tamber-empty-${NOW + 60000}.txt`);
    assert.equal(text, [...(await header(c, 'empty', NOW + 60000)), '--- ─── Project: empty ─── ---', '', ''].join('\n'));
    await c.close();
  });

  // A host that reports its downloads: the line waits for the report of the export's own download.
  const reportingHost = (c) => c.page.evaluate(() => (window.__HOST_INTERNALS__.metadata.reportsDownloads = true));
  const finished = (c, url, error = null) =>
    c.host.emit('download-finished', { url, path: url === null ? null : '/home/u/Downloads/x.txt', error });

  test('each export says how its own download ended: saved, or failed and why', async () => {
    const c = await openChat(harness, { project: 'disk', clock: { time: NOW } });
    await reportingHost(c);
    await c.clock.pauseAt(NOW + 1000);
    const first = await exportOnce(c, 'button');
    await c.clock.pauseAt(NOW + 2000);
    const second = await exportOnce(c, 'command');
    await settle(c);
    const before = await c.list();
    assert.ok(!before.some(([, text]) => text.includes('Export')), 'nothing said before the host reports');

    // Another download of the page, and a report without an address, change nothing.
    await finished(c, 'blob:http://app.localhost/not-an-export');
    await finished(c, null, 'broken');
    await finished(c, second.url, 'Error writing to file: No space left on device');
    await finished(c, first.url);
    // A second report of a download already told.
    await finished(c, first.url, 'late');
    await settle(c);
    assert.deepEqual((await c.list()).slice(before.length), [
      ['message error', `⚠ Export of ${second.name} failed: Error writing to file: No space left on device`],
      line(`Exported to ${first.name}`),
    ]);
    await c.close();
  });

  test('the report of an export made before the chat was entered again says nothing', async () => {
    const c = await openChat(harness, { project: 'disk' });
    await reportingHost(c);
    const made = await exportOnce(c, 'button');
    await c.enter('other');
    await finished(c, made.url, 'No space left on device');
    await settle(c);
    assert.deepEqual(await c.list(), [line('Project: other')]);
    await c.close();
  });
});
