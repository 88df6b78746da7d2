// Every view and dialog as the real program draws it under Xvfb: a picture of the X window per
// view, kept in tests/artifacts, and for every visible control and button a look at its pixels —
// its box shows the background its computed style gives and its text is drawn in a colour apart
// from that background. Scrollable areas show the thin dark scrollbar of the shared styles.
//
// Sign-in needs the demonstration account service (tests/account) on loopback; the build must
// point at https://127.0.0.1:<port> (as scripts/test.sh builds), else the test is skipped. The
// set-up certificate serves both that service and the release feed.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { CERT_FILE, DEMO_ACCOUNT, KEY_FILE, startAccountService } from '../account/service.mjs';
import { ENGINE, PAGE_CONFIG, loopbackAccountBase, startFeedServer, useProgram } from './harness/index.mjs';
import { captureWindow, checkControls, checkScrollbars } from './harness/pixels.mjs';

const THUMB = [0x1e, 0x1e, 0x32]; // the scrollbar thumb: the border colour
// Form controls and buttons, and the chats' quick-action chips, which act as buttons.
const CONTROLS = 'button, select, input, textarea, .chat-chip';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const BASE = loopbackAccountBase();

// A long earlier conversation, so the message list scrolls and shows its scrollbar.
const history = [];
for (let i = 1; i <= 14; i++) {
  history.push({ role: 'user', content: `Question ${i}: what does step ${i} of the build do?` });
  history.push({ role: 'assistant', content: `Step ${i} compiles one part and **checks** it.` });
}

const SCRIPT = {
  projects: [
    { name: 'Website', description: 'Marketing site' },
    { name: 'Data pipeline', description: 'Nightly imports' },
  ],
  settings: { api_key: 'sk-ant-visual', cost_limit: 12.5 },
  histories: { Website: history },
  turns: [[
    { notify: 'activity', params: { action: 'Planning' } },
    { notify: 'stream_token', params: { token: 'Here is the **plan**:\n\n' } },
    { notify: 'stream_token', params: { token: '- read the page\n- write `index.html`' } },
    { notify: 'tool_use', params: { tool: 'write_file', args: { path: 'index.html' } } },
    {
      confirm: { id: 7, tool: 'write_file', args: { path: 'index.html', bytes: 2048 } },
      approved: [{ notify: 'tool_result', params: { tool: 'write_file', result: 'written 2048 bytes' } }],
      denied: [{ notify: 'error', params: { message: 'Denied' } }],
    },
    { notify: 'tokens', params: { input: 1200, output: 300 } },
    { notify: 'done', params: {} },
  ]],
  mirl_turns: [[
    { notify: 'stream_token', params: { token: '**Three** key points' } },
    { notify: 'tool_use', params: { tool: 'read_file', args: { path: 'report.md' } } },
    { notify: 'tool_result', params: { result: 'ok' } },
    { notify: 'message', params: { role: 'assistant', text: '**Three** key points:\n\n- one\n- two\n- three' } },
    { notify: 'tokens', params: { input: 900, output: 40 } },
    { notify: 'done', params: {} },
  ]],
};

describe('every view as the real window draws it', { skip: BASE ? false : `the build's account address is not https://127.0.0.1:<port> (${PAGE_CONFIG})` }, () => {
  let service, feed, dir, feedPort;
  // The feed's address, for the banner test.
  const feedUrl = (p) => `https://127.0.0.1:${feedPort}${p}`;
  const routes = () => path.join(dir, 'routes.json');


  // The pointer away from the window, so nothing shows its hover look; then no transition or
  // finite animation still running anywhere in the page.
  async function settle() {
    const win = await app.window();
    await app.xdotool('mousemove', String(win.x + win.width + 20), String(win.y + win.height + 20));
    await app.waitFor(() => app.execute(() =>
      document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().endTime === Infinity)),
    { what: 'transitions to end', timeout: 10000 });
    await sleep(150); // one more frame on screen
  }

  // Takes the window's picture as tests/artifacts/tour-<nn>-<name>.png (numbered in the order a
  // user meets them) and checks every visible control and scrollbar in it.
  let pictures = 0;
  async function look(name) {
    await settle();
    const shot = await captureWindow(app, `tour-${String(++pictures).padStart(2, '0')}-${name}.png`);
    assert.deepEqual([shot.width, shot.height], [1200, 760], 'the window keeps its size');
    const { checked, faults } = await checkControls(app, shot, { selector: CONTROLS });
    assert.ok(checked.length > 0, `${name}: no control was visible`);
    assert.deepEqual(faults, [], `${name}: controls drawn unlike their style`);
    const bars = await checkScrollbars(app, shot, '*', { thumb: THUMB });
    assert.deepEqual(bars.faults, [], `${name}: scrollbars drawn unlike their style`);
    return { shot, checked, scrolled: bars.checked };
  }

  const app = useProgram(
    async () => {
      dir = mkdtempSync(path.join(tmpdir(), 'orquel-visual-e2e-'));
      // The updater offers nothing without a public key; the banner only needs the check to pass.
      execFileSync('minisign', ['-G', '-W', '-p', 'update.pub', '-s', 'update.sec'], { cwd: dir, stdio: 'pipe' });

      service = await startAccountService({
        url: BASE.href.replace(/\/$/, ''),
      });

      // The release feed: empty until the banner's turn comes.
      writeFileSync(routes(), '{}');
      feed = await startFeedServer({ cwd: dir, cert: CERT_FILE, key: KEY_FILE });
      feedPort = feed.port;

      return {
        sidecar: ENGINE,
        capabilities: { acceptInsecureCerts: true },
        env: {
          ORQUEL_ENGINE_SCENARIO: `protocol ${JSON.stringify(SCRIPT)}\n`,
          ORQUEL_TEST_CA_FILE: CERT_FILE,
          ORQUEL_TEST_UPDATE_ENDPOINT: `https://127.0.0.1:${feedPort}/latest.json`,
          ORQUEL_TEST_UPDATE_PUBKEY: readFileSync(path.join(dir, 'update.pub')).toString('base64'),
          LANG: 'en_US.UTF-8',
        },
      };
    },
    async () => {
      await service?.close();
      await feed?.stop();
      if (dir) rmSync(dir, { recursive: true, force: true });
    },
  );

  test('loading and sign-in', async () => {
    // Once the boot has settled on sign-in, the router shows the loading view again for a look.
    await app.waitView('view-login');
    await app.evaluate("import('/js/app.js').then((m) => m.showView('loading'))");
    await look('loading');
    await app.evaluate("import('/js/app.js').then((m) => m.showView('login'))");
    await look('sign-in');

    // Filled in, with a rejected attempt's message.
    await app.type('#login-email', DEMO_ACCOUNT.email);
    await app.type('#login-password', 'wrong');
    await app.click('#login-btn');
    await app.waitFor(async () => (await app.text('#login-error')) !== '', { what: 'the sign-in error' });
    await look('sign-in-error');
  });

  test('home', async () => {
    await app.execute(() => { document.getElementById('login-password').value = ''; });
    await app.type('#login-password', DEMO_ACCOUNT.password);
    await app.click('#login-btn');
    await app.waitView('view-home');
    await app.waitFor(() => app.execute(() => document.querySelectorAll('#tiles-grid .module-tile').length === 9), { what: 'the tiles' });
    await look('home');
  });

  test('the settings dialog, each tab', async () => {
    await app.click('#home-settings-btn');
    try {
      await tour();
    } finally {
      await app.execute(() => document.getElementById('settings-close')?.click());
    }
  });

  // Each tab of the open dialog, then a revealed key and the focused number field.
  async function tour() {
    await app.waitFor(() => app.execute(() => document.getElementById('settings-cost-limit')?.value === '12.5'), { what: 'the stored settings' });
    for (const tab of ['api-keys', 'autonomy', 'appearance', 'advanced']) {
      await app.click(`.settings-tab[data-tab="${tab}"]`);
      const { checked } = await look(`settings-${tab}`);
      const names = checked.map((c) => c.name);
      const want = {
        'api-keys': ['input#settings-claude-key', 'input#settings-gemini-key', 'input#settings-ollama-url', 'input#settings-cost-limit'],
        autonomy: ['select#settings-autonomy'],
        appearance: ['select#settings-default-model'],
        advanced: ['button#settings-reset-btn'],
      }[tab];
      for (const n of [...want, 'button#settings-save', 'button#settings-close']) assert.ok(names.includes(n), `${tab}: ${n} checked (${names})`);
    }
    // A revealed key, and the number field focused (where the toolkit's spin buttons would show).
    await app.click('.settings-tab[data-tab="api-keys"]');
    await app.click('.toggle-show[data-target="settings-claude-key"]');
    await app.click('#settings-cost-limit');
    await look('settings-api-keys-shown');
  }

  test('the project list', async () => {
    await app.click('.module-tile[data-module-id="tamber"]');
    await app.waitView('view-projects');
    await app.waitFor(() => app.execute(() => document.querySelectorAll('#projects-grid .project-card').length === 2), { what: 'the project cards' });
    await look('projects');
  });

  test('the chat: history, a streamed reply, a tool row and the approval dialog', async () => {
    await app.click('.project-card');
    await app.waitView('view-chat');
    await app.waitFor(() => app.execute(() => document.querySelectorAll('#chat-messages .message.ai').length === 14), { what: 'the history' });
    const { scrolled } = await look('chat');
    assert.deepEqual(scrolled, ['#chat-messages'], 'the long conversation scrolls');

    await app.type('#chat-input', 'Build the site');
    await app.click('#chat-send-btn');
    await app.waitFor(() => app.execute(() => document.querySelector('.confirm-overlay') !== null), { what: 'the approval dialog' });
    const { checked } = await look('chat-approval');
    const names = checked.map((c) => c.name);
    assert.ok(names.includes('button.confirm-btn.deny') && names.includes('button.confirm-btn.approve'), names.join(' '));
    assert.ok(!names.includes('select#chat-model-select'), 'the dimmed chat behind the dialog is not checked');

    await app.click('.confirm-btn.approve');
    await app.waitFor(() => app.execute(() => document.getElementById('chat-status').textContent === 'Ready'), { what: 'the end of the turn' });
    await app.execute(() => {
      document.querySelector('.tool-row .tool-header').click(); // one row opened
      const list = document.getElementById('chat-messages');
      list.scrollTop = list.scrollHeight;
    });
    await look('chat-reply');
  });

  test('Mirl with a reply', async () => {
    await app.click('#chat-back-btn');
    await app.waitView('view-projects');
    await app.click('#projects-back-btn');
    await app.waitView('view-home');
    await app.click('.module-tile[data-module-id="mirl"]');
    await app.waitView('view-mirl');
    await look('mirl');
    await app.type('#mirl-input', 'Summarise report.md');
    await app.type('#mirl-input', '\uE007'); // Enter
    await app.waitFor(() => app.execute(() => document.getElementById('mirl-status').textContent === 'Ready' &&
      document.querySelectorAll('#mirl-messages .chat-bubble.assistant li').length === 3), { what: 'the reply', timeout: 15000 });
    await look('mirl-reply');
  });

  test('the update banner', async () => {
    writeFileSync(routes(), JSON.stringify({
      '/latest.json': {
        body: JSON.stringify({
          version: 'v0.3.0',
          notes: 'A newer Orquel',
          pub_date: '2026-12-15T12:00:00Z',
          platforms: { 'linux-x86_64': { url: feedUrl('/orquel-0.3.0'), signature: 'dW50cnVzdGVk' } },
        }),
      },
    }));
    await app.click('#mirl-back-btn');
    await app.waitView('view-home');
    await app.evaluate("import('/js/updater.js').then((m) => m.checkForUpdates())");
    await app.waitFor(() => app.execute(() => document.getElementById('update-banner') !== null), { what: 'the banner' });
    const { checked } = await look('update-banner');
    const names = checked.map((c) => c.name);
    assert.ok(names.includes('button#update-install-btn') && names.includes('button#update-dismiss-btn'), names.join(' '));
  });
});
