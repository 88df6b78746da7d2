// Long unbroken words in both chats stay inside the boxes that hold them: reply bubbles (headings,
// links, inline code, quotes, lists, table cells; a code block scrolls inside its own box), user
// bubbles, tool rows and the approval dialog; the message lists never scroll sideways.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness } from './harness/index.mjs';
import { openChat, settle } from './chat-helpers.mjs';
import { openPage } from './home-helpers.mjs';
import { LONG, boxFaults, brokenShortWords } from '../e2e/harness/boxes.mjs';

const harness = useHarness();

const faults = (page) => page.evaluate(`(${boxFaults})()`);
const broken = (page) => page.evaluate(`(${brokenShortWords})()`);

test('Tamber: reply, user bubble, tool rows and the approval dialog', async () => {
  const c = await openChat(harness, { engine: { 'chat.send': {} } });
  await c.sendText(LONG.user);
  await c.notify('message', { role: 'assistant', text: LONG.reply });
  await c.notify('tool_use', { tool: LONG.tool, args: { path: LONG.argument } });
  await c.notify('tool_result', { tool: LONG.tool, result: LONG.argument });
  await c.notify('done', {});
  await settle(c);
  for (const header of await c.page.$$('.tool-header')) await header.click();
  await c.notify('confirm', { id: 1, tool: LONG.approval, args: { command: LONG.argument } });
  await c.page.waitForSelector('.confirm-dialog');

  assert.equal(await c.page.$eval('.confirm-body strong', (e) => e.textContent), LONG.approval);
  assert.equal(await c.page.$$eval('#chat-messages pre', (els) => els.length), 1);
  assert.deepEqual(await faults(c.page), []);

  // A name too long for the window: the dialog stays inside it and scrolls.
  await c.notify('confirm', { id: 2, tool: LONG.hugeApproval, args: {} });
  await c.page.waitForFunction(() => document.querySelectorAll('.confirm-dialog').length === 2);
  assert.deepEqual(await faults(c.page), []);
  assert.deepEqual(await broken(c.page), []);
  // The code keeps its line and scrolls inside its block.
  assert.ok(await c.page.$eval('#chat-messages pre', (e) => e.scrollWidth > e.clientWidth), 'the code block scrolls');
  await c.close();
});

test('Mirl: reply, user bubble and tool row', async () => {
  const p = await openPage(harness, { clock: false, engine: { 'mirl.history': { history: [] }, 'mirl.send': {} } });
  await p.enterMirl();
  await p.page.fill('#mirl-input', LONG.user);
  await p.page.press('#mirl-input', 'Enter');
  await p.waitForRequest('mirl.send');
  await p.notify('message', { role: 'assistant', text: LONG.reply });
  await p.notify('tool_use', { tool: LONG.tool, args: { path: LONG.argument } });
  await p.notify('done', {});
  await p.settle();
  await p.page.waitForSelector('#mirl-messages .tool-row');

  assert.equal(await p.page.$$eval('#mirl-messages pre', (els) => els.length), 1);
  assert.deepEqual(await faults(p.page), []);
  assert.deepEqual(await broken(p.page), []);
  assert.ok(await p.page.$eval('#mirl-messages pre', (e) => e.scrollWidth > e.clientWidth), 'the code block scrolls');
  await p.close();
});
