// The home view in the real page: names, tiles and their entrance, the model-key check with its
// pending launch through the settings dialog, sign-out and the scheduled update check.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness } from './harness/index.mjs';
import { EngineError, HANG, USER, openPage } from './home-helpers.mjs';

const harness = useHarness();

const NO_KEY = { settings: { api_key: '', gemini_api_key: '', ollama_base_url: 'http://localhost:11434' } };
const WITH_KEY = { settings: { api_key: 'sk-ant-1' } };

// Engine answers for entering either application.
const APPS = {
  'project.list': { projects: [{ name: 'alpha', description: '' }] },
  'mirl.history': { history: [] },
  'settings.set': { status: 'saved' },
};

async function home(options = {}) {
  const p = await openPage(harness, { ...options, engine: { ...APPS, ...options.engine } });
  await p.enterHome(options.homeUser);
  return p;
}

const tile = (id) => `.module-tile[data-module-id="${id}"]`;
const methods = (p) => p.requests.map((r) => r.method);

async function saveDialog(p) {
  await p.page.click('#settings-save');
  await p.settle();
}

describe('names, footer and tiles', () => {
  const cases = [
    ['firstName', { email: 'ada@example.com', firstName: 'Ada' }, 'Ada'],
    ['empty firstName, email', { email: 'ada@example.com', firstName: '' }, 'ada@example.com'],
    ['neither', { firstName: '', email: '' }, 'there'],
    ['no record', null, 'there'],
  ];
  for (const [what, user, shown] of cases) {
    test(`display name: ${what}`, async () => {
      const p = await home({ homeUser: user });
      assert.equal(await p.text('#home-user-name'), shown);
      assert.equal(await p.text('#home-welcome'), 'Welcome back, ' + shown);
      await p.close();
    });
  }

  test('a name with markup is shown as text', async () => {
    const p = await home({ homeUser: { firstName: '<img src=x onerror="window.__hit=1">' } });
    assert.equal(await p.count('#view-home img:not(.home-header-logo)'), 0);
    assert.equal(await p.text('#home-user-name'), '<img src=x onerror="window.__hit=1">');
    await p.close();
  });

  test('the footer names the version', async () => {
    const p = await home();
    assert.equal(await p.text('#home-footer-version'), 'Orquel Alpha 2.0.2  ·  Powered by AI');
    await p.close();
  });

  test('nine tiles in table order, fading in 100 ms apart from 50 ms; re-initialising never makes more', async () => {
    const p = await home();
    const tiles = () =>
      p.page.$$eval('#tiles-grid > .module-tile', (els) => els.map((e) => ({
        id: e.dataset.moduleId,
        name: e.querySelector('.tile-name').textContent,
        tagline: e.querySelector('.tile-tagline').textContent,
        status: e.querySelector('.tile-status')?.textContent ?? null,
        open: e.classList.contains('module-open'),
        opacity: e.style.opacity,
        transform: e.style.transform,
      })));
    const list = await tiles();
    assert.deepEqual(list.map((t) => [t.id, t.name, t.status, t.open]), [
      ['tamber', 'Tamber', null, true],
      ['mirl', 'Mirl', null, true],
      ['vuntal', 'Vuntal', 'Coming soon', false],
      ['salvek', 'Salvek', 'Coming soon', false],
      ['ildrac', 'Ildrac', 'Coming soon', false],
      ['oramy', 'Oramy', 'Coming soon', false],
      ['pelisk', 'Pelisk', 'Coming soon', false],
      ['cuvani', 'Cuvani', 'Coming soon', false],
      ['yelbo', 'Yelbo', 'Coming soon', false],
    ]);
    assert.equal(list[1].tagline, 'Documents, research & operations');
    assert.ok(list.every((t) => t.opacity === '0' && t.transform === 'translateY(8px)'));

    const visible = async () => (await tiles()).map((t) => t.opacity === '1');
    await p.clock.runFor(49);
    assert.equal((await visible()).filter(Boolean).length, 0);
    await p.clock.runFor(1);
    assert.deepEqual(await visible(), [true, false, false, false, false, false, false, false, false]);
    await p.clock.runFor(100 * 7);
    assert.equal((await visible()).filter(Boolean).length, 8);
    await p.clock.runFor(100);
    assert.ok((await visible()).every(Boolean));
    const last = await p.page.$eval(tile('yelbo'), (e) => [e.style.transition, e.style.transform]);
    assert.deepEqual(last, ['opacity 0.3s, transform 0.3s', 'translateY(0px)']);

    await p.enterHome();
    await p.enterHome();
    assert.equal(await p.count('#tiles-grid > *'), 9);
    await p.close();
  });

  test('banners: image over the colour for the apps, the colour alone for planned modules', async () => {
    const p = await home();
    const banner = (id) => p.page.$eval(tile(id) + ' .tile-banner', (e) => [e.style.backgroundImage, e.style.backgroundColor]);
    const [image, colour] = await banner('mirl');
    assert.match(image, /url\(["']?\.\/assets\/tile_mirl\.png["']?\)/);
    assert.equal(colour, 'rgb(74, 158, 221)');
    assert.deepEqual(await banner('oramy'), ['initial', 'rgb(34, 211, 238)']);
    assert.equal(await p.page.$eval(tile('oramy') + ' .tile-accent-bar', (e) => e.style.backgroundColor), 'rgb(34, 211, 238)');
    await p.close();
  });
});

describe('opening an application', () => {
  test('a "Coming soon" tile sends nothing and changes nothing', async () => {
    const p = await home({ engine: { 'settings.get': NO_KEY } });
    await p.page.click(tile('salvek'));
    await p.settle();
    assert.deepEqual(methods(p), []);
    assert.equal(await p.count('.settings-overlay'), 0);
    assert.equal(await p.activeView(), 'view-home');
    await p.close();
  });

  const keyCases = [
    ['api_key', { settings: { api_key: 'sk-ant-1' } }, 'view-projects'],
    ['claude_api_key alone', { settings: { api_key: '', claude_api_key: 'sk-ant-2' } }, 'view-projects'],
    ['a flat answer', { api_key: 'sk-ant-3' }, 'view-projects'],
    ['gemini_api_key alone', { settings: { gemini_api_key: 'AIza', ollama_base_url: 'http://x' } }, 'dialog'],
    ['an engine error', new EngineError('broken'), 'dialog'],
  ];
  for (const [what, answer, outcome] of keyCases) {
    test(`Tamber with ${what}: ${outcome === 'dialog' ? 'the settings dialog opens' : 'the project list opens'}`, async () => {
      const p = await home({ engine: { 'settings.get': answer } });
      await p.page.click(tile('tamber'));
      await p.waitForRequest('settings.get');
      await p.settle();
      if (outcome === 'dialog') {
        assert.equal(await p.count('.settings-overlay'), 1);
        assert.equal(await p.activeView(), 'view-home');
      } else {
        assert.equal(await p.count('.settings-overlay'), 0);
        assert.equal(await p.activeView(), outcome);
        await p.waitForRequest('project.list');
      }
      assert.deepEqual(p.requestsTo('settings.get')[0].params, {});
      await p.close();
    });
  }

  test('Mirl with a key launches Mirl and asks for its history', async () => {
    const p = await home({ engine: { 'settings.get': WITH_KEY } });
    await p.page.click(tile('mirl'));
    await p.waitForRequest('mirl.history');
    assert.equal(await p.activeView(), 'view-mirl');
    await p.close();
  });

  test('with no sidecar the click fails at once on the host command and opens the dialog', async () => {
    const p = await home({ refuse: true });
    await p.page.click(tile('tamber'));
    await p.waitForRequest('settings.get');
    await p.settle();
    // No clock advance: the 30-second limit plays no part.
    assert.equal(await p.count('.settings-overlay'), 1);
    await p.close();
  });

  test('a settings.get without an answer opens the dialog after the 30-second limit', async () => {
    const p = await home({ engine: { 'settings.get': HANG } });
    await p.page.click(tile('tamber'));
    await p.waitForRequest('settings.get');
    await p.clock.runFor(29999);
    assert.equal(await p.count('.settings-overlay'), 0);
    await p.clock.runFor(1);
    await p.settle();
    assert.equal(await p.count('.settings-overlay'), 1);
    await p.close();
  });
});

describe('a key check answered after the user went on', () => {
  // [what the user did while Tamber's settings.get was under way, the view that must stay]
  const moves = [
    ['signed out', async (p) => {
      await p.page.click('#home-logout-btn');
      await p.page.waitForSelector('#view-login.active');
    }, 'view-login'],
    ['signed out and in again', async (p) => {
      await p.page.click('#home-logout-btn');
      await p.page.waitForSelector('#view-login.active');
      await p.signIn();
    }, 'view-home'],
    ['opened Mirl', async (p) => {
      await p.page.click(tile('mirl'));
      await p.waitForRequest('mirl.history');
    }, 'view-mirl'],
  ];
  for (const [answerName, answer] of [['a key', WITH_KEY], ['no key', NO_KEY]]) {
    for (const [what, move, view] of moves) {
      test(`with ${answerName}, after the user ${what}: nothing launches and no dialog opens`, async () => {
        let first = true;
        const p = await home({
          engine: { 'settings.get': () => (first ? ((first = false), HANG) : WITH_KEY) },
        });
        await p.page.click(tile('tamber'));
        const late = await p.waitForRequest('settings.get');
        await move(p);
        await p.respond(late, answer);
        await p.settle();
        await p.clock.runFor(1000);
        assert.equal(await p.activeView(), view);
        assert.equal(p.requestsTo('project.list').length, 0);
        assert.equal(await p.count('.settings-overlay'), 0);
        await p.close();
      });
    }
  }
});

describe('the pending launch', () => {
  test('Tamber without a key: closing launches nothing, a failed save nothing, a successful save the project list', async () => {
    let fail = false;
    const p = await home({
      engine: { 'settings.get': NO_KEY, 'settings.set': () => (fail ? new EngineError('disk full') : { status: 'saved' }) },
    });
    await p.page.click(tile('tamber'));
    await p.page.waitForSelector('.settings-overlay');
    await p.page.click('#settings-close');
    await p.settle();
    assert.equal(await p.activeView(), 'view-home');
    assert.equal(p.requestsTo('project.list').length, 0);

    // The pending launch outlives the dialog: the header's gear opens it again.
    await p.page.click('#home-settings-btn');
    fail = true;
    await saveDialog(p);
    assert.equal(await p.text('#settings-save'), 'Save failed');
    assert.equal(await p.activeView(), 'view-home');
    fail = false;
    await saveDialog(p);
    await p.waitForRequest('project.list');
    assert.equal(await p.activeView(), 'view-projects');
    // The dialog still shows the check mark over the list, then closes.
    assert.equal(await p.text('#settings-save'), 'Saved ✓');
    await p.clock.runFor(600);
    assert.equal(await p.count('.settings-overlay'), 0);
    await p.close();
  });

  test('Tamber then Mirl, both without a key, then a save: only Mirl', async () => {
    const p = await home({ engine: { 'settings.get': NO_KEY } });
    await p.page.click(tile('tamber'));
    await p.page.waitForSelector('.settings-overlay');
    await p.page.click('#settings-close');
    await p.page.click(tile('mirl'));
    await p.waitForRequest('settings.get', 2);
    await p.page.waitForSelector('.settings-overlay');
    await saveDialog(p);
    await p.waitForRequest('mirl.history');
    assert.equal(await p.activeView(), 'view-mirl');
    assert.equal(p.requestsTo('project.list').length, 0);
    await p.close();
  });

  test('Tamber without a key, close, sign out and in, save: nothing launches', async () => {
    const p = await home({ engine: { 'settings.get': NO_KEY } });
    await p.page.click(tile('tamber'));
    await p.page.waitForSelector('.settings-overlay');
    await p.page.click('#settings-close');
    await p.page.click('#home-logout-btn');
    await p.page.waitForSelector('#view-login.active');
    assert.equal(await p.evaluate(async () => (await import('/js/api.js')).getUser()), null);
    await p.signIn();
    await p.page.click('#home-settings-btn');
    await saveDialog(p);
    await p.clock.runFor(600);
    assert.equal(await p.activeView(), 'view-home');
    assert.equal(p.requestsTo('project.list').length, 0);
    // Sign-out tells the sidecar nothing.
    assert.deepEqual([...new Set(methods(p))], ['settings.get', 'settings.set']);
    await p.close();
  });
});

describe('coming back and the update check', () => {
  test('returning from the project list or Mirl shows the tiles as left and schedules no check', async () => {
    const p = await openPage(harness, { engine: { ...APPS, 'settings.get': WITH_KEY } });
    // The host's updater is asked once per check; it answers "no update" here.
    p.host.handle('plugin:updater|check', () => null);
    const checks = () => p.host.callsTo('plugin:updater|check').length;
    await p.enterHome();
    await p.clock.runFor(1000);
    await p.settle();
    assert.equal(checks(), 0);
    await p.clock.runFor(2000);
    await p.settle();
    assert.equal(checks(), 1);

    const before = await p.page.$eval('#tiles-grid', (e) => e.innerHTML);
    await p.page.click(tile('tamber'));
    await p.page.waitForSelector('#view-projects.active');
    await p.page.click('#projects-back-btn');
    await p.page.click(tile('mirl'));
    await p.page.waitForSelector('#view-mirl.active');
    await p.page.click('#mirl-back-btn');
    assert.equal(await p.activeView(), 'view-home');
    assert.equal(await p.page.$eval('#tiles-grid', (e) => e.innerHTML), before);
    await p.clock.runFor(10000);
    await p.settle();
    assert.equal(checks(), 1);

    // Two initialisations run two checks.
    await p.enterHome();
    await p.clock.runFor(3000);
    await p.settle();
    assert.equal(checks(), 2);
    await p.close();
  });
});
