// The views with endless animations, frozen at fixed times and grabbed from the X server, look as
// in the reference pictures of tests/artifacts/animations/ and run the same animations with the
// same timing. The references were taken from the program as it drew every frame, before its
// animations were sampled for software painting. Painted in software (no GPU, as here), the
// program steps each animation from one sample instant to the next: at a sample instant it shows
// the reference's picture of that instant, and between two it still shows the earlier one. The
// pictures of this run are written beside the references, in after/.
//   ORQUEL_WRITE_REFERENCE=1 ... writes new references instead of comparing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { launch } from './harness/index.mjs';
import { ARTIFACTS, boxBlur, captureWindow, decodePng, diffImages } from './harness/pixels.mjs';

const REFERENCE = path.join(ARTIFACTS, 'animations');
const WRITE = process.env.ORQUEL_WRITE_REFERENCE === '1';
const OUT = WRITE ? REFERENCE : path.join(REFERENCE, 'after');

// Milliseconds into every animation at which the references show each view: rising, peaking
// and falling parts of the 2 s, 3 s, 4 s, 5.5 s and 8 s cycles, each an instant at which every
// animation of the view takes a sample when painted in software.
const TIMES = { loading: [0, 500, 1500, 2500], login: [0, 500, 1500, 2500], home: [0, 1000, 2000, 5000] };
// [when the view is grabbed, the reference it must match]. Painted in software, 200 ms after an
// instant lies before every animation's next sample, so the view still shows that instant (every
// animation of these views runs forwards until 3 s).
const SHOTS = (view, software) => [...TIMES[view].map((t) => [t, t]), ...(software ? [[TIMES[view][1] + 200, TIMES[view][1]]] : [])];
const SOFTWARE = !existsSync('/dev/dri');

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
      keyframes: a.effect.getKeyframes().length,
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

  test('the host tells the page how it paints: in software without a GPU render node', async () => {
    assert.equal(await app.execute(() => window.__HOST_INTERNALS__.metadata.painting), SOFTWARE ? 'software' : 'composited');
  });

  for (const view of ['loading', 'login', 'home']) {
    test(view, async () => {
      assert.equal(await app.executeAsync(enter, view), `view-${view}`);
      const shots = [];
      let running;
      for (const [t, as] of SHOTS(view, SOFTWARE && !WRITE)) {
        running = await app.execute(freeze, t);
        await app.executeAsync(painted);
        const shot = await captureWindow(app, path.join(OUT, `${view}-${t}.png`));
        shots.push({ name: `${view}-${t}.png`, reference: `${view}-${as}.png`, shot });
      }
      const timing = path.join(REFERENCE, `${view}.json`);
      if (WRITE) {
        writeFileSync(timing, JSON.stringify(running.map(({ keyframes, ...a }) => a), null, 2) + '\n');
        return;
      }
      // Every animation of the reference still runs with its timing; a cheaper drawing may add
      // helper layers that run beside it. Painted in software, each runs stepped, on sampled
      // keyframes (more than the at most four of the sheets' own), and the rest of its timing as
      // before.
      const left = [...running];
      for (const want of JSON.parse(readFileSync(timing, 'utf8'))) {
        const i = left.findIndex(({ keyframes, ...a }) =>
          SOFTWARE ? JSON.stringify({ ...a, easing: want.easing }) === JSON.stringify(want) && a.easing === 'steps(1)' && keyframes > 4 : JSON.stringify(a) === JSON.stringify(want));
        assert.ok(i >= 0, `${view}: no animation ${JSON.stringify(want)} among ${JSON.stringify(running)}`);
        left.splice(i, 1);
      }
      for (const { name, reference: as, shot } of shots) {
        const reference = decodePng(readFileSync(path.join(REFERENCE, as)));
        // The compositor draws scaled and moved layers from textures, so edges and text may sit
        // part of a pixel over and the cross-faded glows and bars differ a little midway. Faint
        // layers must stay (the scan lines add only 4 to 6 levels): at most 1 % of the pixels may
        // move by more than 3 levels. Averaged over 3 x 3 pixels, at most 0.1 % may move by more
        // than 16, which a missing glow, bar or star layer, or a frame of another time, exceeds.
        const fine = diffImages(reference, shot, { tolerance: 3 });
        const coarse = diffImages(boxBlur(reference), boxBlur(shot), { tolerance: 16 });
        assert.ok(fine.share <= 0.01 && coarse.share <= 0.001,
          `${name} against ${as}: ${fine.differing} pixels differ by more than 3 levels (within ${JSON.stringify(fine.box)}); ` +
            `${coarse.differing} by more than 16 averaged over 3 x 3 (within ${JSON.stringify(coarse.box)})`);
      }
    });
  }
});
