// The Tamber chat in the real page: sending, the streamed reply and its closing, tool rows,
// stopping, re-entry, the approval dialog, history, scrolling and the engine's failures.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { nextFrame, useHarness } from './harness/index.mjs';
import { EngineError, HANG, openChat, settle } from './chat-helpers.mjs';

const ENGINE_FAILURE = '⚠ Failed to reach engine — try restarting the app.';

const harness = useHarness();

describe('input and sending', () => {
  test('blank input sends nothing; Enter and Shift+Enter break lines; Ctrl+Enter sends', async () => {
    const c = await openChat(harness, { engine: { 'chat.send': HANG } });
    const { page } = c;

    await c.sendText('  \n \n  ');
    await page.click('#chat-send-btn');
    await settle(c);
    assert.equal(c.requestsTo('chat.send').length, 0);
    assert.equal(await page.inputValue('#chat-input'), '  \n \n  ');

    await page.fill('#chat-input', 'first');
    await page.press('#chat-input', 'Enter');
    await page.type('#chat-input', 'second');
    await page.press('#chat-input', 'Shift+Enter');
    await page.type('#chat-input', 'third  ');
    await settle(c);
    assert.equal(await page.inputValue('#chat-input'), 'first\nsecond\nthird  ');
    assert.equal(c.requestsTo('chat.send').length, 0);

    await page.selectOption('#chat-model-select', 'gemini');
    await page.selectOption('#chat-autonomy-select', '5');
    await page.press('#chat-input', 'Control+Enter');
    const sent = await c.waitForRequest('chat.send');
    assert.deepEqual(sent.params, { message: 'first\nsecond\nthird', project: 'demo', model: 'gemini', autonomy: 5 });
    assert.equal(await page.inputValue('#chat-input'), '');
    assert.deepEqual(await c.list(), [
      ['message system', '─── Project: demo ───'],
      ['message user', 'first\nsecond\nthird'],
      ['typing-indicator', '◈'],
    ]);
    assert.deepEqual(await c.status(), { text: 'Thinking', className: 'chat-status thinking' });
    assert.equal(await c.stopShown(), true);

    // A turn is running: sending does nothing and the text stays.
    await c.sendText('again');
    await settle(c);
    assert.equal(c.requestsTo('chat.send').length, 1);
    assert.equal(await page.inputValue('#chat-input'), 'again');
    await c.close();
  });

  test('a chip replaces the input without sending', async () => {
    const c = await openChat(harness);
    await c.page.fill('#chat-input', 'something typed');
    await c.page.click('.chat-chip[data-text="Create a README"]');
    await settle(c);
    assert.equal(await c.page.inputValue('#chat-input'), 'Create a README');
    assert.equal(await c.page.evaluate(() => document.activeElement.id), 'chat-input');
    assert.equal(c.requestsTo('chat.send').length, 0);
    assert.equal((await c.list()).length, 1);
    await c.close();
  });
});

describe('the streamed reply', () => {
  test('streamed as plain text, rendered from its text at done', async () => {
    const c = await openChat(harness, { engine: { 'chat.send': {} } });
    await c.sendText('hi');
    await c.waitForRequest('chat.send');
    await c.notify('stream_token', { token: 'Some **bold**' });
    await c.notify('stream_token', {});
    await c.notify('stream_token', { token: ' text' });
    await nextFrame(c);
    assert.equal(await c.typing(), 0);
    const streaming = await c.page.$eval('.message.ai', (e) => [e.textContent, e.querySelector('strong') === null]);
    assert.deepEqual(streaming, ['Some **bold** text', true]);

    await c.notify('done');
    assert.equal(await c.page.$eval('.message.ai strong', (e) => e.textContent), 'bold');
    assert.deepEqual(await c.status(), { text: 'Ready', className: 'chat-status' });
    assert.equal(await c.stopShown(), false);
    await c.close();
  });

  test('markup in a streaming reply is shown as text, never inserted as HTML', async () => {
    const c = await openChat(harness, { engine: { 'chat.send': {} } });
    await c.sendText('hi');
    await c.waitForRequest('chat.send');
    const tokens = ['<b>bo', 'ld</b> &amp; <img src="x" onerror="window.__ran = true">', '<p>para'];
    for (const token of tokens) await c.notify('stream_token', { token });
    // The bubble may be redrawn once per frame: let two frames pass.
    await nextFrame(c, 2);
    const shown = await c.page.$eval('.message.ai', (bubble) => [bubble.textContent, bubble.childElementCount, window.__ran === true]);
    assert.deepEqual(shown, [tokens.join(''), 0, false]);
    await c.close();
  });

  test('a message replaces the streamed text; without an open bubble it adds one; role user shows nothing', async () => {
    const c = await openChat(harness, { engine: { 'chat.send': {} } });
    await c.sendText('hi');
    await c.waitForRequest('chat.send');
    await c.notify('stream_token', { token: 'draft' });
    await c.notify('message', { role: 'assistant', text: 'Final _answer_' });
    await c.notify('message', { role: 'ai', text: '', content: 'From **content**' });
    await c.notify('message', { role: 'system', text: 'Model switched' });
    assert.deepEqual((await c.list()).slice(2).map(([cls, text]) => [cls, text.trim()]), [
      ['message ai', 'Final answer'],
      ['message ai', 'From content'],
      ['message system', '─── Model switched ───'],
    ]);
    assert.equal(await c.page.$$eval('.message.ai em, .message.ai strong', (els) => els.length), 2);

    await c.sendText('next');
    await settle(c);
    assert.equal(await c.typing(), 0, 'done has not come: the second send is refused');
    await c.notify('done');
    await c.sendText('next');
    await c.waitForRequest('chat.send', 2);
    assert.equal(await c.typing(), 1);
    const before = (await c.list()).length;
    await c.notify('message', { role: 'user', text: 'echo' });
    assert.equal(await c.typing(), 0);
    assert.equal((await c.list()).length, before - 1);
    await c.close();
  });

  test('tokens after a message and a tool row open a second bubble below the row', async () => {
    const c = await openChat(harness);
    await c.notify('stream_token', { token: 'one' });
    await c.notify('message', { role: 'ai', text: 'one done' });
    await c.notify('tool_use', { tool: 'read_file', args: { path: 'a.txt' } });
    await c.notify('stream_token', { token: 'two' });
    await c.notify('stream_token', { token: ' more' });
    await nextFrame(c);
    const classes = (await c.list()).map(([cls, text]) => `${cls}|${cls.startsWith('tool') ? '' : text.trim()}`);
    assert.deepEqual(classes.slice(1), ['message ai|one done', 'tool-row tool-use|', 'message ai|two more']);
    await c.close();
  });

  test('activity, tool_use and tool_result leave the typing indicator where it is, rows below it', async () => {
    const c = await openChat(harness, { engine: { 'chat.send': {} } });
    await c.sendText('go');
    await c.waitForRequest('chat.send');
    await c.notify('activity', { action: 'Reading' });
    await c.notify('tool_use', { tool: 'read_file', args: { path: 'a.txt' } });
    await c.notify('tool_result', { tool: 'read_file', result: 'text' });
    await settle(c);
    assert.equal(await c.typing(), 1);
    assert.deepEqual((await c.list()).slice(2).map(([cls]) => cls), ['typing-indicator', 'tool-row tool-use', 'tool-row tool-result']);
    await c.close();
  });

  test('an error mid-stream keeps the plain streamed text and ends the turn', async () => {
    const c = await openChat(harness, { engine: { 'chat.send': {} } });
    await c.sendText('go');
    await c.waitForRequest('chat.send');
    await c.notify('stream_token', { token: 'half **way**' });
    await c.notify('error', { message: 'model overloaded' });
    await c.notify('stream_token', { token: 'late' });
    await c.notify('error', {});
    const list = await c.list();
    assert.deepEqual(list.slice(2), [
      ['message ai', 'half **way**'],
      ['message error', '⚠ model overloaded'],
      ['message ai', 'late'],
      ['message error', '⚠ Unknown error'],
    ]);
    assert.equal(await c.page.$$eval('.message.ai strong', (els) => els.length), 0);
    assert.deepEqual(await c.status(), { text: 'Error', className: 'chat-status error' });
    assert.equal(await c.stopShown(), false);
    await c.close();
  });
});

describe('links in replies', () => {
  test('web addresses open outside, other links do nothing, the page stays', async () => {
    const c = await openChat(harness, { engine: {} });
    c.host.handle('open_external', () => null);
    await c.notify('message', {
      role: 'ai',
      text: '[site](https://example.test/docs?a=1) [rel](other.html) [mail](mailto:x@example.test) [frag](#top)',
    });
    const url = c.page.url();
    for (const name of ['site', 'rel', 'mail', 'frag']) await c.page.click(`.message.ai a:text("${name}")`);
    await settle(c);
    assert.equal(c.page.url(), url);
    assert.deepEqual(c.host.callsTo('open_external').map((call) => call.args), [{ url: 'https://example.test/docs?a=1' }]);
    assert.equal((await c.list()).length, 2, 'the conversation is still shown');
    await c.close();
  });
});

describe('tool rows', () => {
  const long81 = 'x'.repeat(81);
  const cases = [
    ['use with indented JSON', 'tool_use', { tool: 'write', args: { path: 'a', n: 1 } }, 'tool-use',
      '→ write: {\n  "path": "a",\n  "n": 1\n}', '{\n  "path": "a",\n  "n": 1\n}'],
    ['text result unchanged', 'tool_result', { tool: 'read', result: 'line 1\n<b>raw</b>' }, 'tool-result',
      '← read: line 1\n<b>raw</b>', 'line 1\n<b>raw</b>'],
    ['object result as compact JSON', 'tool_result', { tool: 'ls', result: { files: ['a', 'b'] } }, 'tool-result',
      '← ls: {"files":["a","b"]}', '{"files":["a","b"]}'],
    ['null result as null', 'tool_result', { tool: 'rm', result: null }, 'tool-result', '← rm: null', 'null'],
    ['80 units without ellipsis', 'tool_result', { tool: 't', result: 'y'.repeat(80) }, 'tool-result',
      '← t: ' + 'y'.repeat(80), 'y'.repeat(80)],
    ['81 units cut to 80 and …', 'tool_result', { tool: 't', result: long81 }, 'tool-result',
      '← t: ' + 'x'.repeat(80) + '…', long81],
  ];

  test('summary, body and expanding', async () => {
    const c = await openChat(harness);
    for (const [name, method, params, kind, summary, body] of cases) {
      await c.notify(method, params);
      const row = await c.page.$eval('#chat-messages > .tool-row:last-child', (r) => ({
        className: r.className,
        summary: r.querySelector('.tool-header span:not(.arrow)').textContent,
        arrow: r.querySelector('.tool-header .arrow').textContent,
        body: r.querySelector('.tool-body').textContent,
        bodyShown: getComputedStyle(r.querySelector('.tool-body')).display !== 'none',
      }));
      assert.deepEqual(row, { className: 'tool-row ' + kind, summary, arrow: '▶', body, bodyShown: false }, name);
    }
    // The markup in a result is text, not elements.
    assert.equal(await c.page.$$eval('.tool-row b', (els) => els.length), 0);

    const last = '#chat-messages > .tool-row:last-child';
    await c.page.click(`${last} .tool-header`);
    assert.equal(await c.page.$eval(`${last} .tool-body`, (b) => getComputedStyle(b).display), 'block');
    assert.equal(await c.page.$eval(`${last} .arrow`, (a) => a.classList.contains('expanded')), true);
    await c.page.click(`${last} .tool-header`);
    assert.equal(await c.page.$eval(`${last} .tool-body`, (b) => getComputedStyle(b).display), 'none');
    await c.close();
  });

  test('tool_use without args changes the status but adds no row', async () => {
    const c = await openChat(harness);
    await c.notify('tool_use', { tool: 'x' });
    await c.notify('tool_result', { tool: 'x' });
    assert.equal(await c.page.$$eval('.tool-row', (els) => els.length), 0);
    assert.deepEqual(await c.status(), { text: 'Running tool...', className: 'chat-status thinking' });
    await c.notify('activity', { action: 'Reading files' });
    assert.deepEqual(await c.status(), { text: 'Reading files', className: 'chat-status thinking' });
    await c.notify('activity', { action: '' });
    assert.equal((await c.status()).text, 'Working...');
    await c.close();
  });
});

describe('stopping and re-entry', () => {
  test('Escape with nothing running sends chat.stop and shows Stopped only on the answer', async () => {
    const c = await openChat(harness, { engine: { 'chat.stop': HANG } });
    await c.page.press('#chat-input', 'Escape');
    const stop = await c.waitForRequest('chat.stop');
    assert.deepEqual(stop.params, {});
    await settle(c);
    assert.equal((await c.status()).text, 'Ready');
    await c.respond(stop, { status: 'stopped' });
    await settle(c);
    assert.deepEqual(await c.status(), { text: 'Stopped', className: 'chat-status error' });
    await c.close();
  });

  test('a failed stop leaves the running turn as it was', async () => {
    const c = await openChat(harness, { engine: { 'chat.send': {}, 'chat.stop': new EngineError('busy') } });
    await c.sendText('work');
    await c.waitForRequest('chat.send');
    await c.page.click('#chat-stop-btn');
    await c.waitForRequest('chat.stop');
    await settle(c);
    assert.deepEqual(await c.status(), { text: 'Thinking', className: 'chat-status thinking' });
    assert.equal(await c.stopShown(), true);
    assert.equal(await c.typing(), 1);
    await c.close();
  });

  test('a turn left streaming is drawn into the next project and its done hides the stop button', async () => {
    const c = await openChat(harness, { engine: { 'chat.send': {} } });
    await c.sendText('long job');
    await c.waitForRequest('chat.send');
    await c.notify('stream_token', { token: 'old part' });
    await c.page.click('#chat-back-btn');
    assert.equal(await c.page.$eval('#view-projects', (v) => v.classList.contains('active')), true);

    await c.enter('second');
    await c.waitForRequest('chat.history', 2);
    assert.deepEqual(c.requestsTo('chat.history')[1].params, { project: 'second' });
    assert.equal(await c.page.$eval('#chat-project-name', (e) => e.textContent), 'second');
    assert.deepEqual(await c.status(), { text: 'Ready', className: 'chat-status' });
    assert.equal(await c.stopShown(), true);
    assert.equal(await c.page.$eval('#chat-tokens', (e) => e.textContent), '0 tokens');

    await c.notify('stream_token', { token: 'rest' });
    await c.notify('done');
    // Each listener stands once however often the chat was entered.
    assert.deepEqual(await c.list(), [
      ['message system', '─── Project: second ───'],
      ['message ai', 'rest'],
    ]);
    assert.equal(await c.stopShown(), false);
    await c.close();
  });

  test("a failed send of an earlier entry leaves the next conversation's turn running", async () => {
    const c = await openChat(harness, { engine: { 'chat.send': HANG } });
    await c.sendText('first');
    const early = await c.waitForRequest('chat.send');
    await c.enter('second');
    await c.waitForRequest('chat.history', 2);
    await c.sendText('again');
    await c.waitForRequest('chat.send', 2);
    await c.host.emit('sidecar-event', { jsonrpc: '2.0', id: early.id, error: { message: 'gone' } });
    await settle(c);
    assert.deepEqual(await c.status(), { text: 'Thinking', className: 'chat-status thinking' });
    assert.equal(await c.stopShown(), true);
    assert.equal(await c.typing(), 1);
    assert.deepEqual((await c.list()).filter(([cls]) => cls === 'message error'), []);
    // Sending stays blocked while that turn runs.
    await c.sendText('third');
    await settle(c);
    assert.equal(c.requestsTo('chat.send').length, 2);
    await c.close();
  });
});

describe('another view shown', () => {
  test('once the chat was left for Mirl, a Mirl turn is drawn into Mirl alone', async () => {
    const c = await openChat(harness, { engine: { 'chat.send': {}, 'mirl.history': { history: [] }, 'mirl.send': {} } });
    await c.sendText('earlier');
    await c.waitForRequest('chat.send');
    await c.notify('stream_token', { token: 'chat reply' });
    await nextFrame(c);
    const chat = () =>
      c.page.evaluate(() => ({
        html: document.getElementById('chat-messages').innerHTML,
        status: document.getElementById('chat-status').className + ':' + document.getElementById('chat-status').textContent,
        tokens: document.getElementById('chat-tokens').textContent,
        stop: document.getElementById('chat-stop-btn').className,
      }));
    const before = await chat();

    await c.page.evaluate(async () => {
      const [{ initMirl }, { showView }] = await Promise.all([import('/js/views/mirl.js'), import('/js/app.js')]);
      initMirl();
      showView('mirl');
    });
    await c.waitForRequest('mirl.history');
    await c.page.fill('#mirl-input', 'question');
    await c.page.press('#mirl-input', 'Enter');
    await c.waitForRequest('mirl.send');
    for (const [method, params] of [
      ['activity', { action: 'Reading' }],
      ['stream_token', { token: 'mirl **reply**' }],
      ['tool_use', { tool: 'read_file', args: { path: 'a' } }],
      ['tool_result', { tool: 'read_file', result: 'text' }],
      ['tokens', { input: 5, output: 7 }],
      ['message', { role: 'assistant', text: 'mirl **reply**' }],
      ['message', { role: 'system', text: 'a remark' }],
      ['error', { message: 'overloaded' }],
      ['done', {}],
    ]) {
      await c.notify(method, params);
    }
    await settle(c);
    await nextFrame(c, 2);

    assert.deepEqual(await chat(), before);
    assert.deepEqual(await c.texts('#mirl-messages > *'), ['question', '◎mirl reply', '◆read_file{"path":"a"}', 'overloaded']);
    assert.equal(await c.page.$eval('#mirl-tokens', (e) => e.textContent), '12 tokens');
    await c.close();
  });
});

describe('approval dialog', () => {
  // Opens a dialog and waits until it takes keys (a fresh dialog ignores them for 500 ms).
  const openDialog = async (c, params) => {
    await c.notify('confirm', params);
    await c.page.waitForSelector('.confirm-overlay');
    await c.page.waitForTimeout(600);
  };

  test('Enter answers the focused button, no key answers a dialog in its first 500 ms, the buttons do', async () => {
    const c = await openChat(harness, { clock: true });
    const answers = () => c.requestsTo('confirm_response').map((r) => r.params);
    const showFresh = async (params) => {
      await c.notify('confirm', params);
      await c.page.waitForSelector('.confirm-overlay');
    };

    await showFresh({ id: 1, tool: 'shell', args: {} });
    // Enter typed a moment too late in the chat, then the focused button's own keys.
    await c.page.keyboard.press('Enter');
    await c.page.keyboard.press(' ');
    await c.clock.runFor(499);
    await c.page.keyboard.press('Enter');
    await settle(c);
    assert.deepEqual(answers(), []);
    assert.equal(await c.page.$$eval('.confirm-overlay', (els) => els.length), 1);
    await c.clock.runFor(1);
    await c.page.focus('.confirm-btn.deny');
    await c.page.keyboard.press('Enter');
    await c.waitForRequest('confirm_response');
    assert.deepEqual(answers(), [{ id: 1, approved: false }]);

    await showFresh({ id: 2, tool: 'shell', args: {} });
    await c.page.click('.confirm-btn.approve');
    await c.waitForRequest('confirm_response', 2);
    await showFresh({ id: 3, tool: 'shell', args: {} });
    await c.page.click('.confirm-btn.deny');
    await c.waitForRequest('confirm_response', 3);
    assert.deepEqual(answers().slice(1), [{ id: 2, approved: true }, { id: 3, approved: false }]);
    await c.close();
  });

  test('shows the action, focuses Approve and answers Enter once with the same numeric id', async () => {
    const c = await openChat(harness);
    await openDialog(c, { id: 7, tool: '<b>shell</b>', args: { cmd: 'rm -rf build' } });
    const dialog = await c.page.$eval('.confirm-overlay', (o) => ({
      parent: o.parentElement.tagName,
      title: o.querySelector('.confirm-title').textContent,
      body: o.querySelector('.confirm-body').textContent,
      strong: o.querySelector('.confirm-body strong').textContent,
      detail: o.querySelector('.confirm-detail').textContent,
      buttons: [...o.querySelectorAll('.confirm-buttons button')].map((b) => b.className + ':' + b.textContent),
      focused: document.activeElement.className,
    }));
    assert.deepEqual(dialog, {
      parent: 'BODY',
      title: '⚠ Action needs your approval',
      body: 'Tamber wants to run: <b>shell</b>',
      strong: '<b>shell</b>',
      detail: '{\n  "cmd": "rm -rf build"\n}',
      buttons: ['confirm-btn deny:Deny', 'confirm-btn approve:Approve'],
      focused: 'confirm-btn approve',
    });

    // The backdrop does not close it.
    await c.page.mouse.click(5, 5);
    await settle(c);
    assert.equal(await c.page.$$eval('.confirm-overlay', (els) => els.length), 1);
    await c.page.focus('.confirm-btn.approve');

    await c.page.keyboard.press('Enter');
    await c.waitForRequest('confirm_response');
    await c.page.keyboard.press('Enter');
    await c.page.keyboard.press('Escape');
    await settle(c);
    assert.deepEqual(c.requestsTo('confirm_response').map((r) => r.params), [{ id: 7, approved: true }]);
    assert.equal(await c.page.$$eval('.confirm-overlay', (els) => els.length), 0);
    await c.close();
  });

  test('answered with the mouse, later keys send no second answer', async () => {
    const c = await openChat(harness);
    await openDialog(c, { id: 'c-1', tool: 'deploy', args: [] });
    await c.page.click('.confirm-btn.deny');
    await c.page.focus('#chat-input');
    await c.page.keyboard.press('Enter');
    await c.page.keyboard.press('Escape');
    await c.waitForRequest('chat.stop');
    await settle(c);
    assert.deepEqual(c.requestsTo('confirm_response').map((r) => r.params), [{ id: 'c-1', approved: false }]);
    await c.close();
  });

  test('stacked dialogs: each key answers only the one on top, which then hands on the focus', async () => {
    const c = await openChat(harness);
    await c.showView('projects');
    await openDialog(c, { id: 'a', tool: 'first', args: {} });
    await openDialog(c, { id: 'b', tool: 'second', args: {} });
    await c.page.keyboard.press('Escape');
    await c.waitForRequest('confirm_response');
    assert.equal(await c.page.evaluate(() => document.activeElement.closest('.confirm-overlay').querySelector('strong').textContent), 'first');
    await c.page.waitForTimeout(600);
    await c.page.keyboard.press('Enter');
    await c.waitForRequest('confirm_response', 2);
    await settle(c);
    assert.deepEqual(c.requestsTo('confirm_response').map((r) => r.params), [
      { id: 'b', approved: false },
      { id: 'a', approved: true },
    ]);
    assert.equal(await c.page.$$eval('.confirm-overlay', (els) => els.length), 0);
    await c.close();
  });

  // Two stacked dialogs, 'a' below and 'b' on top, each past its first 500 ms.
  const stackTwo = async () => {
    const c = await openChat(harness, { clock: true });
    await c.showView('projects');
    for (const id of ['a', 'b']) {
      await c.notify('confirm', { id, tool: id, args: {} });
      await c.page.waitForFunction((n) => document.querySelectorAll('.confirm-overlay').length === n, id === 'a' ? 1 : 2);
      await c.clock.runFor(600);
    }
    return c;
  };
  // Which dialog ('a' or 'b') and button has the focus.
  const focusIn = (c) => c.page.evaluate(() => {
    const a = document.activeElement;
    const o = a.closest('.confirm-overlay');
    return o ? o.querySelector('strong').textContent + ' ' + a.className.replace('confirm-btn ', '') : a.tagName;
  });
  const keyCases = [
    {
      name: 'a second Enter just after the first does not answer the dialog revealed beneath',
      async keys(c) {
        await c.page.keyboard.press('Enter');
        await c.waitForRequest('confirm_response');
        await c.clock.runFor(80);
        await c.page.keyboard.press('Enter');
      },
      answers: [{ id: 'b', approved: true }],
    },
    {
      name: 'the revealed dialog takes keys once it has been on top for the pause',
      async keys(c) {
        await c.page.keyboard.press('Escape');
        await c.waitForRequest('confirm_response');
        await c.clock.runFor(500);
        await c.page.keyboard.press('Enter');
        await c.waitForRequest('confirm_response', 2);
      },
      answers: [{ id: 'b', approved: false }, { id: 'a', approved: true }],
    },
    {
      name: 'Enter after a click on the backdrop answers nothing',
      async keys(c) {
        await c.page.mouse.click(5, 5);
        await c.page.keyboard.press('Enter');
      },
      answers: [],
    },
    {
      name: 'after a click on the backdrop, Tab goes into the top dialog, to Deny',
      async keys(c) {
        await c.page.mouse.click(5, 5);
        await c.page.keyboard.press('Tab');
        assert.equal(await focusIn(c), 'b deny');
        await c.page.keyboard.press('Enter');
      },
      answers: [{ id: 'b', approved: false }],
    },
    {
      name: 'Tab and Shift+Tab go round the top dialog\'s buttons and never leave it',
      async keys(c) {
        const path = [];
        for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
          await c.page.keyboard.press(key);
          path.push(await focusIn(c));
        }
        assert.deepEqual(path, ['b deny', 'b approve', 'b deny', 'b approve', 'b deny', 'b approve']);
        await c.page.keyboard.press('Shift+Tab');
        await c.page.keyboard.press('Enter');
      },
      answers: [{ id: 'b', approved: false }],
    },
    {
      name: 'Enter and Space on the lower dialog\'s Deny answer neither dialog',
      async keys(c) {
        await c.page.evaluate(() => document.querySelector('.confirm-overlay .confirm-btn.deny').focus());
        await c.page.keyboard.press('Enter');
        await c.page.keyboard.press(' ');
      },
      answers: [],
    },
  ];
  for (const { name, keys, answers } of keyCases) {
    test(`stacked dialogs: ${name}`, async () => {
      const c = await stackTwo();
      await keys(c);
      await settle(c);
      assert.deepEqual(c.requestsTo('confirm_response').map((r) => r.params), answers);
      await c.close();
    });
  }

  test('invisible format characters are shown and each argument is isolated', async () => {
    const c = await openChat(harness);
    const cmd = 'rm -rf /home/user/project \u202E ; txt.eton tac';
    await openDialog(c, {
      id: 1,
      tool: 'sh\u2067ell\u200B',
      args: { cmd, '\u05D0\u05D1': '\u05D2\u05D3', z: 'a\u200E\u2066\uFEFF\u00AD\u0085\u2028b' },
    });
    const shown = await c.page.$eval('.confirm-overlay', (o) => {
      const detail = o.querySelector('.confirm-detail');
      // Box of the first character of `text` where it stands in the detail.
      const boxOf = (text) => {
        const walker = document.createTreeWalker(detail, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const at = n.data.indexOf(text);
          if (at < 0) continue;
          const r = document.createRange();
          r.setStart(n, at);
          r.setEnd(n, at + 1);
          return r.getBoundingClientRect();
        }
        return null;
      };
      // Whether `a` is read before `b`, left to right and line by line (long lines wrap).
      const before = (a, b) => {
        const [x, y] = [boxOf(a), boxOf(b)];
        return x.bottom <= y.top || (x.top < y.bottom && x.left < y.left);
      };
      const isolated = [...detail.querySelectorAll('bdi')].map((b) =>
        [b.textContent, getComputedStyle(b).unicodeBidi, getComputedStyle(b).direction]);
      return {
        tool: o.querySelector('strong').textContent,
        detail: detail.textContent,
        // Read left to right, the command keeps its order; the key stays left of its value.
        txtBeforeTac: before('txt', 'tac'),
        keyBeforeValue: before('\u05D0', '\u05D2'),
        isolated,
      };
    });
    assert.equal(shown.tool, 'sh⟨U+2067⟩ell⟨U+200B⟩');
    assert.equal(shown.detail, JSON.stringify({
      cmd: 'rm -rf /home/user/project ⟨U+202E⟩ ; txt.eton tac',
      '\u05D0\u05D1': '\u05D2\u05D3',
      z: 'a⟨U+200E⟩⟨U+2066⟩⟨U+FEFF⟩⟨U+00AD⟩⟨U+0085⟩⟨U+2028⟩b',
    }, null, 2));
    assert.equal(shown.txtBeforeTac, true);
    assert.equal(shown.keyBeforeValue, true);
    assert.equal(shown.isolated.length, 6);
    for (const [, bidi, dir] of shown.isolated) assert.deepEqual([bidi, dir], ['isolate', 'ltr']);
    await c.page.click('.confirm-btn.deny');
    await c.waitForRequest('confirm_response');
    assert.deepEqual(c.requestsTo('confirm_response')[0].params, { id: 1, approved: false });
    await c.close();
  });

  test('Escape over the chat stops the agent first, then denies', async () => {
    const c = await openChat(harness);
    await openDialog(c, { id: 3, tool: 'spend', args: { usd: 5 } });
    await c.page.keyboard.press('Escape');
    await c.waitForRequest('confirm_response');
    const order = c.requests.map((r) => r.method).filter((m) => m === 'chat.stop' || m === 'confirm_response');
    assert.deepEqual(order, ['chat.stop', 'confirm_response']);
    assert.deepEqual(c.requestsTo('confirm_response')[0].params, { id: 3, approved: false });
    await c.close();
  });

  test('a confirm while Mirl is shown opens over it and is answered as usual', async () => {
    const c = await openChat(harness);
    await c.showView('mirl');
    await openDialog(c, { id: 11, tool: 'browse', args: { url: 'https://example.test' } });
    const onTop = await c.page.evaluate(() => {
      const hit = document.elementFromPoint(innerWidth / 2, innerHeight - 20);
      return [document.getElementById('view-mirl').classList.contains('active'), hit.closest('.confirm-overlay') !== null];
    });
    assert.deepEqual(onTop, [true, true]);
    await c.page.click('.confirm-btn.approve');
    await c.waitForRequest('confirm_response');
    assert.deepEqual(c.requestsTo('confirm_response')[0].params, { id: 11, approved: true });
    assert.equal(c.requestsTo('chat.stop').length, 0);
    await c.close();
  });
});

describe('history', () => {
  test('replayed below the project line; block lists and other roles are skipped', async () => {
    const history = [
      { role: 'user', content: 'Make a *plan*' },
      { role: 'assistant', content: '1. **Read**\n2. Write' },
      { role: 'assistant', content: [{ type: 'text', text: 'blocks' }] },
      { role: 'tool', content: 'tool output' },
      { role: 'user', content: '' },
      { role: 'user', content: 'thanks' },
    ];
    const c = await openChat(harness, { project: 'alpha', engine: { 'chat.history': { history } } });
    await settle(c);
    assert.deepEqual((await c.list()).map(([cls, text]) => [cls, text.trim()]), [
      ['message system', '─── Project: alpha ───'],
      ['message user', 'Make a *plan*'],
      ['message ai', 'ReadWrite'],
      ['message user', 'thanks'],
    ]);
    assert.equal(await c.page.$$eval('.message.ai ol li', (els) => els.length), 2);
    await c.close();
  });

  test("an earlier entry's late history is not drawn into the next one", async () => {
    let calls = 0;
    const c = await openChat(harness, {
      engine: { 'chat.history': () => (++calls === 1 ? HANG : { history: [{ role: 'user', content: 'from beta' }] }) },
    });
    const first = c.requestsTo('chat.history')[0];
    await c.enter('beta');
    await c.waitForRequest('chat.history', 2);
    await c.respond(first, { history: [{ role: 'user', content: 'from demo' }] });
    await settle(c);
    assert.deepEqual(await c.list(), [['message system', '─── Project: beta ───'], ['message user', 'from beta']]);
    await c.close();
  });

  test('a failed history shows only the project line', async () => {
    const c = await openChat(harness, { engine: { 'chat.history': new EngineError('no such project') } });
    await settle(c);
    assert.deepEqual(await c.list(), [['message system', '─── Project: demo ───']]);
    await c.close();
  });
});

describe('auto-scroll and the scroll button', () => {
  test('40 px rule, the button and its single creation', async () => {
    const c = await openChat(harness);
    const { page } = c;
    for (let i = 0; i < 30; i++) await c.notify('message', { role: 'system', text: 'line ' + i });
    const geometry = () => page.$eval('#chat-messages', (l) => ({ top: l.scrollTop, rest: l.scrollHeight - l.scrollTop - l.clientHeight }));
    const buttonShown = () => page.$eval('#chat-scroll-btn', (b) => getComputedStyle(b).display);
    assert.ok((await geometry()).rest < 1, 'follows the bottom');
    assert.equal(await buttonShown(), 'none');

    await page.$eval('#chat-messages', (l) => { l.scrollTop = l.scrollHeight - l.clientHeight - 39; });
    await settle(c);
    assert.equal(await buttonShown(), 'none', '39 px up still counts as the bottom');

    await page.$eval('#chat-messages', (l) => { l.scrollTop = l.scrollHeight - l.clientHeight - 40; });
    await settle(c);
    assert.equal(await buttonShown(), 'flex');
    const top = (await geometry()).top;
    await c.notify('stream_token', { token: 'new content' });
    await c.notify('message', { role: 'system', text: 'more' });
    assert.equal((await geometry()).top, top, 'the list stays where the user put it');

    await page.click('#chat-scroll-btn');
    await settle(c);
    assert.ok((await geometry()).rest < 1);
    assert.equal(await buttonShown(), 'none');

    await page.$eval('#chat-messages', (l) => { l.scrollTop = 0; });
    await settle(c);
    assert.equal(await buttonShown(), 'flex');
    await page.$eval('#chat-messages', (l) => { l.scrollTop = l.scrollHeight - l.clientHeight - 10; });
    await settle(c);
    assert.equal(await buttonShown(), 'none');

    await page.$eval('#chat-messages', (l) => { l.scrollTop = 0; });
    await settle(c);
    await c.enter('again');
    assert.deepEqual(await page.$$eval('.chat-scroll-btn', (els) => els.map((b) => [b.parentElement.id, getComputedStyle(b).display])), [['view-chat', 'none']]);
    await c.close();
  });
});

describe('engine failures', () => {
  test('no sidecar: the user bubble, then at once the error line and Error', async () => {
    const c = await openChat(harness, { refuse: true });
    await c.sendText('hello?');
    await c.page.waitForSelector('.message.error');
    assert.deepEqual(await c.list(), [
      ['message system', '─── Project: demo ───'],
      ['message user', 'hello?'],
      ['message error', ENGINE_FAILURE],
    ]);
    assert.deepEqual(await c.status(), { text: 'Error', className: 'chat-status error' });
    assert.equal(await c.stopShown(), false);
    assert.equal(await c.page.inputValue('#chat-input'), '');
    await c.close();
  });

  test('the engine ends mid-turn: the turn ends with a line saying so, and the next send goes out', async () => {
    const c = await openChat(harness, { engine: { 'chat.send': { status: 'started' } } });
    await c.sendText('first');
    await c.waitForRequest('chat.send');
    await c.notify('stream_token', { token: 'half a re' });
    await c.notify('sidecar_exited');
    await settle(c);
    assert.deepEqual((await c.list()).slice(1), [
      ['message user', 'first'],
      ['message ai', 'half a re'],
      ['message error', '⚠ The engine stopped — try restarting the app.'],
    ]);
    assert.deepEqual(await c.status(), { text: 'Error', className: 'chat-status error' });
    assert.equal(await c.stopShown(), false);
    assert.equal(await c.typing(), 0);
    await c.sendText('second');
    await c.waitForRequest('chat.send', 2);
    // With no turn running the notice adds nothing.
    await c.notify('done');
    await c.notify('sidecar_exited');
    await settle(c);
    assert.equal((await c.list()).filter(([cls]) => cls === 'message error').length, 1);
    await c.close();
  });

  test('a reply finished but chat.send never answered: the error line 30 s after the send', async () => {
    const c = await openChat(harness, { clock: true, engine: { 'chat.send': HANG } });
    await c.sendText('do it');
    await c.waitForRequest('chat.send');
    await c.notify('stream_token', { token: 'All done.' });
    await c.notify('done');
    await c.clock.runFor(29000);
    await settle(c);
    assert.equal(await c.page.$$eval('.message.error', (els) => els.length), 0);
    assert.deepEqual(await c.status(), { text: 'Ready', className: 'chat-status' });
    await c.clock.runFor(1100);
    await settle(c);
    assert.deepEqual((await c.list()).slice(1).map(([cls, text]) => [cls, text.trim()]), [
      ['message user', 'do it'],
      ['message ai', 'All done.'],
      ['message error', ENGINE_FAILURE],
    ]);
    assert.deepEqual(await c.status(), { text: 'Error', className: 'chat-status error' });
    await c.close();
  });
});
