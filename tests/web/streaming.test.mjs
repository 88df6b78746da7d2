// A streamed reply in Tamber and Mirl is shown again at most once a frame, with every piece that
// has arrived by then, and ends as the same bubble as the whole text rendered at once.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { nextFrame, until, useHarness } from './harness/index.mjs';
import { openChat } from './chat-helpers.mjs';
import { openPage } from './home-helpers.mjs';

const harness = useHarness();

const REPLY =
  '## Plan\n\nThe **build** reads `config.json`, checks each entry\nand writes [the result](https://example.com/r).\n\n' +
  '- first, the _inputs_\n- then the outputs\n\n```sh\nmake <all> && ./check\n```\n\n> done when the checks pass\n\n' +
  '| a | b |\n|---|---|\n| 1 | 2 |\n';
const PIECES = REPLY.match(/.{1,3}/gs);
// 80 sections of about 250 characters: a heading, a paragraph, a list and a code block each.
const LONG = Array.from({ length: 80 }, (_, n) =>
  `## Step ${n}\n\nThe **build** of part ${n} reads \`config-${n}.json\` and writes the result.\n\n` +
  `- first, the _inputs_\n- then the outputs\n\n\`\`\`sh\nmake part-${n}\n\n./check\n\`\`\`\n\n`).join('');

// Each view: how to open it, and the selectors of its streamed bubble and of every reply bubble.
const VIEWS = {
  Tamber: {
    async open() {
      return openChat(harness, { engine: { 'chat.send': {} } });
    },
    bubble: '#chat-messages > .message.ai',
  },
  Mirl: {
    async open() {
      const p = await openPage(harness, {
        clock: false,
        engine: { 'mirl.history': { history: [] }, 'mirl.send': { status: 'started' } },
      });
      await p.enterMirl();
      return p;
    },
    bubble: '#mirl-messages > .chat-bubble.assistant .bubble-content',
  },
};

// Counts, per frame, what shows a reply again: tasks that write into reply bubbles (nodes added or
// text changed in them) and calls of the Markdown parser and the sanitiser. A frame is named by
// the document timeline's time, which holds still between two frames.
const countShowings = (bubble) =>
  `(() => {
    // The fallback showing for a page that paints nothing has its own test; here frames are
    // painted, and on a loaded machine the fallback may rightly show between two slow frames.
    const setTimer = window.setTimeout;
    window.setTimeout = (fn, ms, ...rest) => (ms === 250 ? 0 : setTimer(fn, ms, ...rest));
    const perFrame = (window.__showings = {});
    const note = (kind) => {
      const frame = String(document.timeline.currentTime);
      perFrame[frame] ??= { writes: 0, parse: 0, sanitize: 0 };
      perFrame[frame][kind] += 1;
    };
    const lex = window.marked.Lexer.prototype.lex;
    window.marked.Lexer.prototype.lex = function (...a) {
      note('parse');
      return lex.apply(this, a);
    };
    // Replies are sanitised by an instance the page makes from the DOMPurify factory, so the
    // count wraps the sanitise call of every instance made from now on as well as the global one.
    const counted = (purifier) => {
      const sanitize = purifier.sanitize.bind(purifier);
      purifier.sanitize = (...a) => (note('sanitize'), sanitize(...a));
      return purifier;
    };
    const factory = window.DOMPurify;
    window.DOMPurify = Object.assign((...a) => counted(factory(...a)), factory);
    counted(window.DOMPurify);
    // One callback for all the writes of a task.
    new MutationObserver((records) => {
      const inBubble = (r) => {
        const target = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
        return target && target.closest(${JSON.stringify(bubble)});
      };
      if (records.some(inBubble)) note('writes');
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  })()`;

// Records the texts the Markdown parser is given, the HTML it gives back and the HTML the
// sanitiser is given (by every DOMPurify instance made from now on as well as the global one),
// in window.__renders.
const countRenders = () => {
  window.__renders = { parse: [], parsed: [], sanitize: [] };
  const lex = window.marked.Lexer.prototype.lex;
  window.marked.Lexer.prototype.lex = function (text, ...rest) {
    window.__renders.parse.push(text);
    return lex.call(this, text, ...rest);
  };
  const parse = window.marked.Parser.parse;
  window.marked.Parser.parse = (...a) => {
    const html = parse.apply(window.marked.Parser, a);
    window.__renders.parsed.push(html);
    return html;
  };
  const counted = (purifier) => {
    const sanitize = purifier.sanitize.bind(purifier);
    purifier.sanitize = (html, ...rest) => (window.__renders.sanitize.push(html), sanitize(html, ...rest));
    return purifier;
  };
  const factory = window.DOMPurify;
  window.DOMPurify = Object.assign((...a) => counted(factory(...a)), factory);
  counted(window.DOMPurify);
};
const clearRenders = () => {
  window.__renders = { parse: [], parsed: [], sanitize: [] };
};
// What was parsed and sanitised since the last clear: every part of the text once, and every
// part of its HTML once.
const renders = (p) =>
  p.page.evaluate(() => {
    const r = window.__renders;
    return { parsed: r.parse.join(''), sanitised: r.sanitize.join('') === r.parsed.join('') };
  });

// What the open reply shows: its raw text where the view keeps one, its text and its markup.
const shown = (p, bubble) =>
  p.page.$$eval(bubble, (els) => {
    const el = els[els.length - 1];
    return { raw: el.dataset.raw ?? null, text: el.textContent, html: el.innerHTML };
  });

// Waits until the last reply bubble is no longer being filled (a long reply goes in slices).
const allIn = (p, bubble) =>
  until(() => p.page.$$eval(bubble, (els) => els.length > 0 && !els[els.length - 1].hasAttribute('aria-busy')), 'the whole reply shown', 30000);

for (const [name, view] of Object.entries(VIEWS)) {
  describe(name, () => {
    test('pieces arriving in many messages are shown at most once a frame, and all of them', async () => {
      const p = await view.open();
      await p.page.evaluate(countShowings(view.bubble));
      // Several messages from the host within one frame, as a fast engine's pieces arrive.
      for (let i = 0; i < PIECES.length; i += 4) {
        await Promise.all(PIECES.slice(i, i + 4).map((token) => p.notify('stream_token', { token })));
      }
      await nextFrame(p, 2);
      const midway = await shown(p, view.bubble);
      if (name === 'Mirl') assert.equal(midway.raw, REPLY);
      else assert.equal(midway.text, REPLY, 'streamed as plain text');

      const frames = Object.values(await p.page.evaluate(() => window.__showings));
      const most = (kind) => Math.max(0, ...frames.map((f) => f[kind]));
      assert.ok(frames.length > 1, 'the pieces came over several frames');
      if (name === 'Mirl') {
        // The blocks completed since the last frame, and the last block as it stands.
        assert.ok(most('parse') >= 1, JSON.stringify(frames));
        assert.ok(most('sanitize') <= 2, JSON.stringify(frames));
      } else {
        assert.equal(most('parse'), 0, 'no Markdown while streaming');
      }
      assert.equal(most('writes'), 1, JSON.stringify(frames));
      await p.close();
    });

    // A reply many frames long: a view that renders while streaming parses each block once and
    // the last one again at each frame, never the whole text again; the end is the reply
    // rendered at once.
    test('a long streamed reply is parsed block by block, not whole at every frame', async () => {
      const p = await view.open();
      await p.notify('message', { role: 'assistant', text: LONG });
      await allIn(p, view.bubble);
      const whole = await shown(p, view.bubble);
      await p.page.evaluate(countRenders);
      const pieces = LONG.match(/[^]{1,64}/g);
      for (let i = 0; i < pieces.length; i += 8) {
        await Promise.all(pieces.slice(i, i + 8).map((token) => p.notify('stream_token', { token })));
        await nextFrame(p);
      }
      await p.notify('done');
      await allIn(p, view.bubble);
      const parsed = await p.page.evaluate(() => window.__renders.parse.join('').length);
      // Parsing the whole text at each of these frames would come to about 40 times its length.
      if (name === 'Mirl') assert.ok(parsed < 3 * LONG.length, `${parsed} characters parsed for ${LONG.length}`);
      else assert.equal(parsed, LONG.length);
      assert.deepEqual(await shown(p, view.bubble), whole);
      await p.close();
    });

    // done or message straight after the last pieces, in the same message from the host: the
    // finished bubble is the one the whole text gives when rendered at once.
    const ENDS = [
      ['done', 'done', {}],
      ['an assistant message without text', 'message', { role: 'assistant' }],
      ['an assistant message with the whole text', 'message', { role: 'assistant', text: REPLY }],
    ];
    for (const [label, ...end] of ENDS) {
      test(`the last pieces and ${label} together end as the reply rendered at once`, async () => {
        const p = await view.open();
        // The same text as one message, without an open bubble: rendered once.
        await p.notify('message', { role: 'assistant', text: REPLY });
        await nextFrame(p, 2);
        const whole = await shown(p, view.bubble);
        await Promise.all([...PIECES.map((token) => p.notify('stream_token', { token })), p.notify(...end)]);
        const streamed = await shown(p, view.bubble);
        assert.equal(await p.page.$$eval(view.bubble, (els) => els.length), 2);
        if (name === 'Tamber' && end[0] === 'message' && !end[1].text) {
          // Tamber ignores a message without text: the bubble stays open with its plain text.
          assert.equal(streamed.text, REPLY);
        } else {
          assert.deepEqual(streamed, whole);
        }
        await nextFrame(p, 2);
        assert.deepEqual(await shown(p, view.bubble), streamed, 'nothing changes at the next frame');
        await p.close();
      });
    }

    // The message's text replaces what was streamed: it alone is parsed and sanitised, each part
    // once, whether the streamed pieces were shown in earlier frames or still wait for the next one.
    test('a message replacing the streamed text parses and sanitises it once', async () => {
      const p = await view.open();
      await p.page.evaluate(countRenders);
      const FINAL = REPLY + '\nand one line more\n';
      await Promise.all(PIECES.map((token) => p.notify('stream_token', { token })));
      // Every piece shown (a slice may end early on a busy machine): Mirl renders the reply's last
      // block, the table, once it has caught up; Tamber shows the text as it stands.
      await until(async () => {
        const { text, html } = await shown(p, view.bubble);
        return name === 'Mirl' ? html.includes('</table>') : text === REPLY;
      }, 'every streamed piece shown');
      await nextFrame(p, 1);
      await p.page.evaluate(clearRenders);
      await p.notify('message', { role: 'assistant', text: FINAL });
      await nextFrame(p, 2);
      assert.deepEqual(await renders(p), { parsed: FINAL, sanitised: true }, 'after shown pieces');

      await p.notify('message', { role: 'assistant', text: 'next turn' });
      await p.page.evaluate(clearRenders);
      await Promise.all([...PIECES.map((token) => p.notify('stream_token', { token })), p.notify('message', { role: 'assistant', text: FINAL })]);
      await nextFrame(p, 2);
      assert.deepEqual(await renders(p), { parsed: FINAL, sanitised: true }, 'with waiting pieces');
      await p.close();
    });

    test('a page that paints no frames still shows the pieces', async () => {
      const p = await view.open();
      await p.page.evaluate(() => {
        window.requestAnimationFrame = () => 1;
      });
      await Promise.all(PIECES.map((token) => p.notify('stream_token', { token })));
      for (let i = 0; i < 200; i++) {
        const { raw, text } = await shown(p, view.bubble);
        if ((name === 'Mirl' ? raw : text) === REPLY) break;
        await new Promise((r) => setTimeout(r, 20));
      }
      const { raw, text } = await shown(p, view.bubble);
      assert.equal(name === 'Mirl' ? raw : text, REPLY);
      await p.close();
    });

    test('an error straight after the pieces keeps what was streamed', async () => {
      const p = await view.open();
      await Promise.all([...PIECES.map((token) => p.notify('stream_token', { token })), p.notify('error', { message: 'overloaded' })]);
      const { raw, text } = await shown(p, view.bubble);
      assert.equal(name === 'Mirl' ? raw : text, REPLY);
      await p.close();
    });
  });
}
