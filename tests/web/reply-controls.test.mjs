// A reply is outside input that shares the document with the page's own controls: in Tamber and
// Mirl nothing in it may press, open, focus or cover them, and it keeps what Markdown writes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness } from './harness/index.mjs';
import { openChat, settle } from './chat-helpers.mjs';
import { openPage } from './home-helpers.mjs';
import { ACTING, WIDE, actsSeen, boxMiddles, boxesOutside, watchActs } from './reply-fixtures.mjs';

const harness = useHarness();

// What Markdown itself writes, all of it.
const MARKDOWN = [
  '# One', '## Two', '### Three', '#### Four',
  'Some **strong**, _emphasis_, ~~struck~~, `code` and a [link](https://example.com/a "its title").',
  'A line\nbroken, and <https://example.com/auto>.',
  '```js\nconst a = 1 < 2;\n```',
  '> quoted\n> twice',
  '- one\n- two\n  - nested',
  '3. three\n4. four',
  '- [x] done\n- [ ] to do',
  '| left | centre | right | none |\n|:--|:-:|--:|---|\n| a | b | c | d |',
  '---',
  `![carried](${WIDE} "a picture")`,
].join('\n\n');

const VIEWS = {
  Tamber: {
    open: () => openChat(harness, { engine: { 'chat.send': {} } }),
    reply: '#chat-messages > .message.ai',
    list: '#chat-messages',
    role: 'ai',
    marked: { breaks: true, gfm: true },
    controls: ['#chat-input', '#chat-send-btn', '#chat-clear-btn', '#chat-export-btn', '#chat-back-btn'],
  },
  Mirl: {
    async open() {
      const p = await openPage(harness, { clock: false, engine: { 'mirl.history': { history: [] }, 'mirl.send': { status: 'started' } } });
      await p.enterMirl();
      return p;
    },
    reply: '#mirl-messages .chat-bubble.assistant .bubble-content',
    list: '#mirl-messages',
    role: 'assistant',
    marked: undefined,
    controls: ['#mirl-input', '#mirl-send-btn', '#mirl-clear-btn', '#mirl-back-btn'],
  },
};
const TITLE_BAR = ['#btn-close', '#btn-minimize', '#btn-maximize'];

const boxes = (page, view) => page.evaluate(boxesOutside, { reply: view.reply, controls: [...view.controls, ...TITLE_BAR] });

for (const [name, view] of Object.entries(VIEWS)) {
  describe(name, () => {
    test('a click on any part of a reply presses, opens and focuses nothing of the page', async () => {
      const p = await view.open();
      await p.notify('message', { role: view.role, text: ACTING });
      await settle(p);
      const listBefore = await p.page.$$eval(`${view.list} > *`, (els) => els.map((e) => e.outerHTML));
      const callsBefore = p.host.calls.length;

      // A real click at the middle of every box of every element, then a click of each element.
      const targets = await p.page.evaluate(watchActs, view.reply);
      for (let i = 0; i < targets; i++) {
        for (const [x, y] of await p.page.evaluate(boxMiddles, i)) await p.page.mouse.click(x, y);
      }
      await p.page.evaluate(() => { for (const el of window.__reply.querySelectorAll('*')) el.click(); });
      await settle(p);

      assert.deepEqual(await p.page.evaluate(actsSeen), { acted: [], opened: [], text: true });
      assert.deepEqual(p.host.calls.slice(callsBefore).map((c) => c.cmd), []);
      assert.deepEqual(await p.page.$$eval(`${view.list} > *`, (els) => els.map((e) => e.outerHTML)), listBefore);
      assert.equal(await p.page.$eval('.view.active', (e) => e.id), name === 'Tamber' ? 'view-chat' : 'view-mirl');
      await p.close();
    });

    test("a reply's boxes lie inside its bubble, cover no control, and only its links take the focus", async () => {
      const p = await view.open();
      await p.notify('message', { role: view.role, text: ACTING });
      await settle(p);
      assert.deepEqual(await boxes(p.page, view), { outside: [], covered: [] });
      // Of all those attributes only the link's address, the check box's and the pictures' stay.
      const attributes = await p.page.evaluate((css) => {
        const bubbles = document.querySelectorAll(css);
        return [...new Set([...bubbles[bubbles.length - 1].querySelectorAll('*')]
          .flatMap((e) => [...e.attributes].map((a) => `${e.localName} ${a.name}`)))].sort();
      }, view.reply);
      assert.deepEqual(attributes, ['a href', 'img alt', 'img src', 'input disabled', 'input type']);
      // The one input left is a disabled check box, as a task list's.
      assert.deepEqual(await p.page.$$eval(`${view.reply} input`, (els) => els.map((i) => `${i.type} ${i.disabled}`)), ['checkbox true']);
      const focusable = await p.page.evaluate((css) => {
        const bubbles = document.querySelectorAll(css);
        return [...bubbles[bubbles.length - 1].querySelectorAll('*')].filter((e) => {
          e.focus({ preventScroll: true });
          const took = document.activeElement === e;
          e.blur();
          return took;
        }).map((e) => e.localName);
      }, view.reply);
      assert.deepEqual([...new Set(focusable)], ['a']);
      await p.close();
    });

    test('the bubble contains even a box placed fixed over the window', async () => {
      const p = await view.open();
      await p.notify('message', { role: view.role, text: 'plain' });
      await settle(p);
      // Put in past the sanitiser, as a fault in it would let through.
      await p.page.evaluate((css) => {
        const bubbles = document.querySelectorAll(css);
        const box = document.createElement('div');
        box.style.cssText = 'position: fixed; inset: 0; z-index: 5000; background: red';
        bubbles[bubbles.length - 1].append(box);
      }, view.reply);
      assert.deepEqual(await boxes(p.page, view), { outside: [], covered: [] });
      await p.close();
    });

    test('Markdown keeps all it writes, without the code language', async () => {
      const p = await view.open();
      await p.notify('message', { role: view.role, text: MARKDOWN });
      await settle(p);
      const [shown, written] = await p.page.evaluate(({ css, md, options }) => {
        // Elements, attributes and text, without the blank text between blocks.
        const outline = (node) => [...node.childNodes].flatMap((n) => {
          if (n.nodeType === Node.TEXT_NODE) return n.data.trim() === '' ? [] : [n.data];
          return [[n.localName, [...n.attributes].map((a) => `${a.name}=${a.value}`).sort(), outline(n)]];
        });
        const expected = document.createElement('template');
        expected.innerHTML = window.marked.parse(md, options);
        for (const code of expected.content.querySelectorAll('code[class]')) code.removeAttribute('class');
        const bubbles = document.querySelectorAll(css);
        return [outline(bubbles[bubbles.length - 1]), outline(expected.content)];
      }, { css: view.reply, md: MARKDOWN, options: view.marked });
      assert.deepEqual(shown, written);
      // What the task list and the table rely on is there.
      const facts = JSON.stringify(shown);
      for (const part of ['"disabled="', '"checked="', '"type=checkbox"', '"align=center"', '"start=3"', '"title=a picture"']) {
        assert.ok(facts.includes(part), part);
      }
      await p.close();
    });
  });
}
