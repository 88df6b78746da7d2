// With the desktop's animations turned off (prefers-reduced-motion: reduce), no view runs an
// animation: the endless ones rest at their first frame, the entrances are over at once. Without
// it, every view animates as before.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness } from './harness/index.mjs';
import { openPage } from './home-helpers.mjs';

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
      const [{ initChat }, { showView }] = await Promise.all([import('/js/views/chat.js'), import('/js/app.js')]);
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

for (const reducedMotion of ['reduce', 'no-preference']) {
  test(`every view with prefers-reduced-motion: ${reducedMotion}`, async () => {
    const p = await openPage(harness, {
      clock: false,
      engine: { 'projects.list': { projects: [] }, 'chat.history': { history: [] }, 'chat.send': {}, 'mirl.history': { history: [] }, 'mirl.send': {} },
      beforeLoad: (page) => page.emulateMedia({ reducedMotion }),
    });
    const found = {};
    for (const [view, enter] of Object.entries(ENTER)) {
      await enter(p);
      await p.page.waitForSelector(`#view-${view}.active`);
      const list = await animations(p);
      found[view] = list;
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
    await p.close();
  });
}
