// GTK's animation switch reaches the page: with gtk-enable-animations=false in the user's GTK
// settings, WebKitGTK answers prefers-reduced-motion: reduce, the sign-in view runs no animation,
// no element of any view has a transition, and a hovered home tile, a dismissed update banner and
// an opened tool row show their end at once; without it the page animates as before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { ENGINE, launch } from './harness/index.mjs';
import { dismissBanner, hoveredTile, transitionedElements, turnToolArrow } from './harness/motion.mjs';

const STATE = `(async () => {
  await new Promise((r) => { const wait = () => document.querySelector('#view-login.active') ? r() : setTimeout(wait, 50); wait(); });
  return {
    reduce: matchMedia('(prefers-reduced-motion: reduce)').matches,
    running: document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName ?? a.transitionProperty).sort(),
  };
})()`;

// A chat turn that shows one tool row.
const SCRIPT = { turns: [[{ notify: 'tool_use', params: { tool: 'read_file', args: { path: 'a' } } }, { notify: 'done', params: {} }]] };

const enter = (app, source) => app.evaluate(`(async () => { ${source} })()`);

for (const animations of [false, true]) {
  test(`gtk-enable-animations=${animations}`, async () => {
    const config = mkdtempSync(path.join(tmpdir(), 'orquel-gtk-'));
    mkdirSync(path.join(config, 'gtk-3.0'));
    writeFileSync(path.join(config, 'gtk-3.0/settings.ini'), `[Settings]\ngtk-enable-animations=${animations}\n`);
    const app = await launch({
      sidecar: ENGINE,
      env: { XDG_CONFIG_HOME: config, ORQUEL_ENGINE_SCENARIO: `protocol ${JSON.stringify(SCRIPT)}\n` },
    });
    try {
      const state = await app.evaluate(STATE);
      if (animations) {
        assert.equal(state.reduce, false);
        assert.deepEqual(state.running.filter((n) => n !== 'card-appear'), ['logo-glow', 'logo-glow', 'twinkle-a', 'twinkle-b']);
      } else {
        assert.deepEqual(state, { reduce: true, running: [] });
      }
      const swept = [...await app.execute(transitionedElements)];

      // Home, its tiles in (they fade in when animations are on), and the pointer on the first.
      await enter(app, `
        const [{ initHome }, { showView }] = await Promise.all([import('./js/views/home.js'), import('./js/app.js')]);
        initHome();
        showView('home');`);
      await app.waitFor(() => app.execute(() => [...document.querySelectorAll('.module-tile')].every(
        (t) => t.getAnimations().length === 0 && getComputedStyle(t).opacity === '1')), { what: 'the tiles', timeout: 15000 });
      swept.push(...await app.execute(transitionedElements));
      const win = await app.window();
      const box = await app.execute(() => document.querySelector('.module-tile').getBoundingClientRect().toJSON());
      await app.xdotool('mousemove', String(Math.round(win.x + box.x + box.width / 2)), String(Math.round(win.y + box.y + box.height / 2)));
      const tile = await app.waitFor(async () => {
        const t = await app.execute(hoveredTile);
        return t.hovered ? t : null;
      }, { what: 'the hovered tile' });
      if (animations) {
        assert.deepEqual(tile.durations, ['0.3s, 0.3s', '0.5s']);
      } else {
        assert.deepEqual(tile, {
          hovered: true, transform: 'matrix(1.02, 0, 0, 1.02, 0, -3)', shimmer: '100% 0px', durations: ['0s', '0s'], running: [],
        });
      }
      await app.xdotool('mousemove', String(win.x + win.width + 20), String(win.y + win.height + 20));

      // "Later" on the update banner: collapsed at once, only its bottom border left.
      const collapse = await app.executeAsync(dismissBanner);
      assert.deepEqual(collapse, animations
        ? { height: '36px', opacity: '1', moving: ['height', 'opacity'] }
        : { height: '1px', opacity: '0', moving: [] });

      // A tool row in the chat, its arrow turned by a click.
      await enter(app, `
        const [{ initChat }, { showView }] = await Promise.all([import('./js/views/tamber.js'), import('./js/app.js')]);
        initChat('Default');
        showView('chat');`);
      await app.execute(() => {
        const input = document.getElementById('chat-input');
        input.value = 'tool';
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
      });
      await app.waitFor(() => app.execute(() => document.querySelector('.tool-row') !== null), { what: 'the tool row', timeout: 15000 });
      swept.push(...await app.execute(transitionedElements));
      const turn = await app.execute(turnToolArrow);
      assert.deepEqual(turn, animations ? { angle: 0, moving: 1 } : { angle: 90, moving: 0 });

      if (animations) assert.ok(swept.length > 20, `the sheets' transitions: ${swept.length}`);
      else assert.deepEqual(swept, [], 'no transition anywhere');
    } finally {
      await app.stop();
      app.remove();
      rmSync(config, { recursive: true, force: true });
    }
  });
}
