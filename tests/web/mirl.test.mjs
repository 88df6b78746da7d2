// The Mirl view in the real page: entry and history, sending, the streamed notifications, Stop,
// Clear, leaving and coming back, and sanitised replies.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { nextFrame, useHarness } from './harness/index.mjs';
import { EngineError, HANG, openPage } from './home-helpers.mjs';

const harness = useHarness();

const WELCOME = ['chat-welcome', '◎MirlDocuments, research & operationsDrop a file path to summarise a documentAsk me to research any topic on the webRequest a drafted report, SOP, or proposal'];

async function mirl({ history = { history: [] }, engine = {}, ...rest } = {}) {
  const p = await openPage(harness, {
    clock: false,
    ...rest,
    engine: { 'mirl.history': history, 'mirl.send': { status: 'started' }, 'mirl.stop': { status: 'stopped' }, 'mirl.clear': { status: 'cleared' }, ...engine },
  });
  p.enter = p.enterMirl;
  p.leave = () => p.evaluate(async () => (await import('/js/app.js')).showView('home'));
  // [className, textContent] of each child of the message list (Markdown adds a final line feed).
  p.list = () => p.page.$$eval('#mirl-messages > *', (els) => els.map((e) => [e.className, e.textContent.trim()]));
  p.idle = () =>
    p.evaluate(() => ({
      input: !document.getElementById('mirl-input').disabled,
      send: !document.getElementById('mirl-send-btn').disabled,
      stop: !document.getElementById('mirl-stop-btn').classList.contains('hidden'),
      status: document.getElementById('mirl-status').textContent,
      tokens: document.getElementById('mirl-tokens').textContent,
    }));
  p.type = async (text) => {
    await p.page.fill('#mirl-input', text);
    await p.page.press('#mirl-input', 'Enter');
    await p.settle();
  };
  // A notification, then the page's next frame, where streamed pieces are shown.
  p.tell = async (method, params) => {
    await p.notify(method, params);
    await p.settle();
    await nextFrame(p);
  };
  await p.enter();
  return p;
}

describe('entry and history', () => {
  test('entry: welcome block, "Ready", "0 tokens", idle; history asked with {}', async () => {
    const p = await mirl();
    assert.deepEqual(await p.list(), [WELCOME]);
    assert.deepEqual(await p.idle(), { input: true, send: true, stop: false, status: 'Ready', tokens: '0 tokens' });
    assert.deepEqual(p.requestsTo('mirl.history')[0].params, {});
    assert.deepEqual(await p.page.$eval('#mirl-model-select', (s) => [s.value, [...s.options].map((o) => o.value)]), ['claude', ['claude', 'gemini']]);
    await p.close();
  });

  test('replay: string contents and block lists; other roles and empty texts skipped', async () => {
    const p = await mirl({
      history: {
        history: [
          { role: 'user', content: 'plain question' },
          { role: 'assistant', content: [{ type: 'text', text: '**bold** ' }, { type: 'tool_use', text: 'hidden' }, { type: 'text', text: 'answer' }] },
          { role: 'user', content: [{ type: 'text', text: 'a' }, { type: 'tool_result', text: 'b' }, { type: 'text' }] },
          { role: 'system', content: 'not shown' },
          { role: 'assistant', content: '' },
          { role: 'assistant', content: { text: 'object' } },
          { role: 'assistant', content: 'string reply' },
        ],
      },
    });
    assert.deepEqual(await p.list(), [
      ['chat-bubble user', 'plain question'],
      ['chat-bubble assistant', '◎bold answer'],
      ['chat-bubble user', 'ab'],
      ['chat-bubble assistant', '◎string reply'],
    ]);
    assert.equal(await p.count('#mirl-messages .bubble-content strong'), 1);
    await p.close();
  });

  const emptyCases = [
    ['zero entries', { history: [] }, [WELCOME]],
    ['no history member', {}, [WELCOME]],
    ['a failed request', new EngineError('no conversation'), [WELCOME]],
    ['entries that all come out empty', { history: [{ role: 'user', content: '' }, { role: 'tool', content: 'x' }, { role: 'assistant', content: [{ type: 'image' }] }] }, []],
  ];
  for (const [what, history, expected] of emptyCases) {
    test(`history of ${what}`, async () => {
      const p = await mirl({ history });
      assert.deepEqual(await p.list(), expected);
      await p.close();
    });
  }
});

describe('sending', () => {
  test('blank input sends nothing and stays as typed', async () => {
    const p = await mirl();
    await p.page.fill('#mirl-input', '  \n \n ');
    await p.page.press('#mirl-input', 'Enter');
    await p.page.click('#mirl-send-btn');
    await p.settle();
    assert.equal(p.requestsTo('mirl.send').length, 0);
    assert.equal(await p.page.$eval('#mirl-input', (e) => e.value), '  \n \n ');
    assert.deepEqual(await p.list(), [WELCOME]);
    await p.close();
  });

  test('Shift+Enter breaks the line inside the sent text; Enter sends the trimmed text and runs the turn', async () => {
    const p = await mirl();
    await p.page.click('#mirl-input');
    await p.page.keyboard.type('  first line');
    await p.page.keyboard.press('Shift+Enter');
    await p.page.keyboard.type('<b>second</b>  ');
    assert.equal(p.requestsTo('mirl.send').length, 0);
    await p.page.keyboard.press('Enter');
    const sent = await p.waitForRequest('mirl.send');
    assert.deepEqual(sent.params, { message: 'first line\n<b>second</b>' });
    await p.settle();
    assert.deepEqual(await p.list(), [['chat-bubble user', 'first line\n<b>second</b>']]);
    assert.equal(await p.count('#mirl-messages b'), 0);
    assert.equal(await p.page.$eval('#mirl-input', (e) => e.value), '');
    assert.deepEqual(await p.idle(), { input: false, send: false, stop: true, status: 'Ready', tokens: '0 tokens' });
    // A second send while the turn runs does nothing.
    await p.evaluate(() => document.getElementById('mirl-send-btn').onclick());
    assert.equal(p.requestsTo('mirl.send').length, 1);
    await p.close();
  });

  const failures = [
    ['no sidecar', { refuse: () => true }, 'Could not reach Mirl: Sidecar is not running'],
    ['an engine error', { engine: { 'mirl.send': new EngineError('model offline') } }, 'Could not reach Mirl: model offline'],
  ];
  for (const [what, options, text] of failures) {
    test(`a failed send (${what}) shows the error and returns to idle`, async () => {
      let refusing = false;
      const p = await mirl({ ...options, refuse: options.refuse ? () => refusing : false });
      refusing = true;
      await p.type('hello');
      assert.deepEqual(await p.list(), [['chat-bubble user', 'hello'], ['chat-bubble error', text]]);
      assert.deepEqual(await p.idle(), { input: true, send: true, stop: false, status: 'Ready', tokens: '0 tokens' });
      await p.close();
    });
  }

  test('the engine ends mid-turn: the turn ends with a line saying so, and the input is free again', async () => {
    const p = await mirl();
    await p.type('hello');
    await p.tell('stream_token', { token: 'half a re' });
    await p.tell('sidecar_exited');
    assert.deepEqual(await p.list(), [
      ['chat-bubble user', 'hello'],
      ['chat-bubble assistant', '◎half a re'],
      ['chat-bubble error', 'The engine stopped. Restart the app to go on with Mirl.'],
    ]);
    assert.deepEqual(await p.idle(), { input: true, send: true, stop: false, status: 'Error', tokens: '0 tokens' });
    await p.type('again');
    assert.equal(p.requestsTo('mirl.send').length, 2);
    await p.close();
  });

  test('a send without an answer fails with the client\'s time-out text after 30 s', async () => {
    const p = await openPage(harness, { engine: { 'mirl.history': { history: [] }, 'mirl.send': HANG } });
    await p.evaluate(async () => {
      (await import('/js/views/mirl.js')).initMirl();
      (await import('/js/app.js')).showView('mirl');
    });
    await p.page.fill('#mirl-input', 'hi');
    await p.page.press('#mirl-input', 'Enter');
    await p.waitForRequest('mirl.send');
    await p.clock.runFor(30000);
    await p.settle();
    assert.deepEqual((await p.page.$$eval('#mirl-messages > .error', (els) => els.map((e) => e.textContent))),
      ['Could not reach Mirl: Request timeout: mirl.send']);
    await p.close();
  });

  test('the input grows with its text up to 200 px in the script (160 px on screen) and shrinks after a send', async () => {
    const p = await mirl();
    const height = () => p.page.$eval('#mirl-input', (e) => [e.style.height, e.getBoundingClientRect().height]);
    const [, empty] = await height();
    await p.page.click('#mirl-input');
    for (let i = 0; i < 3; i++) await p.page.keyboard.press('Shift+Enter');
    const [, three] = await height();
    assert.ok(three > empty, `${three} > ${empty}`);
    for (let i = 0; i < 20; i++) await p.page.keyboard.press('Shift+Enter');
    await p.page.keyboard.type('x');
    assert.deepEqual(await height(), ['200px', 160]);
    await p.page.keyboard.press('Enter');
    await p.waitForRequest('mirl.send');
    assert.equal((await height())[1], empty);
    await p.close();
  });

  test('a chip puts its text into the input and does not send', async () => {
    const p = await mirl();
    await p.page.click('#mirl-chips .chat-chip:nth-child(4)');
    assert.equal(await p.page.$eval('#mirl-input', (e) => e.value), 'What are the key points in: ');
    assert.equal(await p.evaluate(() => document.activeElement.id), 'mirl-input');
    assert.equal(p.requestsTo('mirl.send').length, 0);
    await p.close();
  });
});

describe('notifications', () => {
  test('tokens re-render the whole reply as Markdown; message replaces the text and closes the bubble', async () => {
    const p = await mirl();
    await p.type('q');
    await p.tell('stream_token', { token: '**bo' });
    await p.tell('stream_token', { token: 'ld** and' });
    await p.tell('stream_token', {});
    const bubble = () => p.page.$eval('#mirl-messages .assistant .bubble-content', (e) => [e.dataset.raw, e.innerHTML.trim()]);
    assert.deepEqual(await bubble(), ['**bold** and', '<p><strong>bold</strong> and</p>']);
    await p.tell('message', { role: 'ai', text: 'final *text*' });
    assert.deepEqual(await bubble(), ['final *text*', '<p>final <em>text</em></p>']);
    // The bubble is closed: the next token opens a new one.
    await p.tell('stream_token', { token: 'more' });
    assert.equal(await p.count('#mirl-messages .assistant'), 2);
    await p.close();
  });

  test('a message without text keeps the streamed text and closes the bubble', async () => {
    const p = await mirl();
    await p.type('q');
    await p.tell('stream_token', { token: 'streamed' });
    await p.tell('message', { role: 'assistant' });
    await p.tell('stream_token', { token: 'next' });
    assert.deepEqual((await p.list()).slice(1), [['chat-bubble assistant', '◎streamed'], ['chat-bubble assistant', '◎next']]);
    await p.close();
  });

  test('without an open bubble only an assistant message with text shows, below the welcome block', async () => {
    const p = await mirl();
    for (const role of ['ai', 'system', 'user']) await p.tell('message', { role, text: 'from ' + role });
    await p.tell('message', { role: 'assistant', text: '' });
    await p.tell('message', { role: 'assistant', content: 'content is not read' });
    assert.deepEqual(await p.list(), [WELCOME]);
    await p.tell('message', { role: 'assistant', text: 'hello there' });
    assert.deepEqual(await p.list(), [WELCOME, ['chat-bubble assistant', '◎hello there']]);
    await p.close();
  });

  test('tool rows: one per use, the last running one done per result, arguments cut at 80, only missing ones empty', async () => {
    const p = await mirl();
    const long = 'x'.repeat(100);
    await p.tell('tool_result', {}); // no running row: nothing happens
    await p.tell('tool_use', { tool: 'read_file', args: { path: long } });
    await p.tell('tool_use', { tool: '<web>' });
    await p.tell('tool_result', { result: 'not shown' });
    await p.tell('tool_use', { tool: 'noop', args: null });
    const rows = await p.page.$$eval('#mirl-messages .tool-row', (els) => els.map((e) => [
      e.className, e.querySelector('.tool-row-icon').textContent, e.querySelector('.tool-row-name').textContent, e.querySelector('.tool-row-args').textContent,
    ]));
    assert.deepEqual(rows, [
      ['tool-row running', '◆', 'read_file', JSON.stringify({ path: long }).slice(0, 80)],
      ['tool-row done', '◆', '<web>', ''],
      ['tool-row running', '◆', 'noop', 'null'],
    ]);
    assert.equal(rows[0][3].length, 80);
    assert.equal(await p.text('#mirl-status'), 'Ready');
    await p.close();
  });

  test('activity sets the status; tokens add up in the locale\'s grouping', async () => {
    const p = await mirl();
    await p.tell('activity', { action: 'Reading report.pdf' });
    assert.equal(await p.text('#mirl-status'), 'Reading report.pdf');
    await p.tell('activity', {});
    assert.equal(await p.text('#mirl-status'), 'Working...');
    await p.tell('tokens', { input: 1000, output: 234 });
    await p.tell('tokens', { input: 1000, output: 234 });
    await p.tell('tokens', {});
    assert.equal(await p.text('#mirl-tokens'), '2,468 tokens');
    await p.close();
  });

  test('error in the middle of a stream: bubble, "Error", idle; the next turn streams into a new bubble; done after error reads "Ready"', async () => {
    const p = await mirl();
    await p.type('first');
    await p.tell('stream_token', { token: 'partial' });
    await p.tell('error', {});
    assert.deepEqual(await p.idle(), { input: true, send: true, stop: false, status: 'Error', tokens: '0 tokens' });
    await p.tell('done', {});
    assert.equal(await p.text('#mirl-status'), 'Ready');
    await p.type('second');
    await p.tell('stream_token', { token: 'fresh' });
    await p.tell('error', { message: 'quota <exceeded>' });
    assert.deepEqual(await p.list(), [
      ['chat-bubble user', 'first'],
      ['chat-bubble assistant', '◎partial'],
      ['chat-bubble error', 'An error occurred.'],
      ['chat-bubble user', 'second'],
      ['chat-bubble assistant', '◎fresh'],
      ['chat-bubble error', 'quota <exceeded>'],
    ]);
    await p.close();
  });
});

describe('buttons, leaving and coming back', () => {
  test('Stop only asks: the turn runs until done', async () => {
    const p = await mirl();
    await p.type('q');
    await p.page.click('#mirl-stop-btn');
    await p.waitForRequest('mirl.stop');
    await p.settle();
    assert.equal((await p.idle()).stop, true);
    await p.tell('done', {});
    assert.deepEqual(await p.idle(), { input: true, send: true, stop: false, status: 'Ready', tokens: '0 tokens' });
    await p.close();
  });

  test('Clear during a turn: welcome block, tokens reset, the turn still running, the open reply no longer shown', async () => {
    const p = await mirl({ engine: { 'mirl.clear': new EngineError('clear failed') } });
    await p.type('q');
    await p.tell('stream_token', { token: 'lost' });
    await p.tell('tokens', { input: 5, output: 5 });
    await p.tell('activity', { action: 'Searching' });
    await p.page.click('#mirl-clear-btn');
    await p.waitForRequest('mirl.clear');
    await p.settle();
    assert.deepEqual(await p.list(), [WELCOME]);
    assert.deepEqual(await p.idle(), { input: false, send: false, stop: true, status: 'Searching', tokens: '0 tokens' });
    await p.tell('stream_token', { token: ' more' });
    assert.deepEqual(await p.list(), [WELCOME]);
    await p.close();
  });

  test('Clear before the first token: the reply shows below the welcome block', async () => {
    const p = await mirl();
    await p.type('q');
    await p.page.click('#mirl-clear-btn');
    await p.waitForRequest('mirl.clear');
    await p.settle();
    await p.tell('stream_token', { token: 'reply' });
    assert.deepEqual(await p.list(), [WELCOME, ['chat-bubble assistant', '◎reply']]);
    await p.close();
  });

  test('leaving removes exactly its listeners; entering after the turn ended shows an idle view', async () => {
    const p = await mirl();
    await p.evaluate(async () => {
      const { on } = await import('/js/bridge.js');
      window.__others = 0;
      on('done', () => window.__others++);
    });
    await p.type('q');
    await p.tell('tokens', { input: 3, output: 4 });
    await p.leave();
    const left = await p.list();
    await p.tell('stream_token', { token: 'while away' });
    await p.tell('done', {});
    assert.deepEqual(await p.list(), left);
    assert.equal(await p.evaluate(() => window.__others), 1);

    p.answers['mirl.history'] = { history: [{ role: 'user', content: 'q' }, { role: 'assistant', content: 'while away' }] };
    await p.enter();
    assert.deepEqual(await p.idle(), { input: true, send: true, stop: false, status: 'Ready', tokens: '0 tokens' });
    assert.deepEqual(await p.list(), [['chat-bubble user', 'q'], ['chat-bubble assistant', '◎while away']]);
    // Entering once more without leaving never doubles the listeners.
    await p.enter();
    await p.enter();
    await p.tell('tokens', { input: 1, output: 0 });
    assert.equal(await p.text('#mirl-tokens'), '1 tokens');
    await p.close();
  });

  const TURN_ENDS = [
    ['done', (p) => p.tell('done', {})],
    ['an error', (p) => p.tell('error', { message: 'overloaded' })],
    ['a failed send', async (p) => { p.respondError(await p.waitForRequest('mirl.send'), 'gone'); await p.settle(); }],
  ];
  for (const [what, end] of TURN_ENDS) {
    test(`the input takes the focus when a turn ends with ${what}`, async () => {
      const p = await mirl({ engine: { 'mirl.send': HANG } });
      await p.type('q');
      await p.evaluate(() => document.activeElement.blur());
      assert.notEqual(await p.evaluate(() => document.activeElement.id), 'mirl-input');
      await end(p);
      assert.equal(await p.evaluate(() => document.activeElement.id), 'mirl-input');
      await p.close();
    });
  }

  // An answer to a request of an earlier entry arrives after the view was entered again.
  const LATE_ANSWERS = [
    ['the history', 'mirl.history', async () => {}, (p, r) => p.respond(r, { history: [{ role: 'user', content: 'old' }] })],
    ['a failed send', 'mirl.send', (p) => p.type('q'), (p, r) => p.respondError(r, 'gone')],
    ['a clear', 'mirl.clear', (p) => p.page.click('#mirl-clear-btn'), (p, r) => p.respond(r, { status: 'cleared' })],
  ];
  for (const [what, method, ask, answer] of LATE_ANSWERS) {
    test(`${what} asked before leaving changes nothing after coming back`, async () => {
      let first = true;
      const hangFirst = () => {
        const hang = first;
        first = false;
        return hang ? HANG : { status: 'ok' };
      };
      const p = await mirl({
        history: () => (method === 'mirl.history' && hangFirst() === HANG ? HANG : { history: [{ role: 'user', content: 'now' }] }),
        engine: method === 'mirl.history' ? {} : { [method]: hangFirst },
      });
      await ask(p);
      const request = await p.waitForRequest(method);
      await p.leave();
      await p.enter();
      await p.tell('tokens', { input: 2, output: 3 });
      const before = { list: await p.list(), idle: await p.idle() };
      assert.deepEqual(before.list, [['chat-bubble user', 'now']]);
      answer(p, request);
      await p.settle();
      assert.deepEqual({ list: await p.list(), idle: await p.idle() }, before);
      await p.close();
    });
  }

  test('the back button goes home', async () => {
    const p = await mirl();
    await p.page.click('#mirl-back-btn');
    assert.equal(await p.activeView(), 'view-home');
    await p.close();
  });
});

describe('sanitising', () => {
  const PAYLOADS = [
    '<img src=x onerror="window.__pwned=1">',
    '<script>window.__pwned=2</script>',
    '[link](javascript:window.__pwned=3)',
    '<a href="javascript:window.__pwned=4">a</a> <svg onload="window.__pwned=5"></svg>',
    '<div id="mirl-input" class="chat-bubble" style="position:fixed">fake</div>',
    '<iframe srcdoc="<script>parent.__pwned=6</script>"></iframe>',
  ].join('\n\n');

  const unsafe = (p) =>
    p.page.$$eval('#mirl-messages .bubble-content *', (els) => els.filter((e) =>
      e.tagName === 'SCRIPT' || e.tagName === 'IFRAME' || e.id || e.getAttribute('class') || e.getAttribute('style') ||
      [...e.attributes].some((a) => a.name.startsWith('on') || /^\s*javascript:/i.test(a.value))).map((e) => e.outerHTML));

  test('streamed and replayed replies never execute and keep no handlers, script addresses, ids or styles', async () => {
    const p = await mirl({ history: { history: [{ role: 'assistant', content: PAYLOADS }] } });
    await p.type('q');
    for (const token of PAYLOADS.match(/.{1,7}/gs)) await p.notify('stream_token', { token });
    await p.settle();
    await p.tell('message', { role: 'assistant', text: PAYLOADS });
    for (const link of await p.page.$$('#mirl-messages a')) await link.click();
    await p.settle();
    assert.equal(await p.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(await unsafe(p), []);
    assert.equal(await p.count('#mirl-input'), 1);
    assert.equal(await p.count('#mirl-messages .assistant'), 2);
    // The page was not replaced by a link.
    assert.equal(await p.activeView(), 'view-mirl');
    await p.close();
  });

  test('an outside web link opens in the system browser', async () => {
    const p = await mirl({ history: { history: [{ role: 'assistant', content: '[site](https://example.org/page)' }] } });
    p.host.handle('open_external', () => null);
    await p.page.click('#mirl-messages a');
    const call = await p.host.waitForCall('open_external');
    assert.deepEqual(call.args, { url: 'https://example.org/page' });
    assert.equal(await p.activeView(), 'view-mirl');
    await p.close();
  });

  for (const library of ['marked', 'DOMPurify']) {
    test(`without ${library} the reply is escaped text with line breaks`, async () => {
      const p = await mirl();
      await p.evaluate((name) => { window[name] = undefined; }, library);
      await p.tell('message', { role: 'assistant', text: 'a <b>b</b>\nc <img src=x onerror="window.__pwned=1">' });
      assert.equal(await p.page.$eval('#mirl-messages .assistant .bubble-content', (e) => e.innerHTML),
        'a &lt;b&gt;b&lt;/b&gt;<br>c &lt;img src=x onerror="window.__pwned=1"&gt;');
      assert.equal(await p.evaluate(() => window.__pwned), undefined);
      await p.close();
    });
  }
});
