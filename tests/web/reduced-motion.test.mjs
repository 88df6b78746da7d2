// With the desktop's animations turned off (prefers-reduced-motion: reduce), no view runs an
// animation or a transition: the endless ones rest at their first frame, the entrances are over
// at once, and a change of state (a hover, a collapse, a turn) shows its end at once. Without it,
// every view animates as before.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness } from './harness/index.mjs';
import { openPage } from './home-helpers.mjs';
import { dismissBanner, hoveredTile, transitionedElements, turnToolArrow } from '../e2e/harness/motion.mjs';

const harness = useHarness();

// Each view as the page enters it, with what shows its animated parts: the typing indicator of a
// sent message, a running tool row.
const ENTER = {
  login: async () => {},
  home: async (p) => p.enterHome(),
  projects: async (p) => p.evaluate(async () => {
    const [{ initProjects }, { showView }] = await Promise.all([import('/js/views/projects.js'), import('/js/app.js')]);
    initProjects();
    showView('projects');
  }),
  chat: async (p) => {
    await p.evaluate(async () => {
      const [{ initChat }, { showView }] = await Promise.all([import('/js/views/tamber.js'), import('/js/app.js')]);
      initChat('demo');
      showView('chat');
    });
    await p.page.fill('#chat-input', 'hi');
    await p.page.press('#chat-input', 'Control+Enter');
    await p.page.waitForSelector('#typing-indicator');
  },
  mirl: async (p) => {
    await p.enterMirl();
    await p.notify('tool_use', { tool: 'search', args: {} });
    await p.page.waitForSelector('.tool-row.running');
  },
  loading: async (p) => p.evaluate(async () => (await import('/js/app.js')).showView('loading')),
};

// The endless animations of each view, by name, as they run today.
const ENDLESS = {
  login: ['logo-glow', 'logo-glow', 'twinkle-a', 'twinkle-b'],
  home: ['bar-pulse', 'bar-pulse', 'bar-pulse-bright', 'bar-pulse-bright', 'scanlines'],
  projects: [],
  chat: ['typing-bounce', 'typing-bounce', 'typing-bounce'],
  mirl: ['tool-row-wait'],
  loading: ['logo-pulse', 'logo-pulse-glow', 'logo-pulse-glow', 'ring-expand', 'ring-expand'],
};

// The CSS animations of the document: name, state and whether it repeats for ever.
const animations = (p) =>
  p.evaluate(() =>
    document.getAnimations().filter((a) => a instanceof CSSAnimation).map((a) => ({
      name: a.animationName,
      state: a.playState,
      endless: a.effect.getTiming().iterations === Infinity,
      time: a.currentTime,
    })),
  );

const names = (list) => list.map((a) => a.name).sort();

const transitioned = (p) => p.evaluate(`(${transitionedElements})()`);

for (const reducedMotion of ['reduce', 'no-preference']) {
  test(`every view with prefers-reduced-motion: ${reducedMotion}`, async () => {
    const p = await openPage(harness, {
      clock: false,
      engine: { 'projects.list': { projects: [] }, 'chat.history': { history: [] }, 'chat.send': {}, 'mirl.history': { history: [] }, 'mirl.send': {} },
      beforeLoad: (page) => page.emulateMedia({ reducedMotion }),
    });
    const found = {};
    const withTransitions = [];
    for (const [view, enter] of Object.entries(ENTER)) {
      await enter(p);
      await p.page.waitForSelector(`#view-${view}.active`);
      const list = await animations(p);
      found[view] = list;
      withTransitions.push(...await transitioned(p));
      if (reducedMotion === 'reduce') {
        assert.deepEqual(list.filter((a) => a.state === 'running'), [], `${view}: nothing runs`);
        // Each layer of an endless animation keeps its first frame (the dots have none).
        const resting = list.filter((a) => a.endless && a.state === 'paused' && a.time === 0);
        assert.deepEqual(names(resting), ENDLESS[view].filter((n) => n !== 'typing-bounce'), view);
      } else {
        assert.deepEqual(names(list.filter((a) => a.endless && a.state === 'running')), ENDLESS[view], view);
      }
      if (view === 'login') {
        // The card's entrance: none at all, or played as before.
        const entrance = await p.page.$eval('.login-card', (e) => getComputedStyle(e).animationName);
        assert.equal(entrance, reducedMotion === 'reduce' ? 'none' : 'card-appear');
      }
      if (view === 'home') {
        const tiles = await p.page.$$eval('.module-tile', (els) => els.map((e) => [e.style.opacity, e.getAnimations().length]));
        if (reducedMotion === 'reduce') assert.deepEqual(tiles, tiles.map(() => ['', 0]), 'the tiles are there at once');
        else assert.ok(tiles.every(([opacity]) => opacity === '0' || opacity === '1'), 'the tiles fade in');
      }
    }
    if (reducedMotion === 'reduce') assert.deepEqual(withTransitions, [], 'no transition anywhere');
    else assert.ok(withTransitions.length > 20, `the sheets' transitions: ${withTransitions.length}`);
    await p.close();
  });

  // The tile's lift and its shimmer on hover, the update banner's collapse on "Later", the tool
  // row's arrow turning, the settings dialog's tabs: at once, or played out as before.
  test(`changes of state with prefers-reduced-motion: ${reducedMotion}`, async () => {
    const still = reducedMotion === 'reduce';
    const p = await openPage(harness, {
      clock: false,
      engine: { 'chat.history': { history: [] }, 'chat.send': {} },
      beforeLoad: (page) => page.emulateMedia({ reducedMotion }),
    });
    await p.enterHome();
    await p.page.waitForFunction(() => [...document.querySelectorAll('.module-tile')].every((t) => t.getAnimations().length === 0 && getComputedStyle(t).opacity === '1'));

    await p.page.hover('.module-tile');
    const tile = await p.evaluate(`(${hoveredTile})()`);
    if (still) {
      assert.deepEqual(tile, {
        hovered: true, transform: 'matrix(1.02, 0, 0, 1.02, 0, -3)', shimmer: '100% 0px', durations: ['0s', '0s'], running: [],
      });
    } else {
      // The tile's own entrance transition stays on it (inline) and carries the lift.
      assert.deepEqual(tile.durations, ['0.3s, 0.3s', '0.5s']);
    }
    await p.page.mouse.move(0, 0);

    // "Later": the banner's height and opacity as the click leaves them, in the same task.
    const collapse = await p.evaluate(`(${dismissBanner})()`);
    // Collapsed, only its bottom border is left.
    assert.deepEqual(collapse, still
      ? { height: '1px', opacity: '0', moving: [] }
      : { height: '36px', opacity: '1', moving: ['height', 'opacity'] });
    await p.page.waitForSelector('#update-banner', { state: 'detached' });

    // The settings dialog's tabs and buttons.
    await p.evaluate(async () => (await import('/js/components/settings-dialog.js')).openSettings());
    await p.page.waitForSelector('.settings-overlay');
    const settings = await transitioned(p);
    if (still) assert.deepEqual(settings, []);
    else assert.ok(settings.some((t) => t.includes('settings-tab')), settings.join('\n'));
    await p.evaluate(async () => (await import('/js/components/settings-dialog.js')).closeSettings());

    // A tool row's arrow, clicked open.
    await p.evaluate(async () => {
      const [{ initChat }, { showView }] = await Promise.all([import('/js/views/tamber.js'), import('/js/app.js')]);
      initChat('demo');
      showView('chat');
    });
    await p.notify('tool_use', { tool: 'read_file', args: { path: 'a' } });
    await p.page.waitForSelector('.tool-row');
    const turn = await p.evaluate(`(${turnToolArrow})()`);
    assert.deepEqual(turn, still ? { angle: 90, moving: 0 } : { angle: 0, moving: 1 });
    await p.close();
  });
}
