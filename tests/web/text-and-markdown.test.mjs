// Text from the user and the engine goes into Tamber and Mirl as text; replies go in as Markdown
// rendered with each view's own options.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness } from './harness/index.mjs';
import { openChat, settle } from './chat-helpers.mjs';
import { openPage } from './home-helpers.mjs';

const harness = useHarness();

// Mirl entered on a page whose engine answers every request of the view.
async function openMirl() {
  const p = await openPage(harness, {
    clock: false,
    engine: { 'mirl.history': { history: [] }, 'mirl.send': { status: 'started' } },
  });
  await p.enterMirl();
  return p;
}

const open = (view, project) => (view === 'mirl' ? openMirl() : openChat(harness, { project }));

describe('user and engine text is inserted as text', () => {
  const P = '<img src=x onerror=window.__pwned=1>';
  // A slash command is cut at its first blank and lower-cased: the same attack without either.
  const S = '<img/src=x/onerror=window.__pwned=2>';
  const ARGS = { cmd: P };

  const CASES = [
    { what: "Tamber's user bubble", act: (c) => c.sendText(P), at: '#chat-messages .message.user', shows: P },
    { what: 'an unknown command', act: (c) => c.sendText('/' + S), at: '#chat-messages .message.system:last-child', shows: '─── Unknown command: /' + S + ' ───' },
    { what: "the project's system line", project: P, act: () => {}, at: '#chat-messages .message.system', shows: '─── Project: ' + P + ' ───' },
    { what: 'a system message', act: (c) => c.notify('message', { role: 'system', text: P }), at: '#chat-messages .message.system:last-child', shows: '─── ' + P + ' ───' },
    { what: 'an error', act: (c) => c.notify('error', { message: P }), at: '#chat-messages .message.error', shows: '⚠ ' + P },
    { what: "a tool row's summary", act: (c) => c.notify('tool_use', { tool: P, args: ARGS }), at: '#chat-messages .tool-header span:last-child', shows: '→ ' + P + ': ' + JSON.stringify(ARGS, null, 2) },
    { what: "a tool row's body", act: (c) => c.notify('tool_result', { tool: 't', result: P }), at: '#chat-messages .tool-body', shows: P },
    { what: "the approval dialog's tool name", act: (c) => c.notify('confirm', { id: 1, tool: P, args: ARGS }), at: '.confirm-overlay .confirm-body strong', shows: P },
    { what: "the approval dialog's arguments", act: (c) => c.notify('confirm', { id: 1, tool: 't', args: ARGS }), at: '.confirm-overlay .confirm-detail', shows: JSON.stringify(ARGS, null, 2), elements: ['BDI', 'BDI'] },
    { what: "Mirl's user bubble", view: 'mirl', act: async (m) => { await m.page.fill('#mirl-input', P); await m.page.press('#mirl-input', 'Enter'); }, at: '#mirl-messages .chat-bubble.user .bubble-content', shows: P },
    { what: "Mirl's error bubble", view: 'mirl', act: (m) => m.notify('error', { message: P }), at: '#mirl-messages .chat-bubble.error .bubble-content', shows: P },
    { what: "Mirl's tool name", view: 'mirl', act: (m) => m.notify('tool_use', { tool: P }), at: '#mirl-messages .tool-row-name', shows: P },
    { what: "Mirl's tool arguments", view: 'mirl', act: (m) => m.notify('tool_use', { tool: 't', args: P }), at: '#mirl-messages .tool-row-args', shows: JSON.stringify(P) },
  ];

  // elements: the only elements the text may stand in (the approval isolates each JSON string).
  for (const { what, view = 'tamber', project = 'demo', act, at, shows, elements = [] } of CASES) {
    test(what, async () => {
      const v = await open(view, project);
      await act(v);
      await v.page.waitForSelector(at, { state: 'attached' });
      await (view === 'mirl' ? v.settle() : settle(v));
      const shown = await v.page.$eval(at, (e) => ({ elements: [...e.querySelectorAll('*')].map((x) => x.tagName), text: e.textContent }));
      assert.deepEqual(shown, { elements, text: shows });
      assert.equal(await v.page.evaluate(() => window.__pwned), undefined);
      await v.close();
    });
  }
});

describe('Markdown options', () => {
  const TABLE = '| a | b |\n|---|---|\n| 1 | 2 |';
  // Tamber turns single line feeds into breaks; Mirl keeps marked's defaults. Both have tables.
  const CASES = [
    ['tamber', 'one\ntwo', 'br', 1],
    ['tamber', TABLE, 'table', 1],
    ['mirl', 'one\ntwo', 'br', 0],
    ['mirl', TABLE, 'table', 1],
  ];
  for (const [view, text, element, count] of CASES) {
    test(`${view}: ${JSON.stringify(text)} gives ${count} ${element}`, async () => {
      const v = await open(view, 'demo');
      await v.notify('message', { role: 'assistant', text });
      const reply = view === 'mirl' ? '.chat-bubble.assistant .bubble-content' : '.message.ai';
      await v.page.waitForSelector(reply);
      assert.ok(await v.page.$eval(reply, (e) => e.children.length > 0), 'rendered as Markdown');
      assert.equal(await v.page.$$eval(reply + ' ' + element, (els) => els.length), count);
      await v.close();
    });
  }
});
