// A streamed reply in Tamber and Mirl is shown again at most once a frame, with every piece that
// has arrived by then, and ends as the same bubble as the whole text rendered at once.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { nextFrame, useHarness } from './harness/index.mjs';
import { openChat } from './chat-helpers.mjs';
import { openPage } from './home-helpers.mjs';

const harness = useHarness();

const REPLY =
  '## Plan\n\nThe **build** reads `config.json`, checks each entry\nand writes [the result](https://example.com/r).\n\n' +
  '- first, the _inputs_\n- then the outputs\n\n```sh\nmake <all> && ./check\n```\n\n> done when the checks pass\n\n' +
  '| a | b |\n|---|---|\n| 1 | 2 |\n';
const PIECES = REPLY.match(/.{1,3}/gs);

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

// Counts, per frame, what shows a reply again: writes into reply bubbles (nodes added or text
// changed in them) and calls of the Markdown parser and the sanitiser. A frame is named by the
// document timeline's time, which holds still between two frames.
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
    const parse = window.marked.parse.bind(window.marked);
    window.marked.parse = (...a) => (note('parse'), parse(...a));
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
    new MutationObserver((records) => {
      for (const r of records) {
        const target = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
        const el = target && target.closest(${JSON.stringify(bubble)});
        if (el) note('writes');
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  })()`;

// Records the texts the Markdown parser is given and counts the sanitiser's calls, of every
// DOMPurify instance made from now on as well as the global one, in window.__renders.
const countRenders = () => {
  window.__renders = { parse: [], sanitize: 0 };
  const parse = window.marked.parse.bind(window.marked);
  window.marked.parse = (text, ...rest) => (window.__renders.parse.push(text), parse(text, ...rest));
  const counted = (purifier) => {
    const sanitize = purifier.sanitize.bind(purifier);
    purifier.sanitize = (...a) => ((window.__renders.sanitize += 1), sanitize(...a));
    return purifier;
  };
  const factory = window.DOMPurify;
  window.DOMPurify = Object.assign((...a) => counted(factory(...a)), factory);
  counted(window.DOMPurify);
};

// What the open reply shows: its raw text where the view keeps one, its text and its markup.
const shown = (p, bubble) =>
  p.page.$$eval(bubble, (els) => {
    const el = els[els.length - 1];
    return { raw: el.dataset.raw ?? null, text: el.textContent, html: el.innerHTML };
  });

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
        assert.equal(most('parse'), 1, JSON.stringify(frames));
        assert.equal(most('sanitize'), 1, JSON.stringify(frames));
      } else {
        assert.equal(most('parse'), 0, 'no Markdown while streaming');
      }
      assert.equal(most('writes'), 1, JSON.stringify(frames));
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

    // The message's text replaces what was streamed: it alone is parsed and sanitised, once,
    // whether the streamed pieces were shown in earlier frames or still wait for the next one.
    test('a message replacing the streamed text parses and sanitises it once', async () => {
      const p = await view.open();
      await p.page.evaluate(countRenders);
      const FINAL = REPLY + '\nand one line more\n';
      await Promise.all(PIECES.map((token) => p.notify('stream_token', { token })));
      await nextFrame(p, 2);
      await p.page.evaluate(() => { window.__renders = { parse: [], sanitize: 0 }; });
      await p.notify('message', { role: 'assistant', text: FINAL });
      await nextFrame(p, 2);
      assert.deepEqual(await p.page.evaluate(() => window.__renders), { parse: [FINAL], sanitize: 1 }, 'after shown pieces');

      await p.notify('message', { role: 'assistant', text: 'next turn' });
      await p.page.evaluate(() => { window.__renders = { parse: [], sanitize: 0 }; });
      await Promise.all([...PIECES.map((token) => p.notify('stream_token', { token })), p.notify('message', { role: 'assistant', text: FINAL })]);
      await nextFrame(p, 2);
      assert.deepEqual(await p.page.evaluate(() => window.__renders), { parse: [FINAL], sanitize: 1 }, 'with waiting pieces');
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
