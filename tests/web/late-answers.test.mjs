// Answers that arrive after the user went on: an engine that answers late, or never (the page's
// 30 s time-out), changes nothing in the view or the conversation shown by then.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness } from './harness/index.mjs';
import { HANG, openChat, settle } from './chat-helpers.mjs';

const harness = useHarness();

// An answer the test gives when it wants to: `answer` goes into the engine's table, and `release()`
// sends `value` for the last request it held.
function later(value = null) {
  let release = null;
  return {
    answer: () => new Promise((resolve) => { release = () => resolve(value); }),
    release: () => release(),
  };
}

// Each case comes late (the answer arrives after the user went on) or never (the time-out ends
// the request meanwhile).
const MODES = ['late', 'never'];

async function open(mode, held, engine = {}) {
  const pending = later();
  const c = await openChat(harness, {
    project: 'Default',
    clock: mode === 'never',
    engine: { [held]: mode === 'late' ? pending.answer : HANG, ...engine },
  });
  // Lets the held request end its way: answered, or timed out by the page.
  c.end = async () => {
    if (mode === 'late') pending.release();
    else await c.clock.runFor(30000);
    await settle(c);
  };
  return c;
}

describe('an answer of an earlier entry', () => {
  for (const mode of MODES) {
    test(`project.open answered ${mode} does not open the chat over Mirl`, async () => {
      const c = await open(mode, 'project.open', { 'project.list': { projects: [{ name: 'Tamber' }] } });
      await c.page.evaluate(async () => (await import('/js/app.js')).enterView('projects'));
      await c.page.click('.project-card');
      await c.waitForRequest('project.open');
      // Back to home, then into Mirl, while the project is still being opened.
      await c.page.click('#projects-back-btn');
      await c.page.evaluate(async () => (await import('/js/app.js')).enterView('mirl'));
      await c.end();
      assert.equal(await c.page.$eval('.view.active', (e) => e.id), 'view-mirl');

      // Within its entry the same answer does open the chat.
      await c.page.evaluate(async () => (await import('/js/app.js')).enterView('projects'));
      await c.page.waitForSelector('.project-card');
      await c.page.click('.project-card');
      await c.waitForRequest('project.open', 2);
      await c.end();
      assert.equal(await c.page.$eval('.view.active', (e) => e.id), 'view-chat');
      await c.close();
    });

    test(`chat.clear of one project answered ${mode} leaves the next project's conversation`, async () => {
      const c = await open(mode, 'chat.clear', {
        'chat.history': (params) => ({ history: [{ role: 'user', content: 'question of ' + params.project }] }),
      });
      await c.page.click('#chat-clear-btn');
      await c.waitForRequest('chat.clear');
      await c.showView('projects');
      await c.enter('Beta');
      await c.waitForRequest('chat.history', 2);
      await settle(c);
      const beta = [
        ['message system', '─── Project: Beta ───'],
        ['message user', 'question of Beta'],
      ];
      assert.deepEqual(await c.list(), beta);
      await c.end();
      assert.deepEqual(await c.list(), beta);

      // Within its entry the clearing empties the list.
      await c.page.click('#chat-clear-btn');
      await c.waitForRequest('chat.clear', 2);
      await c.end();
      assert.deepEqual(await c.list(), [['message system', '─── Conversation cleared ───']]);
      await c.close();
    });

  }

  // A stop that times out leaves the turn as it was anyway; only a late answer could end it.
  for (const mode of ['late']) {
    test(`chat.stop of one project answered ${mode} does not end the next project's turn`, async () => {
      const c = await open(mode, 'chat.stop', { 'chat.send': { status: 'started' } });
      await c.sendText('in Default');
      await c.waitForRequest('chat.send');
      await c.page.click('#chat-stop-btn');
      await c.waitForRequest('chat.stop');
      await c.showView('projects');
      await c.enter('Beta');
      await c.waitForRequest('chat.history', 2);
      await c.sendText('first');
      await c.waitForRequest('chat.send', 2);
      await settle(c);
      await c.end();

      assert.deepEqual(await c.status(), { text: 'Thinking', className: 'chat-status thinking' });
      assert.equal(await c.stopShown(), true);
      // The turn still runs, so a second message does not go out.
      await c.sendText('second');
      await settle(c);
      assert.equal(c.requestsTo('chat.send').length, 2);
      await c.close();
    });
  }

  test('a stop answered within its entry ends the turn', async () => {
    const pending = later();
    const c = await openChat(harness, { engine: { 'chat.stop': pending.answer, 'chat.send': { status: 'started' } } });
    await c.sendText('first');
    await c.waitForRequest('chat.send');
    await c.page.click('#chat-stop-btn');
    await c.waitForRequest('chat.stop');
    pending.release();
    await settle(c);
    assert.deepEqual(await c.status(), { text: 'Stopped', className: 'chat-status error' });
    assert.equal(await c.stopShown(), false);
    await c.close();
  });

  test('a stop answered after another turn began leaves that turn running', async () => {
    const pending = later();
    const c = await openChat(harness, { engine: { 'chat.stop': pending.answer, 'chat.send': { status: 'started' } } });
    await c.sendText('first');
    await c.waitForRequest('chat.send');
    await c.page.click('#chat-stop-btn');
    await c.waitForRequest('chat.stop');
    // The engine ends the first turn on its own; a second one starts before the stop is answered.
    await c.notify('done');
    await settle(c);
    await c.sendText('second');
    await c.waitForRequest('chat.send', 2);
    pending.release();
    await settle(c);
    assert.deepEqual(await c.status(), { text: 'Thinking', className: 'chat-status thinking' });
    assert.equal(await c.stopShown(), true);
    await c.close();
  });
});
