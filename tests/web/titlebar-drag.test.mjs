// The drag-region script the host injects into its pages (host/js/drag-regions.js), run in
// a real browser on a fixture page with the selectors this page's style sheets produce; the
// host's message handler is replaced by a recorder.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

import { REPO_ROOT, fixtureDir, useHarness } from './harness/index.mjs';

const script = readFileSync(path.join(REPO_ROOT, 'host/js/drag-regions.js'), 'utf8');

const fixture = fixtureDir({
  'index.html': `<!DOCTYPE html><html><head><meta charset="utf-8"><style>
      body { margin: 0; }
      #bar { height: 40px; display: flex; background: #222; }
      #bar .grip { width: 200px; }
      #bar .buttons { display: flex; }
      #bar button { width: 50px; }
      #page { height: 300px; }
    </style></head><body>
    <div id="bar"><div class="grip"><span id="title">Title</span></div><input id="field">
      <div class="buttons"><span id="in-buttons">.</span><button id="btn">x</button></div></div>
    <div id="page">content</div></body></html>`,
});

const harness = useHarness(fixture);

// The script as the host fills it in (host/src/gtk/drag_regions.cpp).
const filled = (drag, noDrag) =>
  script.replace('/*%DRAG%*/null', JSON.stringify(drag)).replace('/*%NO_DRAG%*/null', JSON.stringify(noDrag));

async function openFixture(drag = '#bar', noDrag = '#bar .buttons', source = filled(drag, noDrag)) {
  const h = await harness.open({
    root: fixture.dir,
    host: false,
    beforeLoad: async (page) => {
      await page.addInitScript(() => {
        window.__posted = [];
        window.__contextMenus = 0;
        window.webkit = { messageHandlers: { hostDrag: { postMessage: (m) => window.__posted.push(m) } } };
        addEventListener('contextmenu', (e) => { if (!e.defaultPrevented) window.__contextMenus++; });
      });
      await page.addInitScript(source);
    },
  });
  return h;
}

const posted = (h) => h.page.evaluate(() => window.__posted);

async function center(h, selector) {
  const box = await h.page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function pressAndMove(h, selector, dx, dy) {
  const p = await center(h, selector);
  await h.page.mouse.move(p.x, p.y);
  await h.page.mouse.down();
  await h.page.mouse.move(p.x + dx, p.y + dy, { steps: 5 });
  await h.page.mouse.up();
}

describe('drag regions', () => {
  test('a press moved a few pixels in the drag area asks for one move; a plain click does not', async () => {
    const h = await openFixture();
    await pressAndMove(h, '#title', 40, 20);
    assert.deepEqual(await posted(h), ['move']);
    await h.page.click('#bar .grip'); // no travel: stays a click
    await pressAndMove(h, '#bar .grip', 2, 1); // under the threshold
    assert.deepEqual(await posted(h), ['move']);
    await h.close();
  });

  const quiet = [
    ['a button inside a no-drag area', '#btn'],
    ['any other element of the no-drag area', '#in-buttons'],
    ['a text field inside the drag area', '#field'],
    ['the page outside the drag area', '#page'],
  ];
  for (const [name, selector] of quiet) {
    test(`a press on ${name} asks for nothing`, async () => {
      const h = await openFixture();
      await pressAndMove(h, selector, 40, 20);
      await h.page.dblclick(selector);
      await h.page.click(selector, { button: 'right' });
      assert.deepEqual(await posted(h), []);
      await h.close();
    });
  }

  test('a double-click toggles maximise; a secondary click asks for the window menu instead of the page menu', async () => {
    const h = await openFixture();
    await h.page.dblclick('#title');
    await h.page.click('#title', { button: 'right' });
    assert.deepEqual(await posted(h), ['toggle-maximize', 'window-menu']);
    assert.equal(await h.page.evaluate(() => window.__contextMenus), 0);
    await h.page.click('#page', { button: 'right' });
    assert.equal(await h.page.evaluate(() => window.__contextMenus), 1);
    await h.close();
  });

  test('clicks pair up as on a caption: four quick clicks toggle twice, three toggle once', async () => {
    for (const [clickCount, toggles] of [[3, 1], [4, 2]]) {
      const h = await openFixture();
      await h.page.click('#title', { clickCount });
      assert.deepEqual(await posted(h), Array(toggles).fill('toggle-maximize'), `${clickCount} clicks`);
      await h.close();
    }
  });

  test('without drag selectors the script does nothing; without no-drag ones only controls are spared', async () => {
    let h = await openFixture('', '');
    await pressAndMove(h, '#title', 40, 20);
    assert.deepEqual(await posted(h), []);
    await h.close();

    h = await openFixture('#bar', '');
    await pressAndMove(h, '#in-buttons', 40, 20);
    await pressAndMove(h, '#btn', 40, 20);
    assert.deepEqual(await posted(h), ['move']);
    await h.close();
  });

  test('the script as written is JavaScript: it parses, and run unfilled it does nothing', async () => {
    assert.doesNotThrow(() => new vm.Script(script, { filename: 'drag-regions.js' }));
    assert.equal((script.match(/\/\*%(NO_)?DRAG%\*\/null/g) || []).length, 2, 'both placeholders, as the host replaces them');
    const h = await openFixture(undefined, undefined, script);
    await pressAndMove(h, '#title', 40, 20);
    assert.deepEqual(await posted(h), []);
    await h.close();
  });
});
