// The page draws its selects and number fields itself so that WebKitGTK shows the views'
// colours (tests/e2e/visual.test.mjs looks at the real window). Here, in Chromium: each select
// drawn by the page is pixel for pixel the list box Chromium itself draws for the views' colours
// and padding, so the page looks the same in both engines; the number field shows no spin buttons.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness } from './harness/index.mjs';
import { decodePng, diffImages, regionMatch } from '../e2e/harness/pixels.mjs';

const harness = useHarness();
let h;
before(async () => {
  h = await harness.open({ commands: { 'plugin:keyring|get': null } });
  await h.page.waitForFunction(() => document.querySelector('.view.active')?.id === 'view-login');
});

// Chromium's own list box: native appearance, no drawn arrow, the padding the views' style gives.
async function compareWithNative(selector, padding) {
  const el = await h.page.$(selector);
  const ours = { box: await el.boundingBox(), shot: decodePng(await el.screenshot()) };
  // A list box keeps its inner layout from when it was first laid out: laid out again from none.
  const restyle = (css) => h.page.$eval(selector, (node, text) => {
    node.style.cssText = text + '; display: none';
    node.getBoundingClientRect();
    node.style.display = '';
  }, css);
  await restyle(`appearance: auto; background-image: none; padding: ${padding}`);
  const native = { box: await el.boundingBox(), shot: decodePng(await el.screenshot()) };
  await restyle('');
  assert.deepEqual(ours.box, native.box, `${selector}: the same box as the native one`);
  const diff = diffImages(ours.shot, native.shot, { tolerance: 24 });
  assert.ok(diff.differing <= 4, `${selector}: ${diff.differing} pixels differ from the native look, in ${JSON.stringify(diff.box)}`);
}

describe('selects look as Chromium draws them natively', () => {
  // [view, select, the views' padding, options to pick]
  const cases = [
    ['chat', '#chat-model-select', '3px 8px', ['claude', 'ollama']],
    ['chat', '#chat-autonomy-select', '3px 8px', ['3', '5']],
    ['mirl', '#mirl-model-select', '3px 8px', ['gemini']],
  ];
  for (const [view, selector, padding, values] of cases) {
    test(`${selector} in the ${view} top bar`, async () => {
      await h.page.evaluate(async (v) => (await import('/js/app.js')).showView(v), view);
      for (const value of values) {
        await h.page.selectOption(selector, value);
        await compareWithNative(selector, padding);
      }
    });
  }

  test('the settings dialog\'s two lists', async () => {
    await h.page.evaluate(async () => (await import('/js/components/settings-dialog.js')).openSettings());
    await h.page.click('.settings-tab[data-tab="autonomy"]');
    await compareWithNative('#settings-autonomy', '8px 12px');
    await h.page.click('.settings-tab[data-tab="appearance"]');
    await compareWithNative('#settings-default-model', '8px 12px');
    await h.page.evaluate(async () => (await import('/js/components/settings-dialog.js')).closeSettings());
  });
});

test('the cost field under the pointer shows no spin buttons, only its own background and text', async () => {
  await h.page.evaluate(async () => (await import('/js/components/settings-dialog.js')).openSettings());
  await h.page.fill('#settings-cost-limit', '12.5');
  await h.page.hover('#settings-cost-limit');
  await h.page.waitForTimeout(200);
  const el = await h.page.$('#settings-cost-limit');
  const shot = decodePng(await el.screenshot());
  // The right half holds no text: all of it, inside the border, is the input background.
  const right = regionMatch(shot, { x: shot.width / 2, y: 0, width: shot.width / 2, height: shot.height }, [0x1a, 0x1a, 0x2e], { inset: 2, tolerance: 4 });
  assert.equal(right.share, 1, `farthest colour ${right.farthest}`);
  await h.page.evaluate(async () => (await import('/js/components/settings-dialog.js')).closeSettings());
});
