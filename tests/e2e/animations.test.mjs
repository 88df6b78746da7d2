// The views with endless animations, frozen at fixed times and grabbed from the X server, look as
// in the reference pictures of tests/artifacts/animations/ and run the same animations with the
// same timing. The references were taken from the program before its animations were redrawn to
// be cheap in software; the pictures of this run are written beside them, in after/.
//   ORQUEL_WRITE_REFERENCE=1 ... writes new references instead of comparing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { launch } from './harness/index.mjs';
import { ARTIFACTS, boxBlur, captureWindow, decodePng, diffImages } from './harness/pixels.mjs';

const REFERENCE = path.join(ARTIFACTS, 'animations');
const WRITE = process.env.ORQUEL_WRITE_REFERENCE === '1';
const OUT = WRITE ? REFERENCE : path.join(REFERENCE, 'after');

// Milliseconds into every animation at which the view is compared: rising, peaking and falling
// parts of the 2 s, 3 s, 4 s, 5.5 s and 8 s cycles.
const TIMES = [0, 700, 1500, 2600];

// Puts a view on screen the way the page does, with its texts in a fixed state.
async function enter(view) {
  const app = await import(new URL('js/app.js', document.baseURI).href);
  if (view === 'home') {
    const home = await import(new URL('js/views/home.js', document.baseURI).href);
    home.initHome();
  }
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  // Shown, left and shown again, as a user comes back to it: each showing starts its animations.
  app.showView(view);
  await frame();
  app.showView(view === 'projects' ? 'chat' : 'projects');
  await frame();
  app.showView(view);
  if (view === 'loading') document.getElementById('loading-status').textContent = 'Ready';
  // The tiles fade in one after another; wait until the last has settled.
  await new Promise((r) => setTimeout(r, 1500));
  return document.querySelector('.view.active')?.id;
}

// Pauses every CSS animation at `t` ms and answers what runs: name and timing of each.
function freeze(t) {
  // No caret: a field focused while its view was hidden keeps the selection, and its caret blinks.
  document.activeElement?.blur?.();
  getSelection()?.removeAllRanges();
  const running = [];
  for (const a of document.getAnimations()) {
    if (!(a instanceof CSSAnimation)) continue;
    a.pause();
    a.currentTime = t;
    const timing = a.effect.getTiming();
    running.push({
      name: a.animationName,
      duration: timing.duration,
      delay: timing.delay,
      iterations: timing.iterations === Infinity ? 'infinite' : timing.iterations,
      direction: timing.direction,
      easing: a.effect.getKeyframes()[0]?.easing,
    });
  }
  return running.sort((x, y) => JSON.stringify(x).localeCompare(JSON.stringify(y)));
}

const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300))));

describe('endless animations look as before', () => {
  let app;
  before(async () => {
    app = await launch({});
    await app.waitFor(() => app.execute(() => document.querySelector('.view.active')?.id === 'view-login'), { what: 'the sign-in view', timeout: 15000 });
    // The pointer stays off the window, so nothing is hovered.
    await app.xdotool('mousemove', '0', '0');
  });
  after(async () => {
    await app?.stop();
    app?.remove();
  });

  for (const view of ['loading', 'login', 'home']) {
    test(view, async () => {
      assert.equal(await app.executeAsync(enter, view), `view-${view}`);
      const shots = [];
      let running;
      for (const t of TIMES) {
        running = await app.execute(freeze, t);
        await app.executeAsync(painted);
        const name = `${view}-${t}.png`;
        const shot = await captureWindow(app, path.join(OUT, name));
        shots.push({ name, shot });
      }
      const timing = path.join(REFERENCE, `${view}.json`);
      if (WRITE) {
        writeFileSync(timing, JSON.stringify(running, null, 2) + '\n');
        return;
      }
      // Every animation of the reference still runs with its timing; a cheaper drawing may add
      // helper layers that run beside it.
      const left = [...running];
      for (const want of JSON.parse(readFileSync(timing, 'utf8'))) {
        const i = left.findIndex((a) => JSON.stringify(a) === JSON.stringify(want));
        assert.ok(i >= 0, `${view}: no animation ${JSON.stringify(want)} among ${JSON.stringify(running)}`);
        left.splice(i, 1);
      }
      for (const { name, shot } of shots) {
        const reference = decodePng(readFileSync(path.join(REFERENCE, name)));
        // The compositor draws scaled and moved layers from textures, so edges and text may sit
        // part of a pixel over and the cross-faded glows and bars differ a little midway. Faint
        // layers must stay (the scan lines add only 4 to 6 levels): at most 1 % of the pixels may
        // move by more than 3 levels. Averaged over 3 x 3 pixels, at most 0.1 % may move by more
        // than 16, which a missing glow, bar or star layer, or a frame of another time, exceeds.
        const fine = diffImages(reference, shot, { tolerance: 3 });
        const coarse = diffImages(boxBlur(reference), boxBlur(shot), { tolerance: 16 });
        assert.ok(fine.share <= 0.01 && coarse.share <= 0.001,
          `${name}: ${fine.differing} pixels differ by more than 3 levels (within ${JSON.stringify(fine.box)}); ` +
            `${coarse.differing} by more than 16 averaged over 3 x 3 (within ${JSON.stringify(coarse.box)})`);
      }
    });
  }
});
