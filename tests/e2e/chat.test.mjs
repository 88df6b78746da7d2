// The Tamber chat in the real program, with the demonstration engine as its sidecar: opening a project,
// a streamed and rendered reply, a tool row, an approval answered, the token pill, and /export
// saving the conversation into the Downloads folder of the program's home.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { exportChat } from './harness/chat-export.mjs';
import { useEngineProgram } from './harness/index.mjs';

const SCRIPT = {
  projects: [{ name: 'Demo site', description: 'the e2e project' }],
  histories: { 'Demo site': [{ role: 'user', content: 'earlier question' }] },
  turns: [[
    { notify: 'activity', params: { action: 'Planning' } },
    { notify: 'stream_token', params: { token: 'Here is the **plan**:\n\n' } },
    { notify: 'stream_token', params: { token: '- read\n- write' } },
    { notify: 'tool_use', params: { tool: 'write_file', args: { path: 'index.html' } } },
    {
      confirm: { id: 41, tool: 'write_file', args: { path: 'index.html' } },
      approved: [{ notify: 'tool_result', params: { tool: 'write_file', result: 'written' } }],
      denied: [{ notify: 'error', params: { message: 'Denied' } }],
    },
    { notify: 'tokens', params: { input: 10000, output: 2000 } },
    { notify: 'done', params: {} },
  ]],
};

describe('chat in the real program', () => {
  // An English locale, for the digit grouping of the token pill.
  const { app, requests: engineRequests } = useEngineProgram(`protocol ${JSON.stringify(SCRIPT)}\n`, {
    env: { LANG: 'en_US.UTF-8' },
  });

  // A real WebDriver click on the first element matching `css`.
  const click = async (css) => {
    const found = await app.driver.request('POST', `/session/${app.sessionId}/element`, { using: 'css selector', value: css });
    const [id] = Object.values(found);
    await app.clickElement(id);
  };


  test('open, send, stream, tool row, approval, tokens and /export', async () => {
    // No account service here: once the boot has settled on sign-in, enter the project list the
    // way the home view does.
    await app.waitFor(() => app.evaluate('document.getElementById("view-login").classList.contains("active")'), {
      what: 'the sign-in view',
    });
    await app.executeAsync((done) => {
      Promise.all([import('./js/views/projects.js'), import('./js/app.js')]).then(([projects, shell]) => {
        projects.initProjects();
        shell.showView('projects');
        done(true);
      });
    });
    await app.waitFor(async () => (await app.evaluate('document.querySelectorAll(".project-card").length')) === 1, {
      what: 'the project card',
    });
    await click('.project-card');
    await app.waitFor(() => app.evaluate('document.getElementById("view-chat").classList.contains("active")'), {
      what: 'the chat view',
    });
    await app.waitFor(async () => (await app.evaluate('document.querySelectorAll("#chat-messages .message.user").length')) === 1, {
      what: 'the history',
    });
    assert.equal(await app.evaluate('document.getElementById("chat-project-name").textContent'), 'Demo site');

    await app.execute(() => {
      const input = document.getElementById('chat-input');
      input.value = '  Build the site  ';
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    });

    await app.waitFor(() => app.evaluate('document.querySelector(".confirm-overlay") !== null'), { what: 'the approval dialog' });
    const dialog = await app.execute(() => ({
      tool: document.querySelector('.confirm-body strong').textContent,
      detail: document.querySelector('.confirm-detail').textContent,
      focused: document.activeElement.className,
    }));
    assert.deepEqual(dialog, { tool: 'write_file', detail: '{\n  "path": "index.html"\n}', focused: 'confirm-btn approve' });
    await click('.confirm-btn.approve');

    await app.waitFor(async () => (await app.evaluate('document.getElementById("chat-status").textContent')) === 'Ready', { what: 'the end of the turn' });
    const view = await app.execute(() => ({
      list: [...document.querySelectorAll('#chat-messages > *')].map((e) => e.className),
      reply: document.querySelector('.message.ai').innerHTML,
      rows: [...document.querySelectorAll('.tool-row .tool-header')].map((h) => h.textContent),
      tokens: document.getElementById('chat-tokens').textContent,
      stopHidden: document.getElementById('chat-stop-btn').classList.contains('hidden'),
      dialogs: document.querySelectorAll('.confirm-overlay').length,
    }));
    assert.deepEqual(view.list, [
      'message system', 'message user', 'message user', 'message ai', 'tool-row tool-use', 'tool-row tool-result',
    ]);
    assert.match(view.reply, /<strong>plan<\/strong>/);
    assert.match(view.reply, /<li>read<\/li>\s*<li>write<\/li>/);
    assert.deepEqual(view.rows, ['▶→ write_file: {\n  "path": "index.html"\n}', '▶← write_file: written']);
    assert.equal(view.tokens, '12,000 tokens · $0.06');
    assert.equal(view.stopHidden, true);
    assert.equal(view.dialogs, 0);

    // The engine got the send as the chat built it, and the approval with the confirm's own id.
    const requests = engineRequests();
    const send = requests.find((r) => r.method === 'chat.send');
    assert.deepEqual(send.params, { message: 'Build the site', project: 'Demo site', model: 'claude', autonomy: 3 });
    assert.deepEqual(requests.filter((r) => r.method === 'confirm_response').map((r) => r.params), [{ id: 41, approved: true }]);

    const file = await exportChat(app, 'Demo site');

    const lines = file.text.split('\n');
    assert.equal(lines[0], 'Orquel — Tamber Chat Export');
    assert.equal(lines[1], 'Project: Demo site');
    assert.match(lines[2], /^Exported: \S/);
    assert.equal(lines[4], '='.repeat(60));
    assert.ok(file.text.includes('\n[You]\nBuild the site\n\n[Tamber]\nHere is the plan:\n\nread\nwrite\n\n'), file.text);
    assert.ok(!file.text.includes('\r'));
    // The line comes once the host has reported the download's end, which may be after the file
    // is complete on disk.
    const shown = await app.waitFor(async () => {
      const last = await app.execute(() => document.querySelector('#chat-messages > .message:last-child').textContent);
      return last.includes('Export') ? last : null;
    }, { what: 'the line about the export' });
    assert.equal(shown, `─── Exported to ${file.name} ───`);
  });

  // WebKitGTK's own activation of the focused button by Enter must follow the dialog's rules.
  test('a fresh approval dialog takes no key; then Enter on Deny denies', async () => {
    // The dialog reads its age from the page's clock: hold that clock still.
    await app.execute(() => {
      window.__heldNow = performance.now();
      performance.now = () => window.__heldNow;
    });
    await app.execute(() => {
      const input = document.getElementById('chat-input');
      input.value = 'Again';
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    });
    await app.waitFor(() => app.evaluate('document.querySelector(".confirm-overlay") !== null'), { what: 'the approval dialog' });
    const answers = () => engineRequests().filter((r) => r.method === 'confirm_response').map((r) => r.params);

    // Real key strokes through the web view (WebDriver's keys), on the focused Approve.
    await app.type('.confirm-btn.approve', '\uE007');
    await app.type('.confirm-btn.approve', ' ');
    assert.equal(await app.evaluate('document.querySelectorAll(".confirm-overlay").length'), 1);
    assert.deepEqual(answers(), [{ id: 41, approved: true }]);

    await app.execute(() => {
      window.__heldNow += 500;
    });
    await app.type('.confirm-btn.deny', '\uE007');
    await app.waitFor(() => answers().length === 2, { what: 'the second answer' });
    assert.equal(await app.evaluate('document.querySelectorAll(".confirm-overlay").length'), 0);
    assert.deepEqual(answers(), [{ id: 41, approved: true }, { id: 41, approved: false }]);
    await app.waitFor(() => app.evaluate('[...document.querySelectorAll(".message.error")].some((e) => e.textContent === "⚠ Denied")'), {
      what: 'the denied action reported',
    });
  });
});
