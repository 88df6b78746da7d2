// A reply is parsed block by block and shown a slice at a time, in Tamber and Mirl: the blocks
// give the HTML of the whole text, a long reply leaves the page drawing frames while it is shown,
// a reply replaced or left while it is shown stops being written, and the bubble holds no line
// feeds between blocks (it keeps white space, so they would show as blank lines).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { nextFrame, until, useHarness } from './harness/index.mjs';
import { openChat, settle } from './chat-helpers.mjs';
import { openPage } from './home-helpers.mjs';

const harness = useHarness();

const VIEWS = {
  Tamber: {
    open: () => openChat(harness, { engine: { 'chat.send': {} } }),
    bubble: '#chat-messages > .message.ai',
    role: 'ai',
    options: { breaks: true, gfm: true, mangle: false, headerIds: false },
  },
  Mirl: {
    async open() {
      const p = await openPage(harness, { clock: false, engine: { 'mirl.history': { history: [] }, 'mirl.send': { status: 'started' } } });
      await p.enterMirl();
      return p;
    },
    bubble: '#mirl-messages > .chat-bubble.assistant .bubble-content',
    role: 'assistant',
    options: undefined,
  },
};

// [name, text, fewest blocks]: what marked joins across blank lines, and what it does not.
const CORPUS = [
  ['fences with blank lines', 'Intro\n\n```js\nconst a = 1;\n\n\nconst b = 2;\n```\n\nAfter\n\n~~~\nx\n\n~~~~\n\nstill code\n~~~\n\nend', 4],
  ['an unclosed fence', 'Intro\n\n```\ncode\n\nmore code', 2],
  ['a fence in a list item, closed less indented', '1. a\n\n   ```\n   x\n\n```\n\nfoo\n\nbar', 1],
  ['lists with blank lines between items', '- one\n\n- two\n\n\n- three\n\nPara\n\n1. x\n\n2) y\n\nend', 3],
  ['nested lists', '- a\n  - b\n\n    b para\n\n  - c\n\n      code in item\n\n- d\n\nout\n\n* e\n    * f\n\n  g', 2],
  ['tables', '| a | b |\n|---|:-:|\n| 1 | 2 |\n\n| c |\n|---|\n| 3 |\n\ntext', 3],
  ['blockquotes', '> q1\n> q2\n\n> q3\n\n>\n\n> q4\nlazy\n\n> - in a list\n>\n> - loose\n\nout', 5],
  ['HTML blocks', '<div>\n\n*md*\n\n</div>\n\n<pre>\nraw\n\n\nstill\n</pre>\n\nafter\n\n<!-- c\n\n\n-->\n\n<?x\n\n?>\n\n<!X\n\n>\n\n<![CDATA[\n\n]]>\n\nend', 8],
  ['raw inline HTML left open', 'x <code>open\n\npara still raw < b\n\n</code> close\n\n<a href="/x">\n\nhttps://auto.example\n\n</a>\n\nhttps://auto2.example', 4],
  ['setext headings and rules', 'Title\n=====\n\nSub\n---\n\n---\n\n===\n\npara\n', 4],
  ['reference links', 'See [a] and [b][c].\n\n[a]: https://a.example\n\n> [c]: /c "t"\n\nend [a]', 1],
  ['indented code', 'para\n\n    code 1\n\n    code 2\n\n\tcode 3\n\nafter', 2],
  ['line breaks, task lists, headings', 'line one\nline two  \nthree\n\n- [x] done\n- [ ] todo\n\n***\n\n* * *\n\n# H1 #\n\nend', 4],
  ['tabs and blank lines of spaces', '-\tx\n\n\ty\n\n  \n \nz\n\n \t\n\nw', 2],
];

describe('block by block', () => {
  test('the blocks give the HTML of the whole text, with either view\'s options', async () => {
    const c = await openChat(harness);
    const results = await c.page.evaluate(async ({ corpus, options }) => {
      const { blockwiseHtml, wholeHtml } = await import('/js/components/markdown-blocks.js');
      const out = [];
      for (const [name, text, fewest] of corpus) {
        for (const opts of options) {
          const { blocks, html } = blockwiseHtml(window.marked, text, opts);
          out.push({ name, same: html === wholeHtml(window.marked, text, opts), split: fewest === 1 ? blocks.length === 1 : blocks.length >= fewest });
        }
      }
      return out;
    }, { corpus: CORPUS, options: [VIEWS.Tamber.options, VIEWS.Mirl.options] });
    assert.deepEqual(results.filter((r) => !r.same || !r.split), []);
    await c.close();
  });

  // Underlines where they count and where they do not: after a blank line, too far indented,
  // after a list line, with trailing text, at the end, under several lines.
  const SETEXT = [
    'Title\n===', 'Title\n=== ', 'Sub\n---\n\nnext', 'two\nlines\n-', 'a\n\n---', 'a\n    ---', 'a\n   ---',
    'a\n- b\n---', 'a\n--- x', 'a\n= =', '- item\n---', '> q\n===', 'a\n \n===', 'a\n\u00a0\n---', 'para\ntext\n\n\nTitle\n==\nafter',
    'x\r\n---\r\n', 'x\n\u2028y\n---', '    code\n---', 'a\nb\nc\nd\n===\n\ne\n---',
  ];

  test('the quick look before setext headings leaves marked\'s own tokens', async () => {
    const c = await openChat(harness);
    const differing = await c.page.evaluate(async ({ texts, options }) => {
      const { quickLexer } = await import('/js/components/markdown-blocks.js');
      const md = window.marked;
      const out = [];
      for (const text of texts) {
        for (const opts of options) {
          const theirs = JSON.stringify(new md.Lexer({ ...md.defaults, ...opts }).lex(text));
          if (JSON.stringify(quickLexer(md, { ...md.defaults, ...opts }).lex(text)) !== theirs) out.push(text);
        }
      }
      return out;
    }, { texts: [...SETEXT, ...CORPUS.map(([, text]) => text)], options: [VIEWS.Tamber.options, VIEWS.Mirl.options, { pedantic: true }] });
    assert.deepEqual(differing, []);
    await c.close();
  });
});

// A reply long enough to take many slices: sections of a heading, a paragraph, a list and code.
const MARKER = 'The end.';
const LONG =
  Array.from({ length: 1500 }, (_, n) =>
    `## Step ${n}\n\nThe **build** of part ${n} reads \`config-${n}.json\` and writes [the result](/r/${n}).\n\n` +
    `- first, the _inputs_\n- then the outputs\n\n\`\`\`sh\nmake part-${n}\n\n./check\n\`\`\`\n\n`).join('') + MARKER;

// The last reply bubble: its number of nodes, and whether it ends with the marker's paragraph.
const progress = (p, bubble) =>
  p.page.$$eval(bubble, (els, marker) => {
    const el = els[els.length - 1];
    return { nodes: el.childNodes.length, done: el.lastElementChild?.textContent === marker };
  }, MARKER);

for (const [name, view] of Object.entries(VIEWS)) {
  describe(name, () => {
    test('a long reply is shown in slices, frames are drawn meanwhile, and it ends as the whole text rendered', async () => {
      const p = await view.open();
      // Frames drawn while the reply is not all shown yet.
      await p.page.evaluate(({ bubble, marker }) => {
        window.__framesWhileShowing = 0;
        const tick = () => {
          const els = document.querySelectorAll(bubble);
          const last = els.length ? els[els.length - 1].lastElementChild : null;
          if (els.length && last?.textContent !== marker) window.__framesWhileShowing += 1;
          if (last?.textContent !== marker) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }, { bubble: view.bubble, marker: MARKER });
      await p.notify('message', { role: view.role, text: LONG });
      assert.equal((await progress(p, view.bubble)).done, false, 'not all of it in one go');
      await until(async () => (await progress(p, view.bubble)).done, 'the whole reply shown', 60000);
      assert.ok(await p.page.evaluate(() => window.__framesWhileShowing) > 0, 'frames drawn while it was shown');
      const same = await p.page.evaluate(async ({ bubble, text, options }) => {
        const { wholeHtml } = await import('/js/components/markdown-blocks.js');
        const expected = document.createElement('div');
        expected.innerHTML = wholeHtml(window.marked, text, options);
        // The sanitiser drops the code's language, and only that here.
        for (const code of expected.querySelectorAll('code[class]')) code.removeAttribute('class');
        const els = document.querySelectorAll(bubble);
        return els[els.length - 1].innerHTML === expected.innerHTML;
      }, { bubble: view.bubble, text: LONG, options: view.options });
      assert.ok(same, 'the HTML of the whole text');
      await p.close();
    });

    // Following the reply at every slice would repaint the whole list at every slice.
    test('the list holds still while a long reply fills, and then shows its end', async () => {
      const p = await view.open();
      const list = view.bubble.split(' ')[0];
      await p.page.evaluate(({ list, bubble }) => {
        const el = document.querySelector(list);
        window.__whileFilling = new Set();
        const tick = () => {
          const busy = document.querySelector(bubble + '[aria-busy]');
          if (busy) window.__whileFilling.add(el.scrollTop);
          if (busy || !document.querySelector(bubble)) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }, { list, bubble: view.bubble });
      await p.notify('message', { role: view.role, text: LONG });
      await until(async () => (await progress(p, view.bubble)).done, 'the whole reply shown', 60000);
      await nextFrame(p, 2);
      const after = await p.page.evaluate((list) => {
        const el = document.querySelector(list);
        return { positions: window.__whileFilling.size, atBottom: el.scrollHeight - el.scrollTop - el.clientHeight < 2 };
      }, list);
      assert.deepEqual(after, { positions: 1, atBottom: true });
      await p.close();
    });

    test('a view left while a reply is shown writes no more into it', async () => {
      const p = await view.open();
      await p.notify('message', { role: view.role, text: LONG });
      await p.page.evaluate(async () => (await import('/js/app.js')).showView('projects'));
      const left = await progress(p, view.bubble);
      await nextFrame(p, 10);
      await settle(p);
      assert.deepEqual(await progress(p, view.bubble), left);
      assert.equal(left.done, false);
      await p.close();
    });

    test('a reply replaced while it is shown ends as the replacing text alone', async () => {
      const p = await view.open();
      // Streamed at once, then replaced by the engine's message while it is still being shown.
      await Promise.all(LONG.match(/[^]{1,4096}/g).map((token) => p.notify('stream_token', { token })));
      await nextFrame(p, 2);
      await p.notify('message', { role: view.role, text: 'A **short** one.' });
      await nextFrame(p, 10);
      await settle(p);
      assert.deepEqual(await p.page.$$eval(view.bubble, (els) => els.map((e) => e.innerHTML)), ['<p>A <strong>short</strong> one.</p>']);
      await p.close();
    });

    test('the bubble spaces blocks by their margins alone, keeps code exact and ends with its last block', async () => {
      const p = await view.open();
      const REPLY = 'Para one\nstill one\n\n- a\n- b\n  - nested\n\n```\ncode\n\n  indented\n```\n\n> quoted\n\n| h | i |\n|---|---|\n| 1 | 2 |\n\nLast para';
      await p.notify('message', { role: view.role, text: REPLY });
      await until(() => p.page.$$eval(view.bubble, (els) => els.length > 0 && !els.at(-1).hasAttribute('aria-busy')), 'the reply shown');
      const layout = await p.page.$$eval(view.bubble, (els) => {
        const bubble = els[els.length - 1];
        const px = (el, prop) => parseFloat(getComputedStyle(el)[prop]);
        const gaps = [];
        // Between block siblings: the larger of the two margins, as margins collapse, and
        // nothing else.
        for (const parent of [bubble, ...bubble.querySelectorAll('ul, li, blockquote')]) {
          const kids = [...parent.children].filter((e) => getComputedStyle(e).display !== 'inline');
          for (let i = 1; i < kids.length; i++) {
            const a = kids[i - 1];
            const b = kids[i];
            const gap = b.getBoundingClientRect().top - a.getBoundingClientRect().bottom;
            const margin = Math.max(px(a, 'marginBottom'), px(b, 'marginTop'));
            if (Math.abs(gap - margin) > 0.5) gaps.push(`${a.localName} to ${b.localName}: ${gap} px, margin ${margin} px`);
          }
        }
        const last = bubble.lastElementChild;
        const below = bubble.getBoundingClientRect().bottom - last.getBoundingClientRect().bottom -
          px(last, 'marginBottom') - px(bubble, 'paddingBottom') - px(bubble, 'borderBottomWidth');
        const blankText = [...bubble.querySelectorAll(':not(pre, pre *)')].concat(bubble)
          .flatMap((e) => [...e.childNodes]).filter((n) => n.nodeType === Node.TEXT_NODE && /^\s+$/.test(n.data)).length;
        const pre = bubble.querySelector('pre');
        return { gaps, below: Math.round(below), blankText, code: pre.textContent, codeSpacing: getComputedStyle(pre).whiteSpace, soft: bubble.querySelector('p').textContent };
      });
      assert.deepEqual(layout, {
        gaps: [],
        below: 0,
        blankText: 0,
        code: 'code\n\n  indented\n',
        codeSpacing: 'pre',
        soft: name === 'Tamber' ? 'Para onestill one' : 'Para one\nstill one',
      });
      await p.close();
    });
  });
}
