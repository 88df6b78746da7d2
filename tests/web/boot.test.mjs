// The boot, the view router and the version text, on the real page with a scripted host and a
// scripted account service.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { keyringDouble, useHarness, until } from './harness/index.mjs';

const SESSION = 'orquel_session';

const harness = useHarness();

// Records every text of the status line and every change of the active view, from before the
// boot runs.
async function recordBoot(page) {
  await page.addInitScript(() => {
    window.__bootLog = [];
    let lastStatus = null;
    let lastView = null;
    const look = () => {
      const status = document.getElementById('loading-status');
      const active = document.querySelector('.view.active');
      // The parser can insert the status element before its text, so an empty text is a
      // half-parsed element rather than a status the boot wrote.
      if (status && status.textContent && status.textContent !== lastStatus) {
        lastStatus = status.textContent;
        window.__bootLog.push(['status', lastStatus]);
      }
      const view = active ? active.id : null;
      if (view !== lastView) {
        lastView = view;
        window.__bootLog.push(['view', view]);
      }
    };
    new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

const activeView = (h) => h.page.evaluate(() => document.querySelector('.view.active')?.id ?? null);
const statusText = (h) => h.page.evaluate(() => document.getElementById('loading-status').textContent);
const bootLog = (h) => h.page.evaluate(() => window.__bootLog);
const statuses = (log) => log.filter(([k]) => k === 'status').map(([, v]) => v);

const stored = (token, user) => JSON.stringify({ token, user });

describe('boot', () => {
  test('nothing stored: "Checking session...", "Ready", sign-in after 300 ms', async () => {
    const store = keyringDouble();
    const h = await harness.open({ clock: true, commands: store.commands, beforeLoad: recordBoot });
    await until(async () => (await statusText(h)) === 'Ready', '"Ready"');
    assert.equal(await activeView(h), 'view-loading');
    assert.equal(await h.page.textContent('#loading-version'), 'Alpha 2.0.2');
    await h.clock.runFor(299);
    assert.equal(await activeView(h), 'view-loading');
    await h.clock.runFor(1);
    await until(async () => (await activeView(h)) === 'view-login', 'sign-in');

    const log = await bootLog(h);
    assert.deepEqual(statuses(log), ['Starting up...', 'Checking session...', 'Ready']);
    assert.deepEqual(log.filter(([k]) => k === 'view').map(([, v]) => v), ['view-loading', 'view-login']);
    assert.equal(h.api.requests.length, 0);
    assert.equal(await h.page.textContent('#login-version-label'), 'Alpha 2.0.2');
    assert.deepEqual(h.errors, []);
    await h.close();
  });

  test('accepted session: "Verifying account...", "Welcome back", home after 400 ms with the service\'s user', async () => {
    const store = keyringDouble({ [SESSION]: stored('tok-1', { firstName: 'Old', email: 'old@example.com' }) });
    const h = await harness.open({
      clock: true,
      commands: store.commands,
      beforeLoad: recordBoot,
      api: (api) => api.on('GET', '/api/auth/me', { json: { firstName: 'Ada', email: 'ada@example.com' } }),
    });
    await until(async () => (await statusText(h)) === 'Welcome back', '"Welcome back"');
    await h.clock.runFor(399);
    assert.equal(await activeView(h), 'view-loading');
    await h.clock.runFor(1);
    await until(async () => (await activeView(h)) === 'view-home', 'home');

    assert.deepEqual(statuses(await bootLog(h)), ['Starting up...', 'Checking session...', 'Verifying account...', 'Welcome back']);
    assert.equal(await h.page.textContent('#home-user-name'), 'Ada');
    assert.equal(await h.page.textContent('#home-welcome'), 'Welcome back, Ada');
    const [me] = h.api.requestsTo('/api/auth/me');
    assert.equal(me.headers.authorization, 'Bearer tok-1');
    // Restoring does not rewrite the record.
    assert.equal(store.records.get(SESSION), stored('tok-1', { firstName: 'Old', email: 'old@example.com' }));
    await h.close();
  });

  for (const [name, answer] of [
    ['refused (401)', { status: 401, json: { detail: 'Invalid token' } }],
    ['network down', 'offline'],
  ]) {
    test(`stored session ${name}: sign-in, the record still stored`, async () => {
      const record = stored('tok-2', { email: 'a@example.com' });
      const store = keyringDouble({ [SESSION]: record });
      const h = await harness.open({
        clock: true,
        commands: store.commands,
        beforeLoad: recordBoot,
        api: (api) => api.on('GET', '/api/auth/me', answer),
      });
      await until(async () => (await statusText(h)) === 'Ready', '"Ready"');
      await h.clock.runFor(300);
      await until(async () => (await activeView(h)) === 'view-login', 'sign-in');
      assert.deepEqual(statuses(await bootLog(h)), ['Starting up...', 'Checking session...', 'Verifying account...', 'Ready']);
      assert.equal(store.records.get(SESSION), record);
      assert.equal(h.host.callsTo('plugin:keyring|remove').length, 0);
      await h.close();
    });
  }

  test('a service that never answers: "Verifying account..." for 10 s, then sign-in', async () => {
    const store = keyringDouble({ [SESSION]: stored('tok-3', null) });
    const h = await harness.open({
      clock: true,
      commands: store.commands,
      api: (api) => api.on('GET', '/api/auth/me', () => new Promise(() => {})),
    });
    await until(() => h.api.requestsTo('/api/auth/me').length === 1, 'the account request');
    await h.clock.runFor(9999);
    assert.equal(await statusText(h), 'Verifying account...');
    await h.clock.runFor(1);
    await until(async () => (await statusText(h)) === 'Ready', '"Ready" after the time-out');
    await h.clock.runFor(300);
    await until(async () => (await activeView(h)) === 'view-login', 'sign-in');
    await h.close();
  });

  test('a store that cannot be read counts as no session', async () => {
    const h = await harness.open({
      clock: true,
      beforeLoad: recordBoot,
      commands: { 'plugin:keyring|get': () => { throw 'Secret Service unavailable'; } },
    });
    await until(async () => (await statusText(h)) === 'Ready', '"Ready"');
    await h.clock.runFor(300);
    await until(async () => (await activeView(h)) === 'view-login', 'sign-in');
    assert.ok(!statuses(await bootLog(h)).includes('Verifying account...'));
    await h.close();
  });

  test('a session signed out of while the keyring refused to remove it is never restored', async () => {
    const store = keyringDouble({ [SESSION]: stored('tok-1', { email: 'ada@example.com' }) });
    let removable = false;
    const h = await harness.open({
      commands: {
        ...store.commands,
        'plugin:keyring|remove': ({ name }) => {
          if (!removable) throw 'Keyring is locked';
          store.records.delete(name);
        },
      },
      api: (api) => api.on('GET', '/api/auth/me', { json: { firstName: 'Ada', email: 'ada@example.com' } }),
    });
    const WAIT = 20000;
    await until(async () => (await activeView(h)) === 'view-home', 'home', WAIT);
    await h.page.click('#home-logout-btn');
    await until(async () => (await activeView(h)) === 'view-login', 'sign-in', WAIT);
    assert.match(await h.page.textContent('#login-error'), /could not be removed from the keyring/);
    assert.ok(store.records.has(SESSION));
    // Nothing of the session is kept anywhere else.
    assert.doesNotMatch(await h.page.evaluate(() => JSON.stringify({ ...window.localStorage })), /tok-1/);

    // The next start cannot remove it either: it starts signed out, without asking the service.
    const asked = h.api.requestsTo('/api/auth/me').length;
    await h.reload();
    await until(async () => (await activeView(h)) === 'view-login', 'sign-in after the first restart', WAIT);
    assert.equal(h.api.requestsTo('/api/auth/me').length, asked);

    // Once the keyring lets it, the record goes before anything is restored.
    removable = true;
    await h.reload();
    await until(async () => (await activeView(h)) === 'view-login', 'sign-in after the second restart', WAIT);
    assert.equal(store.records.has(SESSION), false);
    assert.equal(h.api.requestsTo('/api/auth/me').length, asked);
    assert.equal(await h.page.evaluate(() => window.localStorage.length), 0);
    await h.close();
  });
});

describe('formatVersion', () => {
  test('first character decides, case-sensitively; no argument formats the page version', async () => {
    const h = await harness.open({ commands: keyringDouble().commands });
    const got = await h.page.evaluate(async () => {
      const { formatVersion } = await import('/js/app.js');
      return [undefined, '', 'a2.0.2', 'b1.4', 'A2.0', 'B2.0', 'c3', '2.0.2', 'ab'].map((v) => formatVersion(v));
    });
    assert.deepEqual(got, ['Alpha 2.0.2', 'Alpha 2.0.2', 'Alpha 2.0.2', 'Beta 1.4', 'A2.0', 'B2.0', 'c3', '2.0.2', 'Alpha b']);
    await h.close();
  });
});

describe('showView', () => {
  // A Mirl double that counts its clean-ups.
  const mirlDouble = async (page) => {
    await page.route('**/js/views/mirl.js', (route) =>
      route.fulfill({
        contentType: 'text/javascript',
        body: "import { registerView } from '/js/router.js'; window.__cleanups = 0; export function initMirl() {} " +
          "export function cleanupMirl() { window.__cleanups++; } registerView('mirl', { leave: cleanupMirl });",
      }),
    );
  };

  test('one view at a time; an unknown id leaves every view hidden', async () => {
    const h = await harness.open({ commands: keyringDouble().commands, beforeLoad: mirlDouble });
    const shown = await h.page.evaluate(async () => {
      const { showView } = await import('/js/app.js');
      const visible = () =>
        [...document.querySelectorAll('.view')].filter((v) => getComputedStyle(v).display !== 'none').map((v) => v.id);
      const out = [];
      for (const id of ['home', 'projects', 'no-such-view', 'login']) {
        showView(id);
        out.push(visible());
      }
      return out;
    });
    assert.deepEqual(shown, [['view-home'], ['view-projects'], [], ['view-login']]);
    await h.close();
  });

  test('leaving Mirl cleans it up; showing Mirl again from Mirl does not', async () => {
    const h = await harness.open({ commands: keyringDouble().commands, beforeLoad: mirlDouble });
    const counts = await h.page.evaluate(async () => {
      const { showView } = await import('/js/app.js');
      const out = [];
      showView('mirl');
      out.push(window.__cleanups); // entering
      showView('mirl');
      out.push(window.__cleanups); // Mirl to Mirl
      showView('home');
      out.push(window.__cleanups); // leaving
      showView('projects');
      out.push(window.__cleanups); // not from Mirl
      showView('mirl');
      showView('nowhere');
      out.push(window.__cleanups); // leaving to nothing
      return out;
    });
    assert.deepEqual(counts, [0, 0, 1, 1, 2]);
    await h.close();
  });
});

describe('enterView', () => {
  test('leaves the active view, shows the new one, then enters it with the args; a resume only shows it', async () => {
    const h = await harness.open({ commands: keyringDouble().commands });
    await until(async () => (await activeView(h)) === 'view-login', 'sign-in');
    const log = await h.page.evaluate(async () => {
      const { registerView } = await import('/js/router.js');
      const { enterView } = await import('/js/app.js');
      const active = () => document.querySelector('.view.active')?.id ?? null;
      for (const id of ['a', 'b']) {
        const el = document.createElement('div');
        el.className = 'view';
        el.id = 'view-' + id;
        document.getElementById('content').appendChild(el);
      }
      const out = [];
      registerView('a', {
        enter: (args) => out.push(['enter a', args ?? null, active()]),
        leave: () => out.push(['leave a', active()]),
      });
      registerView('b', { enter: (args) => out.push(['enter b', args ?? null, active()]) });
      enterView('a', { n: 1 });
      enterView('a', { n: 2 }); // a to a: entered again, not left
      enterView('b');
      enterView('a', { resume: true });
      enterView('b', { resume: true });
      out.push(['shown', active()]);
      return out;
    });
    assert.deepEqual(log, [
      ['enter a', { n: 1 }, 'view-a'],
      ['enter a', { n: 2 }, 'view-a'],
      ['leave a', 'view-a'],
      ['enter b', null, 'view-b'],
      ['leave a', 'view-a'],
      ['shown', 'view-b'],
    ]);
    await h.close();
  });

  // Each view's entry, seen in what it sets up at once; `mark` spoils it first, so only an entry
  // puts it back, and a resume leaves the mark.
  const VIEWS = [
    ['loading', undefined, '#loading-version', 'Alpha 2.0.2'],
    ['login', undefined, '#login-btn', 'Sign in'],
    ['home', undefined, '#home-welcome', 'Welcome back, there'],
    ['projects', undefined, '#projects-grid', 'Loading projects...'],
    ['chat', { project: 'Alpha' }, '#chat-project-name', 'Alpha'],
    ['mirl', undefined, '#mirl-tokens', '0 tokens'],
  ];

  test('every view is entered through the router', async () => {
    const h = await harness.open({ commands: keyringDouble().commands });
    await until(async () => (await activeView(h)) === 'view-login', 'sign-in');
    for (const [id, args, selector, text] of VIEWS) {
      const seen = await h.page.evaluate(async ([id, args, selector]) => {
        const { enterView } = await import('/js/app.js');
        const mark = () => {
          const el = document.querySelector(selector);
          if (el) el.textContent = 'mark';
        };
        const look = () => [document.querySelector('.view.active')?.id, document.querySelector(selector)?.textContent];
        mark();
        enterView(id, { ...args, resume: true });
        const resumed = look();
        mark();
        enterView(id, args);
        return [resumed, look()];
      }, [id, args, selector]);
      assert.deepEqual(seen, [['view-' + id, 'mark'], ['view-' + id, text]], id);
    }
    await h.close();
  });
});
