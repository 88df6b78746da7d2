// Replies are rendered Markdown that passes a sanitiser: hostile replies, through every road a
// reply takes into the page, must neither run nor leave scripts, handlers or script URLs behind.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { nextFrame, useHarness } from './harness/index.mjs';
import { openChat, settle } from './chat-helpers.mjs';

const PAYLOADS = [
  '<script>trap("script")</script>',
  '<img src="x" onerror="trap(\'img\')">',
  '<svg><circle onload="trap(\'svg\')"></circle></svg>',
  '<iframe src="javascript:trap(\'iframe\')"></iframe>',
  '[md link](javascript:trap("md"))',
  '<a href="javascript:trap(\'a\')">a</a>',
  '<a href="JaVaScRiPt:trap(\'case\')">case</a>',
  '<a href="&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;:trap(\'dec\')">dec</a>',
  '<a href="&#x6A;avascript&#x3A;trap(\'hex\')">hex</a>',
  '<a href="jav&#x09;ascript:trap(\'tab\')">tab</a>',
  '<a href=" javascript:trap(\'space\')">space</a>',
  '<details open ontoggle="trap(\'toggle\')">d</details>',
  '<form action="javascript:trap(\'form\')"><button>go</button></form>',
  '<p style="background:url(javascript:trap(\'css\'))" onclick="trap(\'click\')">styled</p>',
  '<style>body{display:none}</style>',
];
const HOSTILE = PAYLOADS.join('\n\n') + '\n\n```html\n<script>trap("code")</script>\n```\n';

const harness = useHarness();

// Puts a trap in the page that every payload would call.
const armTrap = (page) => page.evaluate(() => {
  window.trapCalls = [];
  window.trap = (what) => window.trapCalls.push(what);
});

// Clicks every link and element of the replies, lets handlers and frames run, and reports
// what survived the sanitiser.
const inspect = (page) => page.evaluate(async () => {
  const replies = [...document.querySelectorAll('.message.ai')];
  for (const el of replies.flatMap((r) => [...r.querySelectorAll('*')])) {
    el.click?.();
  }
  await new Promise((r) => setTimeout(r, 200));
  const all = replies.flatMap((r) => [...r.querySelectorAll('*')]);
  return {
    replies: replies.length,
    trapCalls: window.trapCalls,
    forbidden: all.filter((e) => /^(SCRIPT|IFRAME|STYLE|FORM|OBJECT|EMBED)$/.test(e.tagName)).map((e) => e.tagName),
    handlers: all.flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => e.tagName + ' ' + a.name)),
    scriptUrls: all.flatMap((e) => [...e.attributes]
      .filter((a) => /script:/i.test(a.value.replace(/[\s\u0000-\u001f]/g, '')))
      .map((a) => e.tagName + ' ' + a.name + '=' + a.value)),
    styled: all.filter((e) => e.hasAttribute('style')).length,
    code: [...document.querySelectorAll('.message.ai pre code')].map((e) => e.textContent),
    bodyShown: getComputedStyle(document.body).display !== 'none',
  };
});

function assertClean(result, replies) {
  assert.equal(result.replies, replies);
  assert.deepEqual(result.trapCalls, []);
  assert.deepEqual(result.forbidden, []);
  assert.deepEqual(result.handlers, []);
  assert.deepEqual(result.scriptUrls, []);
  assert.equal(result.styled, 0);
  assert.equal(result.bodyShown, true);
  // The code block is shown as text.
  assert.deepEqual(result.code, Array(replies).fill('<script>trap("code")</script>\n'));
}

describe('hostile replies', () => {
  test('through message, done and history nothing runs or remains', async () => {
    const c = await openChat(harness, {
      engine: { 'chat.history': { history: [{ role: 'assistant', content: HOSTILE }] } },
    });
    await armTrap(c.page);
    await settle(c);
    await c.notify('message', { role: 'ai', text: HOSTILE });
    await c.notify('stream_token', { token: HOSTILE });
    await c.notify('done');
    const result = await inspect(c.page);
    assertClean(result, 3);
    // The links themselves stay, without their targets.
    assert.ok(await c.page.$$eval('.message.ai a', (els) => els.length) >= 3);
    await c.close();
  });

  test('streamed text is never parsed while it grows', async () => {
    const c = await openChat(harness);
    await armTrap(c.page);
    await c.notify('stream_token', { token: PAYLOADS.slice(0, 4).join('') });
    await nextFrame(c);
    const shown = await c.page.$eval('.message.ai', (e) => [e.children.length, e.textContent]);
    assert.deepEqual(shown, [0, PAYLOADS.slice(0, 4).join('')]);
    await c.notify('error', { message: '<img src=x onerror="trap(\'error\')">' });
    await settle(c);
    assert.deepEqual(await c.page.evaluate(() => window.trapCalls), []);
    assert.equal(await c.page.$$eval('.message img', (els) => els.length), 0);
    await c.close();
  });

  test("a reply cannot take the ids or classes of the chat's own elements", async () => {
    const c = await openChat(harness);
    await c.notify('message', {
      role: 'ai',
      text: '<p id="chat-input" class="confirm-overlay">fake</p><textarea id="chat-status"></textarea>',
    });
    const state = await c.page.evaluate(() => ({
      input: document.getElementById('chat-input').tagName,
      status: document.getElementById('chat-status').className,
      overlays: document.querySelectorAll('.confirm-overlay').length,
    }));
    assert.deepEqual(state, { input: 'TEXTAREA', status: 'chat-status', overlays: 0 });
    await c.close();
  });

  for (const library of ['marked', 'DOMPurify']) {
    test(`without ${library} replies are plain text`, async () => {
      const c = await openChat(harness);
      await armTrap(c.page);
      await c.page.evaluate((name) => { delete window[name]; }, library);
      const text = '**not bold** <i>x</i> <img src=x onerror="trap(1)">';
      await c.notify('message', { role: 'ai', text });
      await settle(c);
      const shown = await c.page.$eval('.message.ai', (e) => [e.children.length, e.textContent]);
      assert.deepEqual(shown, [0, text]);
      assert.deepEqual(await c.page.evaluate(() => window.trapCalls), []);
      await c.close();
    });
  }
});
