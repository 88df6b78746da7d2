// The demonstration as scripts/run.sh puts it together: the program built with the settings of
// scripts/demo-settings.sh, the demonstration engine beside it, and the account service of tests/account
// with the certificate the build accepts. No WebDriver capability relaxes TLS here: the page
// reaches the service only through the build's own certificate allowance.
//
// Then the launcher that run.sh starts the program with: the service lives exactly as long as
// the program.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { CERT_FILE, DEMO_ACCOUNT, KEY_FILE, startAccountService } from '../account/service.mjs';
import {
  BUILD_DIR, ENGINE, PAGE_CONFIG, PROGRAM, REPO_ROOT, spawnTracked, startXvfb, stopProcess, useProgram, waitFor,
} from './harness/index.mjs';

const LAUNCHER = path.join(REPO_ROOT, 'tests/account/with-service.mjs');
const CACHE = path.join(BUILD_DIR, 'CMakeCache.txt');

function buildSetting(name) {
  if (!existsSync(CACHE)) return null;
  const m = new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(readFileSync(CACHE, 'utf8'));
  return m ? m[1] : null;
}
function pageBase() {
  if (!existsSync(PAGE_CONFIG)) return null;
  const m = /API_BASE_URL = '([^']*)'/.exec(readFileSync(PAGE_CONFIG, 'utf8'));
  return m ? m[1] : null;
}
const BASE = pageBase();
const ALLOWED_CERT = buildSetting('ORQUEL_API_CERT');
const notDemo = !BASE || !/^https:\/\/127\.0\.0\.1:\d+$/.test(BASE) || !ALLOWED_CERT
  ? `the build at ${BUILD_DIR} lacks the demonstration's settings (scripts/demo-settings.sh, as scripts/test.sh builds)`
  : false;

// The account as README.md tells a new user.
function readmeAccount() {
  const readme = readFileSync(path.join(REPO_ROOT, 'README.md'), 'utf8');
  const m = /sign in as `([^`]+)` with the password `([^`]+)`/.exec(readme);
  assert.ok(m, 'README.md names the demonstration account');
  return { email: m[1], password: m[2] };
}

// A certificate for 127.0.0.1 that is not the allowed one.
function otherCertificate(dir) {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', 'other-key.pem', '-out', 'other-cert.pem'], { cwd: dir, stdio: 'pipe' });
  return { cert: readFileSync(path.join(dir, 'other-cert.pem')), key: readFileSync(path.join(dir, 'other-key.pem')) };
}

function portOpen(url) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve) => {
    const socket = connect(Number(port), hostname);
    socket.once('connect', () => (socket.destroy(), resolve(true)));
    socket.once('error', () => resolve(false));
  });
}

describe('the demonstration program, from sign-in to sign-out', { skip: notDemo }, () => {
  let service, dir;
  const seen = [];
  const typeInto = (css, text) => app.type(css, text, { clear: true });
  const attempt = async (email, password) => {
    await typeInto('#login-email', email);
    await typeInto('#login-password', password);
    await app.click('#login-btn');
    await app.waitFor(async () => (await app.activeView()) !== 'view-login' || (await app.text('#login-error')) !== '', {
      what: 'home or a sign-in error', timeout: 15000,
    });
    return app.text('#login-error');
  };
  // The address is the build's; on a shared machine another run may hold it for a while.
  const serve = async (pair) => {
    for (let tries = 0; ; tries++) {
      try {
        service = await startAccountService({ url: BASE, ...pair, onRequest: (r) => seen.push(r) });
        return;
      } catch (err) {
        if (err.code !== 'EADDRINUSE' || tries >= 60) throw err;
        await new Promise((r) => setTimeout(r, 1000));
      }
    }
  };

  const app = useProgram(
    () => {
      dir = mkdtempSync(path.join(tmpdir(), 'orquel-demo-e2e-'));
      assert.equal(readFileSync(ALLOWED_CERT, 'utf8'), readFileSync(CERT_FILE, 'utf8'), 'the build accepts the service\'s certificate');
      return { sidecar: ENGINE };
    },
    async () => {
      await service?.close();
      if (dir) rmSync(dir, { recursive: true, force: true });
    },
  );

  test('a service on the same address with another certificate is refused before any request', async () => {
    await app.waitView('view-login');
    await serve(otherCertificate(dir));
    const error = await attempt(DEMO_ACCOUNT.email, DEMO_ACCOUNT.password);
    assert.notEqual(error, '');
    assert.equal(await app.activeView(), 'view-login');
    assert.deepEqual(seen, []);
    await service.close();
    service = null;
  });

  test('a wrong password gets the service\'s answer; README\'s account reaches home', async () => {
    await serve({ cert: readFileSync(CERT_FILE), key: readFileSync(KEY_FILE) });
    const account = readmeAccount();
    assert.equal(await attempt(account.email, account.password + 'x'), 'Invalid email or password');
    assert.equal(await app.text('#login-btn'), 'Sign in');

    assert.equal(await attempt(account.email, account.password), '');
    await app.waitView('view-home');
    assert.equal(await app.text('#home-welcome'), `Welcome back, ${DEMO_ACCOUNT.user.firstName}`);
    const me = seen.filter((r) => r.method === 'GET' && r.url === '/api/auth/me');
    assert.equal(me.length, 1);
    assert.match(me[0].auth, /^Bearer \S+$/);
  });

  test('Tamber: a model key, a new project, a message and its streamed reply', async () => {
    // The demonstration engine keeps no model key, so Tamber first asks for one.
    await app.click('.module-tile[data-module-id="tamber"]');
    await app.waitFor(() => app.execute(() => document.querySelector('.settings-overlay') !== null), { what: 'the settings dialog' });
    await typeInto('#settings-claude-key', 'sk-ant-demo');
    await app.click('#settings-save');
    await app.waitView('view-projects');
    await app.waitFor(() => app.execute(() => document.querySelector('.settings-overlay') === null), { what: 'the dialog to close' });

    const session = `/session/${app.sessionId}`;
    await app.click('#projects-new-btn');
    await app.waitFor(() => app.driver.request('GET', `${session}/alert/text`).then((t) => t === 'New project name:', () => false), {
      what: 'the name prompt',
    });
    await app.driver.request('POST', `${session}/alert/text`, { text: 'Demo project' });
    await app.driver.request('POST', `${session}/alert/accept`, {});
    const cards = () => app.execute(() => [...document.querySelectorAll('#projects-grid .project-card-name')].map((e) => e.textContent));
    await app.waitFor(async () => (await cards()).includes('Demo project'), { what: 'the new project\'s card' });
    await app.click(`#projects-grid .project-card:nth-child(${(await cards()).indexOf('Demo project') + 1})`);
    await app.waitView('view-chat');
    assert.equal(await app.text('#chat-project-name'), 'Demo project');

    // Every state the reply passes through on its way into the view.
    await app.execute(() => {
      window.__replyStates = [];
      new MutationObserver(() => {
        const replies = document.querySelectorAll('#chat-messages .message.ai');
        const text = replies.length ? replies[replies.length - 1].textContent : '';
        const states = window.__replyStates;
        if (text && states[states.length - 1] !== text) states.push(text);
      }).observe(document.getElementById('chat-messages'), { childList: true, subtree: true, characterData: true });
      const input = document.getElementById('chat-input');
      input.value = 'Plan the landing page';
      document.getElementById('chat-send-btn').click();
    });
    await app.waitFor(async () => (await app.text('#chat-status')) === 'Ready' &&
      (await app.execute(() => document.querySelectorAll('#chat-messages .message.ai').length)) === 1, {
      what: 'the end of the turn', timeout: 15000,
    });
    const states = await app.execute(() => window.__replyStates);
    const final = states[states.length - 1];
    assert.match(final, /in project Demo project\. You wrote: "Plan the landing page"\./);
    assert.ok(states.length >= 3, `the reply arrived in pieces: ${JSON.stringify(states)}`);
    assert.ok(states[1].length > states[0].length && states[0].length < final.length);
  });

  // What README.md tells a newcomer to type, as the page shows it.
  const sendAndWait = async (view, message, { approve = 0 } = {}) => {
    const before = await app.execute((v) => document.querySelectorAll(`#${v}-messages .message.ai, #${v}-messages .chat-bubble.assistant`).length, view);
    await typeInto(`#${view}-input`, message);
    await app.click(`#${view}-send-btn`);
    for (let i = 0; i < approve; i++) {
      await app.waitFor(() => app.execute(() => document.querySelector('.confirm-overlay .confirm-btn.approve') !== null), { what: 'the approval dialog' });
      assert.match(await app.text('.confirm-overlay .confirm-body'), /delete_file/);
      await app.click('.confirm-overlay .confirm-btn.approve');
    }
    await app.waitFor(async () => (await app.text(`#${view}-status`)) === 'Ready' &&
      (await app.execute((v) => document.querySelectorAll(`#${v}-messages .message.ai, #${v}-messages .chat-bubble.assistant`).length, view)) === before + 1, {
      what: 'the end of the turn', timeout: 15000,
    });
    return app.execute((v) => {
      const list = document.getElementById(`${v}-messages`);
      const replies = list.querySelectorAll('.message.ai, .chat-bubble.assistant');
      const reply = replies[replies.length - 1];
      return {
        rendered: ['h2', 'ul li', 'ol li', 'pre code', 'table td', 'strong', 'em'].filter((css) => reply.querySelector(css)),
        tools: [...list.querySelectorAll('.tool-row')].map((row) => row.textContent),
        tokens: document.getElementById(`${v}-tokens`).textContent,
        dialogs: document.querySelectorAll('.confirm-overlay').length,
      };
    }, view);
  };
  const EVERY_ELEMENT = ['h2', 'ul li', 'ol li', 'pre code', 'table td', 'strong', 'em'];

  test('Tamber: markdown, tool and approve show a formatted reply, tool rows, an approval and tokens', async () => {
    const shown = await sendAndWait('chat', 'markdown tool approve', { approve: 1 });
    assert.deepEqual(shown.rendered, EVERY_ELEMENT);
    assert.equal(shown.tools.length, 4, JSON.stringify(shown.tools));
    assert.match(shown.tools[0], /→ read_file: .*README\.md/s);
    assert.match(shown.tools[1], /← read_file: /);
    assert.match(shown.tools[2], /→ delete_file: /);
    assert.match(shown.tools[3], /← delete_file: Deleted/);
    assert.match(shown.tokens, /^[1-9][\d,]* tokens/);
    assert.equal(shown.dialogs, 0);
  });

  test('Mirl: markdown and tool show a formatted reply, a tool row and tokens, with no approval', async () => {
    await app.click('#chat-back-btn');
    await app.waitView('view-projects');
    await app.click('#projects-back-btn');
    await app.waitView('view-home');
    await app.click('.module-tile[data-module-id="mirl"]');
    await app.waitView('view-mirl');
    const shown = await sendAndWait('mirl', 'markdown tool approve');
    assert.deepEqual(shown.rendered, EVERY_ELEMENT);
    assert.equal(shown.tools.length, 1, JSON.stringify(shown.tools));
    assert.match(shown.tools[0], /read_file.*README\.md/);
    assert.match(shown.tokens, /^[1-9][\d,]* tokens$/);
    assert.equal(shown.dialogs, 0);
    await app.click('#mirl-back-btn');
    await app.waitView('view-home');
  });

  test('signing out lands on the sign-in view, ready for the next attempt', async () => {
    await app.click('#home-logout-btn');
    await app.waitView('view-login');
    assert.equal(await app.text('#login-btn'), 'Sign in');
    assert.equal(await app.evaluate("import('/js/api.js').then((m) => m.isLoggedIn())"), false);
  });
});

describe('the launcher ties the account service to the program\'s life', () => {
  const dirs = [];
  const launchers = [];
  after(async () => {
    for (const child of launchers) await stopProcess(child, { what: 'the launcher' });
    dirs.forEach((d) => rmSync(d, { recursive: true, force: true }));
  });

  // Starts the launcher on a free port with `program` as its command line; `env` gets the
  // service's address.
  async function start(program, env = () => ({})) {
    const probe = await startAccountService({ url: 'https://127.0.0.1:0' });
    const url = probe.url;
    await probe.close();
    const child = spawnTracked(process.execPath, [LAUNCHER, '--url', url, '--', ...program], {
      env: { PATH: process.env.PATH, ...env(url) }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    launchers.push(child);
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    // The launcher's exit code, once it has ended (it must, within 30 s).
    const ended = async () => {
      await waitFor(() => child.exitCode !== null || child.signalCode !== null, { what: 'the launcher to end', timeout: 30000 });
      return child.exitCode;
    };
    return { child, url, ended, out: () => out, err: () => err };
  }

  test('the program reaches the service while it runs; the launcher ends with it, with its exit code', async () => {
    // The program asks the service for the current user, trusting only the set-up certificate.
    const program = [process.execPath, '-e', `
      const https = require('node:https');
      https.get(process.env.SERVICE + '/api/auth/me', { ca: require('node:fs').readFileSync(${JSON.stringify(CERT_FILE)}) }, (res) => {
        let body = '';
        res.on('data', (c) => (body += c));
        res.on('end', () => { console.log(res.statusCode + ' ' + body); process.exit(7); });
      }).on('error', (e) => { console.log('error ' + e.message); process.exit(1); });`];
    const launched = await start(program, (url) => ({ SERVICE: url }));
    const code = await launched.ended();
    assert.equal(launched.out().trim(), '401 {"detail":"Not signed in"}', launched.err());
    assert.equal(code, 7);
  });

  test('a signal to the launcher goes to the program, which ends both', async () => {
    const launched = await start([process.execPath, '-e',
      "process.on('SIGTERM', () => { console.log('asked to stop'); process.exit(3); }); console.log('ready'); setInterval(() => {}, 1000);"]);
    await waitFor(() => launched.out().includes('ready'), { what: 'the program', timeout: 15000 });
    assert.equal(await portOpen(launched.url), true);
    launched.child.kill('SIGTERM');
    assert.equal(await launched.ended(), 3);
    assert.match(launched.out(), /asked to stop/);
  });

  test('the real program and its sidecar leave nothing behind when the program ends', { skip: existsSync(PROGRAM) ? false : `no program at ${PROGRAM}` }, async () => {
    const root = mkdtempSync(path.join(tmpdir(), 'orquel-demo-launcher-'));
    dirs.push(root);
    const bin = path.join(root, 'bin');
    const home = path.join(root, 'home');
    mkdirSync(bin);
    mkdirSync(home);
    for (const [from, name] of [[PROGRAM, 'orquel'], [ENGINE, 'sidecar_bridge']]) {
      try {
        linkSync(from, path.join(bin, name));
      } catch {
        copyFileSync(from, path.join(bin, name));
      }
    }
    const xvfb = await startXvfb({ width: 1280, height: 800 });
    try {
      const launched = await start([path.join(bin, 'orquel')], () => ({
        HOME: home, XDG_DATA_HOME: path.join(home, 'share'), DISPLAY: xvfb.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1',
      }));
      const children = (pid) => {
        try {
          return readdirSync(`/proc/${pid}/task`).flatMap((t) =>
            readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
        } catch {
          return [];
        }
      };
      const descendants = (pid) => children(pid).flatMap((c) => [c, ...descendants(c)]);
      const name = (pid) => {
        try {
          return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
        } catch {
          return null;
        }
      };
      const alive = (pid) => {
        try {
          return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
        } catch {
          return false;
        }
      };
      let program;
      let below = [];
      await waitFor(() => {
        [program] = children(launched.child.pid);
        below = program ? descendants(program) : [];
        return below.some((pid) => name(pid) === 'sidecar_bridge');
      }, { what: 'the program and its sidecar', timeout: 60000 });
      assert.equal(await portOpen(launched.url), true);

      below = descendants(program); // the sidecar and the web view's own processes
      process.kill(program, 'SIGTERM');
      assert.equal(await launched.ended(), 128 + 15, launched.err());
      await waitFor(() => ![program, ...below].some(alive), { what: 'the program\'s processes to end' });
    } finally {
      await xvfb.stop();
    }
  });
});
