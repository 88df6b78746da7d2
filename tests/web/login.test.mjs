// The account client and the sign-in view, on the real page with a scripted host (keyring) and
// a scripted account service.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';

import { keyringDouble, useHarness, until } from './harness/index.mjs';

const SESSION = 'orquel_session';

const harness = useHarness();

const activeView = (h) => h.page.evaluate(() => document.querySelector('.view.active')?.id ?? null);

// A request the test lets through when it wants to.
function gate() {
  let open;
  const opened = new Promise((r) => (open = r));
  return { open, wait: () => opened };
}

const USER = { firstName: 'Ada', email: 'ada@example.com', plan: 'pro' };

// Opens the page with nothing stored and waits for the sign-in view.
async function openLogin({ store = keyringDouble(), api, ...rest } = {}) {
  const h = await harness.open({ commands: store.commands, api, ...rest });
  await until(async () => (await activeView(h)) === 'view-login', 'the sign-in view');
  return Object.assign(h, { store });
}

async function fill(h, email, password) {
  await h.page.fill('#login-email', email);
  await h.page.fill('#login-password', password);
}

const errorLine = (h) => h.page.textContent('#login-error');

describe('sign-in', () => {
  test('success: token from the sign-in, user from the account request, session stored, home shown', async () => {
    const h = await openLogin({
      api: (api) =>
        api
          .on('POST', '/api/auth/login', { json: { token: 'tok-9' } })
          .on('GET', '/api/auth/me', { json: USER }),
    });
    await fill(h, '  ada@example.com ', 'pw');
    await h.page.click('#login-btn');
    await until(async () => (await activeView(h)) === 'view-home', 'home');

    const [post] = h.api.requestsTo('/api/auth/login');
    assert.equal(post.body, '{"email":"ada@example.com","password":"pw"}');
    assert.equal(post.headers.authorization, undefined);
    assert.equal(post.headers['content-type'], 'application/json');
    assert.equal(post.headers.accept, 'application/json, text/plain, */*');
    assert.equal(post.headers['accept-language'], 'en-AU,en;q=0.9');
    const [me] = h.api.requestsTo('/api/auth/me');
    assert.equal(me.headers.authorization, 'Bearer tok-9');

    assert.equal(h.store.records.get(SESSION), JSON.stringify({ token: 'tok-9', user: USER }));
    assert.equal(await h.page.textContent('#home-welcome'), 'Welcome back, Ada');
    // The token never reaches local storage.
    assert.equal(await h.page.evaluate(() => localStorage.length), 0);
    await h.close();
  });

  test('the account request failing still signs in, with a user record of the e-mail alone', async () => {
    const h = await openLogin({
      api: (api) =>
        api
          .on('POST', '/api/auth/login', { json: { token: 'tok-1' } })
          .on('GET', '/api/auth/me', { status: 500, json: {} }),
    });
    await fill(h, 'bo@example.com', 'pw');
    await h.page.click('#login-btn');
    await until(async () => (await activeView(h)) === 'view-home', 'home');
    assert.equal(h.store.records.get(SESSION), JSON.stringify({ token: 'tok-1', user: { email: 'bo@example.com' } }));
    assert.equal(await h.page.textContent('#home-user-name'), 'bo@example.com');
    await h.close();
  });

  test('empty fields: a blank e-mail counts as empty, a blank password is sent unchanged', async () => {
    const h = await openLogin({ api: (api) => api.on('POST', '/api/auth/login', { status: 401, json: { detail: 'no' } }) });
    for (const [email, password] of [['', 'pw'], ['   ', 'pw'], ['a@example.com', '']]) {
      await fill(h, email, password);
      await h.page.click('#login-btn');
      assert.equal(await errorLine(h), 'Email and password are required');
      assert.equal(await h.page.textContent('#login-btn'), 'Sign in');
    }
    assert.equal(h.api.requests.length, 0);

    await fill(h, 'a@example.com', '   ');
    await h.page.click('#login-btn');
    await until(async () => (await errorLine(h)) === 'no', 'the refusal');
    assert.equal(h.api.requestsTo('/api/auth/login')[0].json.password, '   ');
    await h.close();
  });

  test('one attempt at a time: double Enter, or Enter and a click, send one request', async () => {
    const g = gate();
    const h = await openLogin({
      api: (api) =>
        api.on('POST', '/api/auth/login', async () => {
          await g.wait();
          return { status: 401, json: { detail: 'Wrong password' } };
        }),
    });
    await fill(h, 'a@example.com', 'pw');
    await h.page.press('#login-password', 'Enter');
    await h.page.press('#login-password', 'Enter');
    await h.page.click('#login-btn', { force: true });
    await until(() => h.api.requests.length === 1, 'the request');
    assert.equal(await h.page.textContent('#login-btn'), 'Signing in...');
    assert.equal(await h.page.isDisabled('#login-btn'), true);
    g.open();
    await until(async () => (await errorLine(h)) === 'Wrong password', 'the refusal');
    assert.equal(h.api.requests.length, 1);
    assert.equal(await h.page.textContent('#login-btn'), 'Sign in');
    assert.equal(await h.page.isDisabled('#login-btn'), false);
    // Enter in the e-mail field does nothing.
    await h.page.press('#login-email', 'Enter');
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(h.api.requests.length, 1);
    await h.close();
  });

  test('after sign-in, sign-out and return, the button is ready and one click sends one request', async () => {
    const h = await openLogin({
      api: (api) =>
        api.on('POST', '/api/auth/login', { json: { token: 't' } }).on('GET', '/api/auth/me', { json: USER }),
    });
    await fill(h, 'ada@example.com', 'pw');
    await h.page.click('#login-btn');
    await until(async () => (await activeView(h)) === 'view-home', 'home');
    // Sign-out as the home view does it, and the view entered again several times.
    await h.page.evaluate(async () => {
      const { logout } = await import('/js/api.js');
      const { initLogin } = await import('/js/views/login.js');
      const { showView } = await import('/js/app.js');
      await logout();
      initLogin();
      initLogin();
      showView('login');
    });
    assert.equal(h.store.records.has(SESSION), false);
    assert.equal(await h.page.textContent('#login-btn'), 'Sign in');
    assert.equal(await h.page.isDisabled('#login-btn'), false);
    assert.equal(await h.page.inputValue('#login-email'), 'ada@example.com'); // fields keep their contents
    await h.page.click('#login-btn');
    await until(async () => (await activeView(h)) === 'view-home', 'home again');
    assert.equal(h.api.requestsTo('/api/auth/login').length, 2);
    await h.close();
  });

  const refusals = [
    ['401 with detail', { status: 401, json: { detail: 'Invalid credentials' } }, 'Invalid credentials'],
    ['502 with a body that is not JSON', { status: 502, body: '<html>bad gateway</html>' }, 'Bad Gateway'],
    ['403 with an empty detail', { status: 403, json: { detail: '' } }, 'Forbidden'],
    ['detail carrying markup', { status: 400, json: { detail: '<b id="injected">x</b>' } }, '<b id="injected">x</b>'],
    ['success without a token', { json: { user: 'x' } }, 'Login failed'],
    ['success with a body that is not JSON', { body: 'hello' }, null],
  ];
  for (const [name, answer, shown] of refusals) {
    test(`refusal: ${name}`, async () => {
      const h = await openLogin({ api: (api) => api.on('POST', '/api/auth/login', answer) });
      await fill(h, 'a@example.com', 'pw');
      await h.page.click('#login-btn');
      await until(async () => (await h.page.textContent('#login-btn')) === 'Sign in' && (await errorLine(h)) !== '', 'the error');
      if (shown !== null) assert.equal(await errorLine(h), shown);
      assert.equal(await h.page.$('#injected'), null);
      assert.equal(await activeView(h), 'view-login');
      assert.equal(h.store.records.has(SESSION), false);
      assert.equal(h.api.requestsTo('/api/auth/me').length, 0);
      await h.close();
    });
  }

  test('network failure shows the browser\'s message; the next attempt clears the line', async () => {
    let calls = 0;
    const h = await openLogin({
      api: (api) => api.on('POST', '/api/auth/login', () => (++calls === 1 ? 'offline' : { status: 401, json: { detail: 'second' } })),
    });
    await fill(h, 'a@example.com', 'pw');
    await h.page.click('#login-btn');
    await until(async () => (await errorLine(h)) !== '', 'the error');
    assert.match(await errorLine(h), /fetch/i);
    await h.page.click('#login-btn');
    await until(async () => (await errorLine(h)) === 'second', 'the second error');
    await h.close();
  });

  test('a service that never answers is given up after 10 s', async () => {
    const store = keyringDouble();
    const h = await harness.open({
      clock: true,
      commands: store.commands,
      api: (api) => api.on('POST', '/api/auth/login', () => new Promise(() => {})),
    });
    await until(async () => (await h.page.textContent('#loading-status')) === 'Ready', '"Ready"');
    await h.clock.runFor(300);
    await until(async () => (await activeView(h)) === 'view-login', 'the sign-in view');
    await fill(h, 'a@example.com', 'pw');
    await h.page.click('#login-btn');
    await until(() => h.api.requests.length === 1, 'the request');
    await h.clock.runFor(9999);
    assert.equal(await errorLine(h), '');
    await h.clock.runFor(1);
    await until(async () => (await errorLine(h)) !== '', 'the abort');
    assert.equal(await h.page.textContent('#login-btn'), 'Sign in');
    await h.close();
  });

  test('a body that comes 11 s after the headers still signs in: the timer covers the headers only', async () => {
    // A real service on a local port: it sends the sign-in's headers at once and its body when told.
    let sendBody;
    const bodyMayGo = new Promise((r) => (sendBody = r));
    const server = http.createServer(async (req, res) => {
      const cors = {
        'access-control-allow-origin': '*',
        'access-control-allow-methods': 'GET, POST',
        'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '',
        'access-control-allow-private-network': 'true',
      };
      req.resume();
      if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
      res.writeHead(200, { ...cors, 'content-type': 'application/json' });
      if (req.url !== '/api/auth/login') return res.end(JSON.stringify(USER));
      res.flushHeaders();
      await bodyMayGo;
      res.end(JSON.stringify({ token: 'tok' }));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const base = `http://127.0.0.1:${server.address().port}`;

    const store = keyringDouble();
    const h = await harness.open({
      clock: true,
      commands: store.commands,
      beforeLoad: async (page, context) => {
        // Chromium asks before a page reaches a loopback address; here it is allowed.
        await context.grantPermissions(['local-network-access']);
        // Counts the responses whose headers have reached the page.
        await page.addInitScript(() => {
          const fetch = window.fetch;
          window.__headers = 0;
          window.fetch = (...args) => fetch(...args).then((res) => (window.__headers++, res));
        });
        await page.route('**/js/config.js', (route) =>
          route.fulfill({ contentType: 'text/javascript', body: `export const API_BASE_URL = '${base}';` }));
        await page.route(base + '/**', (route) => route.continue());
      },
    });
    try {
      await until(async () => (await h.page.textContent('#loading-status')) === 'Ready', '"Ready"');
      await h.clock.runFor(300);
      await until(async () => (await activeView(h)) === 'view-login', 'the sign-in view');
      await fill(h, USER.email, 'pw');
      await h.page.click('#login-btn');
      await until(() => h.page.evaluate(() => window.__headers === 1), "the sign-in's headers");
      await h.clock.runFor(11000);
      sendBody();
      await until(async () => (await activeView(h)) === 'view-home', 'the home view');
      assert.equal(await errorLine(h), '');
      assert.equal(JSON.parse(store.records.get(SESSION)).token, 'tok');
    } finally {
      await h.close();
      server.closeAllConnections();
      server.close();
    }
  });

  test('a locked keyring: warning "Could not save session:", signed in for this run', async () => {
    const h = await openLogin({
      store: keyringDouble({}, { failWrites: true }),
      api: (api) => api.on('POST', '/api/auth/login', { json: { token: 't' } }).on('GET', '/api/auth/me', { json: USER }),
    });
    await fill(h, 'ada@example.com', 'pw');
    await h.page.click('#login-btn');
    await until(async () => (await activeView(h)) === 'view-home', 'home');
    assert.ok(h.console.some((m) => m.type === 'warning' && m.text.startsWith('Could not save session:')));
    assert.equal(await h.page.evaluate(async () => (await import('/js/api.js')).isLoggedIn()), true);
    assert.equal(await h.page.evaluate(() => localStorage.length), 0);
    await h.close();
  });

  test('forgot and create open the service\'s pages in the system browser', async () => {
    const h = await openLogin({ commands: {} });
    h.host.handle('open_external', () => null);
    const base = await h.page.evaluate(async () => (await import('/js/app.js')).getApiBaseUrl());
    await h.page.click('#login-forgot');
    await h.page.click('#login-create');
    await until(() => h.host.callsTo('open_external').length === 2, 'two opens');
    assert.deepEqual(h.host.callsTo('open_external').map((c) => c.args), [{ url: base + '/forgot' }, { url: base + '/register' }]);
    assert.match(base, /^https:\/\/[^/]+(\/.*[^/])?$/);
    await h.close();
  });
});

describe('session record', () => {
  const cases = [
    ['an empty token', JSON.stringify({ token: '', user: USER }), false],
    ['no token', JSON.stringify({ user: USER }), false],
    ['not JSON', 'tok', false],
    ['a JSON text that is not an object', '"tok"', false],
    ['a token', JSON.stringify({ token: 'x', user: USER }), true],
  ];
  for (const [name, record, held] of cases) {
    test(`a stored record with ${name} ${held ? 'is' : 'is not'} a session`, async () => {
      const store = keyringDouble({ [SESSION]: record });
      const h = await harness.open({
        commands: store.commands,
        api: (api) => api.on('GET', '/api/auth/me', { status: 401, json: {} }),
      });
      await until(async () => (await activeView(h)) === 'view-login', 'sign-in');
      assert.equal(h.api.requestsTo('/api/auth/me').length, held ? 1 : 0);
      assert.equal(await h.page.evaluate(async () => (await import('/js/api.js')).isLoggedIn()), held);
      await h.close();
    });
  }

  test('a record left in local storage moves into the store once and leaves local storage', async () => {
    const legacy = JSON.stringify({ token: 'old-tok', user: USER });
    const store = keyringDouble();
    const h = await harness.open({
      commands: store.commands,
      api: (api) => api.on('GET', '/api/auth/me', { json: USER }),
      beforeLoad: (page) => page.addInitScript((text) => {
        if (!sessionStorage.getItem('seeded')) {
          sessionStorage.setItem('seeded', '1');
          localStorage.setItem('orquel_session', text);
        }
      }, legacy),
    });
    await until(async () => (await activeView(h)) === 'view-home', 'home');
    assert.equal(store.records.get(SESSION), legacy);
    assert.equal(await h.page.evaluate(() => localStorage.getItem('orquel_session')), null);
    assert.equal(h.api.requestsTo('/api/auth/me')[0].headers.authorization, 'Bearer old-tok');

    await h.reload();
    await until(async () => (await activeView(h)) === 'view-home', 'home after reload');
    assert.equal(h.host.callsTo('plugin:keyring|set').length, 1);
    await h.close();
  });

  test('the store refusing the moved record: it leaves local storage all the same, session for this run', async () => {
    const h = await harness.open({
      commands: keyringDouble({}, { failWrites: true }).commands,
      api: (api) => api.on('GET', '/api/auth/me', { json: USER }),
      beforeLoad: (page) => page.addInitScript(() => localStorage.setItem('orquel_session', '{"token":"t","user":null}')),
    });
    await until(async () => (await activeView(h)) === 'view-home', 'home');
    assert.ok(h.console.some((m) => m.type === 'warning' && m.text.startsWith('Could not save session:')));
    assert.equal(await h.page.evaluate(() => localStorage.getItem('orquel_session')), null);
    await h.close();
  });
});
