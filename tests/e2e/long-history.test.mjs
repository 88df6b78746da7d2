// A long history in the real window: WebKitGTK skips the layout of messages off screen
// (content-visibility), yet the page's find still reaches them, the export holds every one, and
// the list opens at its bottom.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { exportChat } from './harness/chat-export.mjs';
import { useEngineProgram } from './harness/index.mjs';

const TURNS = 40;
const reply = (i) => `Reply ${i}: the **build** of part ${i} reads \`config-${i}.json\`.\n\n` + '- one step\n- another step\n\n'.repeat(30) + `marker-${i}-end`;
const history = [];
for (let i = 0; i < TURNS; i++) history.push({ role: 'user', content: `question-${i}` }, { role: 'assistant', content: reply(i) });
const SCRIPT = { projects: [{ name: 'Long', description: '' }], histories: { Long: history } };

describe('a long history in the real window', () => {
  const { app } = useEngineProgram(`protocol ${JSON.stringify(SCRIPT)}\n`);

  test('opens at the bottom; off-screen messages are found and exported', async () => {
    await app.waitFor(() => app.evaluate('document.getElementById("view-login").classList.contains("active")'), { what: 'the sign-in view' });
    await app.executeAsync((done) => {
      Promise.all([import('./js/views/tamber.js'), import('./js/app.js')]).then(([chat, shell]) => {
        chat.initChat('Long');
        shell.showView('chat');
        done(true);
      });
    });
    await app.waitFor(async () => (await app.evaluate('document.querySelectorAll("#chat-messages > .message").length')) === 2 * TURNS + 1, {
      what: 'the whole history',
      timeout: 60000,
    });
    const atBottom = () => app.evaluate('(() => { const l = document.getElementById("chat-messages"); return l.scrollHeight - l.scrollTop - l.clientHeight < 2; })()');
    await app.waitFor(atBottom, { what: 'the list at its bottom' });
    const page = await app.execute(() => ({
      skips: CSS.supports('content-visibility', 'auto') && getComputedStyle(document.querySelector('#chat-messages > .message.ai')).contentVisibility === 'auto',
      order: [...document.querySelectorAll('#chat-messages > .message.user')].map((e) => e.textContent).join(' '),
    }));
    assert.equal(page.skips, true, 'messages off screen are skipped');
    assert.equal(page.order, history.filter((e) => e.role === 'user').map((e) => e.content).join(' '));

    // The page's find (the engine's find in page) reaches the first reply, far off screen, as it
    // does without the skipping.
    const found = await app.execute(() => {
      const hit = window.find('marker-0-end', false, false, true);
      const anchor = window.getSelection().anchorNode;
      return { hit, in: anchor ? anchor.parentElement.closest('.message').querySelector('p').textContent.slice(0, 8) : null };
    });
    assert.deepEqual(found, { hit: true, in: 'Reply 0:' });

    const { text: file } = await exportChat(app, 'Long');
    // Every turn, whole and in order.
    let at = 0;
    for (let i = 0; i < TURNS; i++) {
      const start = file.indexOf(`[You]\nquestion-${i}\n\n[Tamber]\nReply ${i}: the build of part ${i} reads config-${i}.json.\n`, at);
      assert.ok(start >= at, `turn ${i} exported after turn ${i - 1}`);
      at = file.indexOf(`marker-${i}-end\n`, start);
      assert.ok(at > start, `the end of reply ${i} exported`);
    }
    assert.equal(file.split('\n[Tamber]\n').length - 1, TURNS);
  });
});
