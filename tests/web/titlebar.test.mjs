// The title bar's window buttons and the host's browser opener, with a scripted host, and the
// same page in a plain browser.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness, until } from './harness/index.mjs';

const harness = useHarness();

// A window double: its maximised state can be changed behind the button's back.
function windowDouble() {
  const win = { maximized: false };
  win.commands = {
    'plugin:keyring|get': null,
    'plugin:window|minimize': null,
    'plugin:window|is_maximized': () => win.maximized,
    'plugin:window|maximize': () => void (win.maximized = true),
    'plugin:window|unmaximize': () => void (win.maximized = false),
    'plugin:window|close': null,
    stop_sidecar: null,
  };
  return win;
}

const glyph = (h) => h.page.textContent('#btn-maximize');
const windowCalls = (h) => h.host.calls.map((c) => c.cmd).filter((c) => c.startsWith('plugin:window|') || c === 'stop_sidecar');

// Clicks and waits until `count` calls of `cmd` have been made and the page has settled.
async function clickAndWait(h, selector, cmd, count) {
  await h.page.click(selector);
  await h.host.waitForCall(cmd, { count });
  await new Promise((r) => setTimeout(r, 50));
}

describe('window buttons', () => {
  for (const globalApi of [true, false]) {
    test(`minimise and the maximise toggle ${globalApi ? 'through the global API' : 'through the internal interface'}`, async () => {
      const win = windowDouble();
      const h = await harness.open({ commands: win.commands, globalApi });
      assert.equal(await glyph(h), '\u25A1');

      await clickAndWait(h, '#btn-minimize', 'plugin:window|minimize', 1);
      await clickAndWait(h, '#btn-maximize', 'plugin:window|maximize', 1);
      assert.equal(win.maximized, true);
      assert.equal(await glyph(h), '\u25A7');
      await clickAndWait(h, '#btn-maximize', 'plugin:window|unmaximize', 1);
      assert.equal(win.maximized, false);
      assert.equal(await glyph(h), '\u25A1');
      assert.deepEqual(windowCalls(h), [
        'plugin:window|minimize',
        'plugin:window|is_maximized',
        'plugin:window|maximize',
        'plugin:window|is_maximized',
        'plugin:window|unmaximize',
      ]);
      // No window label: each applies to the page's own window.
      assert.ok(h.host.calls.filter((c) => c.cmd.startsWith('plugin:window|')).every((c) => Object.keys(c.args).length === 0));
      await h.close();
    });
  }

  test('maximised by other means: the next click asks the window and restores it', async () => {
    const win = windowDouble();
    const h = await harness.open({ commands: win.commands });
    win.maximized = true; // e.g. a double-click on the title bar
    assert.equal(await glyph(h), '\u25A1');
    await clickAndWait(h, '#btn-maximize', 'plugin:window|unmaximize', 1);
    assert.equal(win.maximized, false);
    assert.equal(await glyph(h), '\u25A1');
    await h.close();
  });

  test('failures are logged, never shown: a failed query counts as not maximised, the glyph is set all the same', async () => {
    const h = await harness.open({
      commands: {
        'plugin:keyring|get': null,
        'plugin:window|is_maximized': () => { throw 'no window'; },
        'plugin:window|maximize': () => { throw 'not allowed'; },
      },
    });
    await clickAndWait(h, '#btn-maximize', 'plugin:window|maximize', 1);
    assert.equal(await glyph(h), '\u25A7');
    const errors = h.console.filter((m) => m.type === 'error').map((m) => m.text);
    assert.ok(errors.some((t) => t.startsWith('[titlebar] plugin:window|is_maximized failed:') && t.includes('no window')), errors.join('\n'));
    assert.ok(errors.some((t) => t.startsWith('[titlebar] plugin:window|maximize failed:')));
    assert.deepEqual(h.errors, []);
    await h.close();
  });

  test('close stops the sidecar first, then closes', async () => {
    const win = windowDouble();
    const h = await harness.open({ commands: win.commands });
    await clickAndWait(h, '#btn-close', 'plugin:window|close', 1);
    assert.deepEqual(windowCalls(h), ['stop_sidecar', 'plugin:window|close']);
    await h.close();
  });

  test('close still closes when stopping the sidecar fails; close waits for it', async () => {
    let release;
    const h = await harness.open({
      commands: {
        'plugin:keyring|get': null,
        stop_sidecar: () => new Promise((_, reject) => { release = () => reject('Sidecar is not running'); }),
        'plugin:window|close': null,
      },
    });
    await h.page.click('#btn-close');
    await h.host.waitForCall('stop_sidecar');
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(h.host.callsTo('plugin:window|close').length, 0);
    release();
    await h.host.waitForCall('plugin:window|close');
    await h.close();
  });
});

describe('outside the host', () => {
  test('the buttons do nothing and openExternal opens a browser window', async () => {
    const h = await harness.open({
      host: false,
      beforeLoad: (page) => page.addInitScript(() => {
        window.__opened = [];
        window.open = (url, target) => void window.__opened.push([url, target]);
      }),
    });
    await until(async () => (await h.page.evaluate(() => document.querySelector('.view.active')?.id)) === 'view-login', 'sign-in');
    for (const b of ['#btn-minimize', '#btn-maximize', '#btn-close']) await h.page.click(b);
    await h.page.evaluate(async () => (await import('/js/app.js')).openExternal('https://example.com/a'));
    await until(() => h.page.evaluate(() => window.__opened.length === 1), 'window.open');
    assert.deepEqual(await h.page.evaluate(() => window.__opened), [['https://example.com/a', '_blank']]);
    assert.deepEqual(h.errors, []);
    assert.ok(!h.console.some((m) => m.type === 'error'), JSON.stringify(h.console));
    await h.close();
  });
});

describe('openExternal in the host', () => {
  const stubOpen = (page) => page.addInitScript(() => {
    window.__opened = [];
    window.open = (url, target) => void window.__opened.push([url, target]);
  });

  test('asks the host to open the address', async () => {
    const h = await harness.open({ commands: { 'plugin:keyring|get': null, open_external: null }, beforeLoad: stubOpen });
    await h.page.evaluate(async () => (await import('/js/app.js')).openExternal('https://example.com/b'));
    const call = await h.host.waitForCall('open_external');
    assert.deepEqual(call.args, { url: 'https://example.com/b' });
    await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(await h.page.evaluate(() => window.__opened), []);
    await h.close();
  });

  test('a refusal is logged and the address opens in a browser window', async () => {
    const h = await harness.open({
      commands: { 'plugin:keyring|get': null, open_external: () => { throw 'only http and https addresses'; } },
      beforeLoad: stubOpen,
    });
    await h.page.evaluate(async () => (await import('/js/app.js')).openExternal('https://example.com/c'));
    await until(() => h.page.evaluate(() => window.__opened.length === 1), 'window.open');
    assert.deepEqual(await h.page.evaluate(() => window.__opened), [['https://example.com/c', '_blank']]);
    assert.ok(h.console.some((m) => m.type === 'warning' && m.text.startsWith('open_external failed:')));
    await h.close();
  });
});

describe('logo', () => {
  test('a logo that does not load gives way to the letter badge', async () => {
    const h = await harness.open({
      commands: { 'plugin:keyring|get': null },
      beforeLoad: (page) => page.route('**/assets/orquel_logo.png', (r) => r.fulfill({ status: 404, body: '' })),
    });
    await until(() => h.page.evaluate(() => getComputedStyle(document.querySelector('#titlebar img')).display === 'none'), 'the logo hidden');
    const badge = await h.page.evaluate(() => {
      const b = document.querySelector('#titlebar .titlebar-logo:not(img)');
      const s = getComputedStyle(b);
      return [b.textContent, s.display, s.width, s.height];
    });
    assert.deepEqual(badge, ['O', 'flex', '20px', '20px']);
    assert.equal(await h.page.evaluate(() => getComputedStyle(document.querySelector('.home-header-logo')).display), 'none');
    await h.close();
  });

  test('a logo that loads stays, the badge stays hidden', async () => {
    const h = await harness.open({ commands: { 'plugin:keyring|get': null } });
    await h.page.waitForFunction(() => document.querySelector('#titlebar img').complete);
    const shown = await h.page.evaluate(() => [
      document.querySelector('#titlebar img').naturalWidth,
      getComputedStyle(document.querySelector('#titlebar img')).display !== 'none',
      getComputedStyle(document.querySelector('#titlebar .titlebar-logo:not(img)')).display,
    ]);
    assert.deepEqual(shown, [512, true, 'none']);
    await h.close();
  });
});
