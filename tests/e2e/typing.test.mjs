// Typing on a busy machine: in the settings dialog over the home view, 20 characters typed 30 ms
// apart and then, at once, a click on the next field. Every character lands in the field it was
// typed into, in every try. The keys come from the X server (xdotool), as a user's do, while
// other processes keep every core busy.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { cpus } from 'node:os';

import { launch } from './harness/index.mjs';

const TEXT = 'abcdefghijklmnopqrst';
const TRIES = 5;

// The page as a user reaches it: home shown, the dialog opened from its gear button.
async function openDialogOverHome() {
  const app = await import(new URL('js/app.js', document.baseURI).href);
  const home = await import(new URL('js/views/home.js', document.baseURI).href);
  home.initHome();
  app.showView('home');
  await new Promise((r) => setTimeout(r, 1200)); // the tiles' entrance
  document.getElementById('home-settings-btn').click();
  return document.querySelector('.settings-overlay') !== null;
}

// The centre of an element in the page (window) coordinates.
function centre(selector) {
  const r = document.querySelector(selector).getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
}

// Busy loops on every core, each ended with the suite.
function loadMachine() {
  return cpus().map(() => spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
}

describe('typing is never lost', () => {
  let app;
  let hogs = [];
  before(async () => {
    app = await launch({});
    await app.waitFor(() => app.execute(() => document.querySelector('.view.active')?.id === 'view-login'), { what: 'the sign-in view', timeout: 15000 });
    assert.equal(await app.executeAsync(openDialogOverHome), true, 'the settings dialog');
  });
  after(async () => {
    for (const hog of hogs) hog.kill('SIGKILL');
    await app?.stop();
    app?.remove();
  });

  test(`${TEXT.length} characters typed 30 ms apart, then a click on the next field, ${TRIES} times on a busy machine`, async () => {
    const win = await app.window();
    const at = async (selector) => (await app.execute(centre, selector)).map((v, i) => String(v + (i ? win.y : win.x)));
    const first = await at('#settings-claude-key');
    const next = await at('#settings-gemini-key');
    hogs = loadMachine();
    const results = [];
    for (let i = 0; i < TRIES; i++) {
      await app.execute(() => {
        for (const id of ['settings-claude-key', 'settings-gemini-key']) document.getElementById(id).value = '';
      });
      await app.xdotool('mousemove', ...first, 'click', '1');
      await app.waitFor(() => app.execute(() => document.activeElement?.id === 'settings-claude-key'), { what: 'the first field to take the focus', timeout: 20000 });
      await app.xdotool('type', '--delay', '30', TEXT);
      await app.xdotool('mousemove', ...next, 'click', '1');
      const values = () => app.execute(() => ['settings-claude-key', 'settings-gemini-key'].map((id) => document.getElementById(id).value));
      // Every key has arrived once the two fields hold all of them, wherever they landed.
      await app.waitFor(async () => (await values()).join('').length >= TEXT.length, { what: `the ${TEXT.length} typed characters`, timeout: 30000 });
      await app.waitFor(() => app.execute(() => document.activeElement?.id === 'settings-gemini-key'), { what: 'the click on the next field', timeout: 20000 });
      results.push(await values());
    }
    assert.deepEqual(results, results.map(() => [TEXT, '']), 'the first field holds every character, the next none');
  });
});
