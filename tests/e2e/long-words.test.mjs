// Long unbroken words in the real window (WebKitGTK): a reply's heading, paragraph, link, inline
// code, list, quote, table cell and code block, a user's message, tool rows and an approval for a
// tool with a long name stay inside their bubbles, rows and dialog, in Tamber and in Mirl, and
// neither message list scrolls sideways. The window's pictures are kept in tests/artifacts/.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useEngineProgram } from './harness/index.mjs';
import { LONG, boxFaults, brokenShortWords } from './harness/boxes.mjs';
import { captureWindow } from './harness/pixels.mjs';

const TURN = [
  { notify: 'message', params: { role: 'assistant', text: LONG.reply } },
  { notify: 'tool_use', params: { tool: LONG.tool, args: { path: LONG.argument } } },
  { notify: 'tool_result', params: { tool: LONG.tool, result: LONG.argument } },
];
const SCRIPT = {
  projects: [{ name: 'Words', description: 'long words' }],
  turns: [[
    ...TURN,
    {
      confirm: { id: 7, tool: LONG.approval, args: { command: LONG.argument } },
      approved: [{ notify: 'done', params: {} }],
      denied: [{ notify: 'done', params: {} }],
    },
  ]],
  mirl_turns: [[...TURN, { notify: 'done', params: {} }]],
};

describe('long words in the real window', () => {
  const { app } = useEngineProgram(`protocol ${JSON.stringify(SCRIPT)}\n`);
  const faults = () => app.execute(boxFaults);
  const evaluateTrue = (expression, what) => app.waitFor(() => app.evaluate(expression), { what, timeout: 15000 });

  test('Tamber: reply, user bubble, tool rows and the approval dialog', async () => {
    await evaluateTrue('document.getElementById("view-login").classList.contains("active")', 'the sign-in view');
    await app.executeAsync((done) => {
      Promise.all([import('./js/views/projects.js'), import('./js/app.js')]).then(([projects, shell]) => {
        projects.initProjects();
        shell.showView('projects');
        done(true);
      });
    });
    await evaluateTrue('document.querySelectorAll(".project-card").length === 1', 'the project card');
    await app.click('.project-card');
    await app.waitView('view-chat');
    await app.execute((text) => {
      const input = document.getElementById('chat-input');
      input.value = text;
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    }, LONG.user);

    await evaluateTrue('document.querySelector(".confirm-overlay") !== null', 'the approval dialog');
    await app.execute(() => document.querySelectorAll('#chat-messages .tool-header').forEach((h) => h.click()));
    assert.equal(await app.execute(() => document.querySelector('.confirm-body strong').textContent), LONG.approval);
    await captureWindow(app, 'long-words-approval.png');
    assert.deepEqual(await faults(), []);

    await app.click('.confirm-btn.approve');
    await evaluateTrue('document.getElementById("chat-status").textContent === "Ready"', 'the end of the turn');
    assert.deepEqual(await app.execute(() => [...document.querySelectorAll('#chat-messages > *')].map((e) => e.className)), [
      'message system', 'message user', 'message ai', 'tool-row tool-use', 'tool-row tool-result',
    ]);
    await captureWindow(app, 'long-words-tamber.png');
    assert.deepEqual(await faults(), []);
    assert.deepEqual(await app.execute(brokenShortWords), []);
    // The code keeps its line and scrolls inside its block.
    assert.equal(await app.execute(() => [...document.querySelectorAll('#chat-messages pre')].map((e) => e.scrollWidth > e.clientWidth).join()), 'true');
  });

  test('Mirl: reply, user bubble and tool row', async () => {
    await app.executeAsync((done) => {
      Promise.all([import('./js/views/mirl.js'), import('./js/app.js')]).then(([mirl, shell]) => {
        mirl.initMirl();
        shell.showView('mirl');
        done(true);
      });
    });
    await app.waitView('view-mirl');
    await app.execute((text) => {
      const input = document.getElementById('mirl-input');
      input.value = text;
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    }, LONG.user);
    await evaluateTrue('document.getElementById("mirl-status").textContent === "Ready" && document.querySelector("#mirl-messages .tool-row.done") !== null', 'the end of the turn');
    assert.deepEqual(await app.execute(() => [...document.querySelectorAll('#mirl-messages > *')].map((e) => e.className)), [
      'chat-bubble user', 'chat-bubble assistant', 'tool-row done',
    ]);
    await captureWindow(app, 'long-words-mirl.png');
    assert.deepEqual(await faults(), []);
    assert.deepEqual(await app.execute(brokenShortWords), []);
    assert.equal(await app.execute(() => [...document.querySelectorAll('#mirl-messages pre')].map((e) => e.scrollWidth > e.clientWidth).join()), 'true');
  });
});
