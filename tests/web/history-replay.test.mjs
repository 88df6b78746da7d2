// A long history in Tamber and Mirl: shown in slices, newest first, at the list's bottom; ended
// by leaving, by another entry and by a clear; what the entry adds meanwhile stays below it.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { nextFrame, until, useHarness } from './harness/index.mjs';
import { HANG, openChat } from './chat-helpers.mjs';
import { openPage } from './home-helpers.mjs';

const harness = useHarness();

const TURNS = 80;
const label = (i) => String(i).padStart(3, '0');
// Turns of a question "q000" and a reply of some 20,000 characters of Markdown beginning "r000":
// enough work that the replay needs many slices.
function longHistory(turns = TURNS) {
  const body = '\n\n' + '## Part\n\nSome **bold** text, `code` and a [link](https://example.org).\n\n- one\n- two\n\n'.repeat(220);
  const history = [];
  for (let i = 0; i < turns; i++) history.push({ role: 'user', content: 'q' + label(i) }, { role: 'assistant', content: 'r' + label(i) + body });
  return history;
}
const expectedLabels = (turns = TURNS) => Array.from({ length: turns }, (_, i) => ['q' + label(i), 'r' + label(i)]).flat();

// The two views, each opened with its history request held until `answer(history)`; Tamber's
// later entries have a short history of their own.
const VIEWS = {
  async Tamber() {
    let entries = 0;
    const history = () => (++entries === 1 ? HANG : { history: [{ role: 'user', content: 'from beta' }] });
    const c = await openChat(harness, { engine: { 'chat.history': history, 'chat.clear': { status: 'cleared' } } });
    const request = c.requestsTo('chat.history')[0];
    return {
      ...c,
      listId: 'chat-messages',
      messages: '#chat-messages > .message.user, #chat-messages > .message.ai',
      answer: (history) => c.respond(request, { history }),
      leave: () => c.showView('projects'),
      clear: () => c.page.click('#chat-clear-btn'),
      send: (text) => c.sendText(text),
    };
  },
  async Mirl() {
    const p = await openPage(harness, { clock: false, engine: { 'mirl.history': HANG, 'mirl.clear': { status: 'cleared' }, 'mirl.send': HANG } });
    await p.enterMirl().catch(() => {});
    const request = p.requestsTo('mirl.history')[0];
    return {
      ...p,
      listId: 'mirl-messages',
      messages: '#mirl-messages > .chat-bubble',
      answer: (history) => p.respond(request, { history }),
      leave: () => p.evaluate(async () => (await import('/js/app.js')).showView('home')),
      clear: () => p.page.click('#mirl-clear-btn'),
      send: async (text) => {
        await p.page.fill('#mirl-input', text);
        await p.page.press('#mirl-input', 'Enter');
      },
    };
  },
};

// Records the labels of the messages added to the list, one array for each time the page let
// the observer run (once for each task that added messages).
async function watchAdditions(v) {
  await v.page.evaluate((id) => {
    window.__batches = [];
    new MutationObserver((records) => {
      const added = [];
      for (const r of records) for (const n of r.addedNodes) if (n.nodeType === Node.ELEMENT_NODE) added.push(n.textContent.replace(/^◎/, '').trim().slice(0, 4));
      if (added.length) window.__batches.push(added);
    }).observe(document.getElementById(id), { childList: true });
  }, v.listId);
}
const batches = (v) => v.page.evaluate(() => window.__batches);
const count = (v) => v.page.$$eval(v.messages, (els) => els.length);
const frames = async (v, n) => {
  for (let i = 0; i < n; i++) await nextFrame(v);
};
const labels = (v) => v.page.$$eval(v.messages, (els) => els.map((e) => e.textContent.replace(/^◎/, '').trim().slice(0, 4)));
const geometry = (v) => v.page.$eval('#' + v.listId, (l) => l.scrollHeight - l.scrollTop - l.clientHeight);

for (const [name, open] of Object.entries(VIEWS)) {
  describe(`${name}: a long history`, () => {
    test('is shown in slices, newest first, in order, at the bottom of the list', async () => {
      const v = await open();
      await watchAdditions(v);
      await v.answer(longHistory());
      await until(async () => (await count(v)) === 2 * TURNS, 'the whole history', 30000);
      const shown = (await batches(v)).map((b) => b.filter((l) => /^[qr]\d/.test(l))).filter((b) => b.length > 0);
      assert.ok(shown.length > 2, `shown in ${shown.length} slices`);
      assert.equal(shown[0].at(-1), 'r' + label(TURNS - 1), 'the newest message comes first');
      assert.deepEqual(shown.reverse().flat(), expectedLabels(), 'each slice goes in above the one before');
      assert.deepEqual(await labels(v), expectedLabels());
      // A long reply is still being put in after its bubble is in the list.
      await until(() => v.page.$eval('#' + v.listId, (l) => l.querySelector('[aria-busy]') === null), 'every reply put in', 30000);
      await frames(v, 2);
      assert.ok((await geometry(v)) < 2, 'at the bottom');
      assert.deepEqual(v.errors, []);
      await v.close();
    });

    test('ends when the view is left, and the next entry shows only its own', async () => {
      const v = await open();
      await watchAdditions(v);
      await v.answer(longHistory());
      await until(async () => (await batches(v)).length > 0, 'the first slice');
      await v.leave();
      const left = await count(v);
      await frames(v, 10);
      assert.ok(left < 2 * TURNS, 'left mid-replay');
      assert.equal(await count(v), left, 'nothing is added once left');
      await v.close();
    });

    test('ends at a clear', async () => {
      const v = await open();
      await watchAdditions(v);
      await v.answer(longHistory());
      await until(async () => (await batches(v)).length > 0, 'the first slice');
      await v.clear();
      await until(async () => (await count(v)) === 0, 'the cleared list');
      await frames(v, 10);
      assert.equal(await count(v), 0);
      await v.close();
    });

    test('a message sent meanwhile stays below it', async () => {
      const v = await open();
      await v.answer(longHistory(30));
      await v.send('q-new');
      await until(async () => (await count(v)) === 2 * 30 + 1, 'the history and the new message', 20000);
      assert.deepEqual(await labels(v), [...expectedLabels(30), 'q-ne']);
      await v.close();
    });
  });
}

test('Tamber: another project opened mid-replay shows nothing of the first', async () => {
  const v = await VIEWS.Tamber();
  await watchAdditions(v);
  await v.answer(longHistory());
  await until(async () => (await batches(v)).length > 0, 'the first slice');
  await v.enter('beta');
  await v.waitForRequest('chat.history', 2);
  await frames(v, 10);
  assert.deepEqual(await v.list(), [['message system', '─── Project: beta ───'], ['message user', 'from beta']]);
  await v.close();
});
