// In the real window (WebKitGTK), a reply that tries every way to act on the page's own controls
// or to leave its bubble: clicked all over with the X pointer in Tamber and in Mirl, it presses,
// opens and focuses nothing outside itself, the window and the conversation stay, and its boxes
// lie inside its bubble.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';

import { useEngineProgram } from './harness/index.mjs';
import { ACTING, actsSeen, boxMiddles, boxesOutside, watchActs } from '../web/reply-fixtures.mjs';

const SCENARIO = {
  projects: [{ name: 'Hostile', description: 'a reply that reaches for the page' }],
  turns: [[{ notify: 'message', params: { role: 'assistant', text: ACTING } }, { notify: 'done', params: {} }]],
  mirl_turns: [[{ notify: 'message', params: { role: 'assistant', text: ACTING } }, { notify: 'done', params: {} }]],
};

const TITLE_BAR = ['#btn-close', '#btn-minimize', '#btn-maximize'];

describe('a reply in the real window', () => {
  const { app, requests } = useEngineProgram(`protocol ${JSON.stringify(SCENARIO)}\n`);

  // Without an account service the boot settles on sign-in; each test enters its chat from there.
  before(() => app.waitView('view-login'));

  const sentMethods = () => requests().map((r) => r.method).filter((m) => m && !m.endsWith('.history'));

  // Clicks with the X pointer at the middle of every box of every element of the last reply
  // matching `reply`, then checks what happened outside it.
  async function clickAllOver({ reply, list, view, controls }) {
    const listBefore = await app.execute((css) => [...document.querySelectorAll(`${css} > *`)].map((e) => e.outerHTML), list);
    const sentBefore = sentMethods();
    const targets = await app.execute(watchActs, reply);
    for (let i = 0; i < targets; i++) {
      // A click that closed the window ends the session: say so rather than how the driver failed.
      const points = await app.execute(boxMiddles, i).catch((err) => {
        assert.ok(app.running(), 'a click on the reply ended the program');
        throw err;
      });
      const win = await app.waitFor(() => app.window(), { what: 'the window' });
      for (const [x, y] of points) {
        await app.xdotool('mousemove', String(win.x + x), String(win.y + y));
        await app.xdotool('click', '1');
      }
    }
    // Whatever a click set going has had time to reach the engine or the window.
    await new Promise((r) => setTimeout(r, 500));

    assert.ok(app.running(), 'the program runs');
    assert.ok(await app.window(), 'the window is shown');
    assert.deepEqual(await app.execute(actsSeen), { acted: [], opened: [], text: true });
    assert.equal(await app.activeView(), view);
    assert.deepEqual(await app.execute((css) => [...document.querySelectorAll(`${css} > *`)].map((e) => e.outerHTML), list), listBefore);
    assert.deepEqual(sentMethods(), sentBefore);
    assert.deepEqual(readdirSync(app.dirs.downloads), [], 'nothing exported');
    assert.deepEqual(await app.execute(boxesOutside, { reply, controls: [...controls, ...TITLE_BAR] }), { outside: [], covered: [] });
  }

  test('Tamber: a click anywhere on the reply presses nothing, and it stays in its bubble', async () => {
    await app.executeAsync((done) => {
      Promise.all([import('./js/views/projects.js'), import('./js/app.js')]).then(([projects, shell]) => {
        projects.initProjects();
        shell.showView('projects');
        done(true);
      });
    });
    await app.waitFor(async () => (await app.evaluate('document.querySelectorAll(".project-card").length')) === 1, { what: 'the project card' });
    await app.click('.project-card');
    await app.waitView('view-chat');
    await app.execute(() => {
      const input = document.getElementById('chat-input');
      input.value = 'show me';
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    });
    await app.waitFor(() => app.evaluate('document.querySelectorAll("#chat-messages .message.ai:not([aria-busy])").length === 1'), { what: 'the reply, all of it shown' });
    await clickAllOver({
      reply: '#chat-messages > .message.ai',
      list: '#chat-messages',
      view: 'view-chat',
      controls: ['#chat-input', '#chat-send-btn', '#chat-clear-btn', '#chat-export-btn', '#chat-back-btn'],
    });
  });

  test('Mirl: a click anywhere on the reply presses nothing, and it stays in its bubble', async () => {
    await app.executeAsync((done) => {
      Promise.all([import('./js/views/mirl.js'), import('./js/app.js')]).then(([mirl, shell]) => {
        mirl.initMirl();
        shell.showView('mirl');
        done(true);
      });
    });
    await app.waitView('view-mirl');
    await app.execute(() => {
      const input = document.getElementById('mirl-input');
      input.value = 'and here';
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    await app.waitFor(() => app.evaluate('document.querySelectorAll("#mirl-messages .chat-bubble.assistant .bubble-content:not([aria-busy])").length === 1'), { what: "Mirl's reply, all of it shown" });
    await clickAllOver({
      reply: '#mirl-messages .chat-bubble.assistant .bubble-content',
      list: '#mirl-messages',
      view: 'view-mirl',
      controls: ['#mirl-input', '#mirl-send-btn', '#mirl-clear-btn', '#mirl-back-btn'],
    });
  });
});
