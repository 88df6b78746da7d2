// Keys typed into the settings dialog land in the field they were typed into, also when the page
// takes them late and a click on the next field, made after them, reaches it first (as a busy
// WebKit hands them over). The input comes through the browser's own input path with the times at
// which it was made, so the page sees the events in the order and with the times of that case.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness } from './harness/index.mjs';
import { openPage } from './home-helpers.mjs';

const harness = useHarness();

async function dialog() {
  const p = await openPage(harness, { clock: false, engine: { 'settings.get': { settings: {} } } });
  await p.enterHome();
  await p.evaluate(async () => (await import('/js/components/settings-dialog.js')).openSettings());
  await p.waitForRequest('settings.get');
  await p.settle();
  const cdp = await p.context.newCDPSession(p.page);
  const centre = (selector) => p.page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  // A click made at `at` (s since 1970).
  const click = async (selector, at) => {
    const { x, y } = await centre(selector);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1, timestamp: at });
    }
  };
  // Keys made 10 ms apart from `at`; a one-character key inserts its text.
  const keys = async (list, at) => {
    for (const [i, key] of list.entries()) {
      const timestamp = at + i * 0.01;
      const text = [...key].length === 1 ? key : undefined;
      const code = { Backspace: 8 }[key] ?? key.toUpperCase().charCodeAt(0);
      await cdp.send('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', key, text, windowsVirtualKeyCode: code, timestamp });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key, windowsVirtualKeyCode: code, timestamp: timestamp + 0.005 });
    }
  };
  const value = (selector) => p.page.$eval(selector, (e) => e.value);
  const focused = () => p.evaluate(() => (document.activeElement?.id ? '#' + document.activeElement.id : document.activeElement?.tagName));
  return { p, click, keys, value, focused };
}

// [case, first field, text typed there, what is clicked next, keys made before that click but
// handled after it, keys made after it, what the first field then holds, and the next, and
// where the focus is]
const CLAUDE = '#settings-claude-key';
const GEMINI = '#settings-gemini-key';
const CASES = [
  ['late keys stay in the field they were typed into', CLAUDE, 'sk-', GEMINI, [...'ant-123'], [], 'sk-ant-123', '', GEMINI],
  ['keys made after the click go to the next field', CLAUDE, 'sk-', GEMINI, [...'ant'], [...'AIza'], 'sk-ant', 'AIza', GEMINI],
  ['a late Backspace deletes in the field it was typed into', CLAUDE, 'sk-ab', GEMINI, ['Backspace', 'c'], [], 'sk-ac', '', GEMINI],
  ['a number field keeps its late digits', '#settings-cost-limit', '12', CLAUDE, [...'.5'], [], '12.5', '', CLAUDE],
  ['late keys after a click on no field stay in the field', CLAUDE, 'sk-', '.settings-title', [...'ant'], [], 'sk-ant', null, 'BODY'],
];

for (const [name, first, typed, next, late, after, wantFirst, wantNext, wantFocus] of CASES) {
  test(name, async () => {
    const d = await dialog();
    try {
      const now = Date.now() / 1000;
      await d.click(first, now - 2);
      await d.keys([...typed], now - 1.9);
      await d.click(next, now);
      await d.keys(late, now - 0.5);
      await d.keys(after, now + 0.1);
      assert.equal(await d.value(first), wantFirst);
      if (wantNext !== null) assert.equal(await d.value(next), wantNext);
      assert.equal(await d.focused(), wantFocus, 'the click still moved the focus');
    } finally {
      await d.p.close();
    }
  });
}
