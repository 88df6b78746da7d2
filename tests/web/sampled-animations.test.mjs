// When the host says it paints the page in software, the endless decorative animations run as
// samples of their own curves: the same animations (name, duration, delay, direction), stepped,
// and at every instant showing a value that the animation as written shows at a sample instant.
// When the host composites, or outside the host, they run as written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { useHarness } from './harness/index.mjs';
import { openPage } from './home-helpers.mjs';
import { OUTPUT, SHEETS, samplePeriod, sampledSheet } from '../../scripts/sample-animations.mjs';

const harness = useHarness();

const SHEET = 'styles/sampled-animations.css';

// Each view as the page enters it (in this order from the sign-in view), the chat with a sent
// message so that its typing dots run.
const ENTER = {
  login: async () => {},
  home: async (p) => p.enterHome(),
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
  loading: async (p) => p.evaluate(async () => (await import('/js/app.js')).showView('loading')),
};
// The shortest sample period of each view: that of its sheet.
const PERIOD = Object.fromEntries(SHEETS.map(({ sheet, period }) => [sheet.replace('.css', ''), period]));

const open = (harness, painting, options = {}) =>
  openPage(harness, {
    clock: false,
    engine: { 'chat.history': { history: [] }, 'chat.send': {} },
    ...options,
    beforeLoad: async (page) => {
      if (painting) await page.addInitScript((how) => (window.__HOST_INTERNALS__.metadata.painting = how), painting);
      await options.beforeLoad?.(page);
    },
  });

// The endless CSS animations of the shown view, each with its timing and the values it gives its
// element at each of `times` (ms of the animation's current time), read with every animation
// paused there. Keyed by name, element and delay, so that two pages can be compared.
function readAnimations(times) {
  const endless = document.getAnimations().filter((a) => a instanceof CSSAnimation && a.effect.getTiming().iterations === Infinity);
  const keyOf = (a) => {
    const steps = [];
    for (let e = a.effect.target; e.parentElement; e = e.parentElement) steps.unshift(e.id ? '#' + e.id : [...e.parentElement.children].indexOf(e));
    return `${a.animationName} ${steps.join('>')}${a.effect.pseudoElement || ''} ${a.effect.getTiming().delay}`;
  };
  const out = {};
  for (const a of endless) {
    const timing = a.effect.getTiming();
    const frames = a.effect.getKeyframes();
    const properties = [...new Set(frames.flatMap((f) => Object.keys(f).filter((k) => !['offset', 'computedOffset', 'easing', 'composite'].includes(k))))];
    out[keyOf(a)] = {
      name: a.animationName,
      duration: timing.duration,
      delay: timing.delay,
      direction: timing.direction,
      easings: [...new Set(frames.slice(0, -1).map((f) => f.easing))],
      keyframes: frames.length,
      properties,
      values: [],
    };
  }
  for (const t of times) {
    for (const a of endless) {
      a.pause();
      a.currentTime = t;
    }
    for (const a of endless) {
      const style = getComputedStyle(a.effect.target, a.effect.pseudoElement);
      const entry = out[keyOf(a)];
      entry.values.push(entry.properties.map((p) => style.getPropertyValue(p.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase()))).join(' | '));
    }
  }
  return out;
}

const numbers = (text) => (text.match(/-?\d*\.?\d+(e-?\d+)?/g) || []).map(Number);
const same = (a, b) => {
  const x = numbers(a);
  const y = numbers(b);
  return x.length === y.length && x.every((v, i) => Math.abs(v - y[i]) <= 1e-3 * Math.max(1, Math.abs(v)));
};

test('the sampled sheet is what the generator makes of the view sheets as they stand', () => {
  assert.equal(readFileSync(OUTPUT, 'utf8'), sampledSheet(), 'run node scripts/sample-animations.mjs');
});

for (const view of Object.keys(ENTER)) {
  test(`${view}: painted in software, every endless animation steps through samples of its own curve`, async () => {
    const period = PERIOD[view];
    const written = await open(harness, 'composited');
    const sampled = await open(harness, 'software');
    try {
      for (const p of [written, sampled]) {
        await ENTER[view](p);
        await p.page.waitForSelector(`#view-${view}.active`);
      }
      assert.equal(await written.page.$(`link[href="${SHEET}"]`), null, 'composited: the sheet is not loaded');
      await sampled.page.waitForFunction((href) => [...document.styleSheets].some((s) => s.href?.endsWith(href)), SHEET);

      // Two cycles of the longest animation: every instant of the view's shortest period, and
      // 1 ms, half a period and 1 ms before the next instant after each.
      const longest = await written.evaluate(() => Math.max(...document.getAnimations().map((a) => a.effect.getTiming().duration)));
      const instants = [];
      for (let t = 0; t <= 2 * longest; t += period) instants.push(t);
      const times = [...instants, ...instants.flatMap((t) => [t + 1, t + period / 2, t + period - 1])];
      const original = await written.evaluate(readAnimations, instants);
      const stepped = await sampled.evaluate(readAnimations, times);

      assert.deepEqual(Object.keys(stepped).sort(), Object.keys(original).sort(), 'the same animations on the same elements');
      assert.ok(Object.keys(original).length > 0, 'the view runs endless animations');
      for (const [key, want] of Object.entries(original)) {
        const got = stepped[key];
        for (const field of ['name', 'duration', 'delay', 'direction']) assert.equal(got[field], want[field], `${key}: ${field}`);
        assert.ok(want.easings.every((e) => !e.startsWith('steps')), `${key}: as written, not stepped`);
        assert.deepEqual(got.easings, ['steps(1)'], `${key}: stepped`);
        assert.ok(got.keyframes > want.keyframes, `${key}: sampled keyframes`);
        // At each of its own sample instants the animation as written; from one to the next the
        // value of the one before (or, played backwards, of the one after): never one between.
        const own = samplePeriod(got.name);
        const at = (t) => want.values[t / period];
        times.forEach((t, i) => {
          const held = [...new Set([Math.floor(t / own) * own, Math.ceil(t / own) * own])].map(at).filter((v) => v !== undefined);
          assert.ok(held.length > 0 && held.some((v) => same(got.values[i], v)), `${key} at ${t} ms: ${got.values[i]}, as written at its samples ${held.join(' / ')}`);
        });
      }
    } finally {
      await written.close();
      await sampled.close();
    }
  });
}

test('when the host says nothing of its painting, the animations run as written', async () => {
  const p = await openPage(harness, { clock: false });
  try {
    assert.equal(await p.page.$(`link[href="${SHEET}"]`), null);
    const easings = await p.evaluate(() => document.getAnimations().filter((a) => a.effect.getTiming().iterations === Infinity).map((a) => a.effect.getKeyframes()[0].easing));
    assert.ok(easings.length > 0 && easings.every((e) => e === 'ease-in-out'), easings.join());
  } finally {
    await p.close();
  }
});

test('painted in software with reduced motion, the endless animations rest at their first frame', async () => {
  const p = await open(harness, 'software', { beforeLoad: (page) => page.emulateMedia({ reducedMotion: 'reduce' }) });
  try {
    await p.page.waitForFunction((href) => [...document.styleSheets].some((s) => s.href?.endsWith(href)), SHEET);
    for (const view of Object.keys(ENTER)) {
      await ENTER[view](p);
      await p.page.waitForSelector(`#view-${view}.active`);
      const list = await p.evaluate(() => document.getAnimations().map((a) => ({ name: a.animationName, state: a.playState, time: a.currentTime, endless: a.effect.getTiming().iterations === Infinity })));
      assert.deepEqual(list.filter((a) => a.state === 'running'), [], `${view}: nothing runs`);
      assert.ok(list.filter((a) => a.endless).every((a) => a.state === 'paused' && a.time === 0), view);
    }
  } finally {
    await p.close();
  }
});
