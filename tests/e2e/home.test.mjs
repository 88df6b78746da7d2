// Home, settings and Mirl in the real program: sign-in against the demonstration account service
// (tests/account), the model-key check with its pending launch, a saved key in the engine, and a
// streamed Mirl reply.
//
// The account service's address is fixed when the program is built; this test needs a build
// made with -DORQUEL_API_BASE_URL=https://127.0.0.1:<free port> and is skipped otherwise. The
// service has the set-up certificate and the driver accepts it, so the test runs whether or not
// the build accepts that certificate (tests/e2e/demo.test.mjs checks that).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { DEMO_ACCOUNT, startAccountService } from '../account/service.mjs';
import { PAGE_CONFIG, loopbackAccountBase, useEngineProgram } from './harness/index.mjs';

const USER = DEMO_ACCOUNT.user;

const BASE = loopbackAccountBase();

const script = {
  projects: [{ name: 'Website', description: 'Marketing site' }],
  settings: { global_rules: 'keep it short' },
  mirl_turns: [[
    { notify: 'activity', params: { action: 'Thinking' } },
    { notify: 'stream_token', params: { token: '**Three** ' } },
    { sleep_ms: 50 },
    { notify: 'stream_token', params: { token: 'key points' } },
    { notify: 'tool_use', params: { tool: 'read_file', args: { path: 'report.md' } } },
    { notify: 'tool_result', params: { result: 'ok' } },
    { notify: 'message', params: { role: 'assistant', text: '**Three** key points:\n\n- one\n- two\n- three' } },
    { notify: 'tokens', params: { input: 1200, output: 34 } },
    { notify: 'done', params: {} },
  ]],
};

describe('home, settings and Mirl in the program', { skip: BASE ? false : `the build's account address is not https://127.0.0.1:<port> (${PAGE_CONFIG})` }, () => {
  let service;
  const seen = [];
  const { app, requests } = useEngineProgram(
    `protocol ${JSON.stringify(script)}\n`,
    async () => {
      service = await startAccountService({
        url: BASE.href.replace(/\/$/, ''),
        onRequest: (r) => seen.push(r),
      });
      return { capabilities: { acceptInsecureCerts: true } }; // whether or not the build allows the set-up certificate
    },
    async () => service?.close(),
  );

  test('signing in reaches home with the account\'s name and nine tiles', async () => {
    await app.waitView('view-login');
    await app.type('#login-email', USER.email);
    await app.type('#login-password', DEMO_ACCOUNT.password);
    await app.click('#login-btn');
    await app.waitFor(async () => (await app.activeView()) === 'view-home' || (await app.text('#login-error')) !== '', { what: 'home or a sign-in error', timeout: 15000 });
    assert.equal(await app.text('#login-error'), '', `the account service saw ${JSON.stringify(seen)}`);
    await app.waitView('view-home');
    assert.equal(await app.text('#home-welcome'), `Welcome back, ${USER.firstName}`);
    assert.equal(await app.text('#home-user-name'), USER.firstName);
    assert.equal(await app.execute(() => document.querySelectorAll('#tiles-grid .module-tile').length), 9);
    const login = seen.find((r) => r.method === 'POST' && r.url === '/api/auth/login');
    assert.deepEqual(JSON.parse(login.body), { email: USER.email, password: DEMO_ACCOUNT.password });
    assert.ok(seen.some((r) => r.method === 'GET' && r.url === '/api/auth/me' && /^Bearer \S+$/.test(r.auth)));
  });

  test('Tamber without a key opens the dialog; a key saved later from the gear launches the project list', async () => {
    await app.click('.module-tile[data-module-id="tamber"]');
    await app.waitFor(() => app.execute(() => document.querySelector('.settings-overlay') !== null), { what: 'the settings dialog' });
    await app.click('#settings-close');
    assert.equal(await app.activeView(), 'view-home');
    assert.equal(requests().filter((r) => r.method === 'project.list').length, 0);

    await app.click('#home-settings-btn');
    await app.waitFor(() => requests().filter((r) => r.method === 'settings.get').length >= 2, { what: 'the dialog\'s load' });
    await app.type('#settings-claude-key', 'sk-ant-e2e');
    await app.click('#settings-save');
    await app.waitView('view-projects');
    await app.waitFor(() => app.execute(() => document.querySelectorAll('#projects-grid .project-card').length === 1), { what: 'the project card' });
    await app.waitFor(() => app.execute(() => document.querySelector('.settings-overlay') === null), { what: 'the dialog to close' });

    const set = requests().find((r) => r.method === 'settings.set');
    assert.deepEqual(set.params.settings, {
      ollama_base_url: 'http://localhost:11434', cost_limit: 10, autonomy: 3, active_model: 'claude', api_key: 'sk-ant-e2e',
    });
    // The engine merged the save into what it stored.
    const stored = await app.evaluate("import('/js/bridge.js').then((m) => m.send('settings.get'))");
    assert.equal(stored.settings.api_key, 'sk-ant-e2e');
    assert.equal(stored.settings.global_rules, 'keep it short');
  });

  test('with the key stored, Mirl opens at once and streams a rendered reply', async () => {
    await app.click('#projects-back-btn');
    await app.waitView('view-home');
    await app.click('.module-tile[data-module-id="mirl"]');
    await app.waitView('view-mirl');
    assert.equal(await app.execute(() => document.querySelector('.settings-overlay')), null);
    await app.type('#mirl-input', 'Summarise report.md');
    await app.type('#mirl-input', '\uE007'); // Enter
    await app.waitFor(() => app.execute(() => document.getElementById('mirl-status').textContent === 'Ready' &&
      document.getElementById('mirl-tokens').textContent !== '0 tokens'), { what: 'the turn to end', timeout: 15000 });
    const view = await app.execute(() => ({
      user: [...document.querySelectorAll('#mirl-messages .chat-bubble.user')].map((e) => e.textContent),
      strong: document.querySelector('#mirl-messages .chat-bubble.assistant strong')?.textContent ?? null,
      items: [...document.querySelectorAll('#mirl-messages .chat-bubble.assistant li')].map((e) => e.textContent),
      tools: [...document.querySelectorAll('#mirl-messages .tool-row')].map((e) => [e.className, e.textContent]),
      tokens: document.getElementById('mirl-tokens').textContent,
      idle: !document.getElementById('mirl-input').disabled && document.getElementById('mirl-stop-btn').classList.contains('hidden'),
    }));
    assert.deepEqual(view, {
      user: ['Summarise report.md'],
      strong: 'Three',
      items: ['one', 'two', 'three'],
      tools: [['tool-row done', '◆read_file{"path":"report.md"}']],
      tokens: (await app.execute(() => (1234).toLocaleString())) + ' tokens', // the page's locale groups the digits
      idle: true,
    });
    const sent = requests().find((r) => r.method === 'mirl.send');
    assert.deepEqual(sent.params, { message: 'Summarise report.md' });
  });
});
