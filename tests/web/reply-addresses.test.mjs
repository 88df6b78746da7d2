// A reply is outside input: rendering it in Tamber or Mirl must not make the page fetch an
// outside address (the Markdown-image leak), while links stay and what loads from the page's own
// origin or carries its bytes is shown.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { PAGE_ORIGIN, useHarness } from './harness/index.mjs';
import { openChat, settle } from './chat-helpers.mjs';
import { openPage } from './home-helpers.mjs';

const harness = useHarness();

const OUT = 'http://127.0.0.1:9/leak';
const DOT = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

// Each way a reply could name an address that the page fetches while showing it.
const FAMILIES = [
  ['Markdown image', `![chart](${OUT}/md-image?q=secret)`],
  ['reference-style Markdown image', `![graph][ref]\n\n[ref]: ${OUT}/md-reference`],
  ['img src', `<img src="${OUT}/img" alt="logo">`],
  ['img srcset', `<img src="${DOT}" srcset="${OUT}/srcset 2x, ${DOT} 1x">`],
  ['picture source', `<picture><source srcset="${OUT}/picture"><img alt="pic"></picture>`],
  ['video poster and source', `<video controls poster="${OUT}/poster" src="${OUT}/video"></video>`],
  ['audio source', `<audio controls><source src="${OUT}/audio" type="audio/wav"><track src="${OUT}/track"></audio>`],
  ['SVG image href', `<svg width="8" height="8"><image href="${OUT}/svg-href" width="8" height="8"/></svg>`],
  ['SVG image xlink:href', `<svg width="8" height="8"><image xlink:href="${OUT}/svg-xlink" width="8" height="8"/></svg>`],
  ['SVG use and fill', `<svg width="8" height="8"><use href="${OUT}/use.svg#a"/><rect width="8" height="8" fill="url(${OUT}/fill.svg#g)"/></svg>`],
  ['table background', `<table background="${OUT}/table"><tr><td background="${OUT}/td">cell</td></tr></table>`],
  ['image input', `<input type="image" src="${OUT}/input" alt="go">`],
  ['style attribute', `<p style="background:url(${OUT}/style)">styled</p>`],
  // Whatever reads an attribute as CSS must not be led to an address by image() or an escape.
  ['SVG mask image-set', `<svg width="8" height="8"><rect width="8" height="8" mask="image-set('${OUT}/mask' 1x)"/></svg>`],
  ['SVG fill escaped url', `<svg width="8" height="8"><rect width="8" height="8" fill="u\\72l(${OUT}/escaped)"/></svg>`],
  // Under https, and on the page's own host under another scheme, an address is still outside.
  ['https image', `![secure](${OUT.replace('http:', 'https:')}/https)`],
  ['own host, other scheme', `![other scheme](${PAGE_ORIGIN.replace('http:', 'https:')}/assets/tamber_icon.png)`],
];
const HOSTILE = FAMILIES.map(([, md]) => md).join('\n\n') + `\n\n[the report](${OUT}/link)\n`;

// What stays: a link, and images of the page's own origin or carried in the reply.
const INSIDE = `![own](assets/tamber_icon.png) ![carried](${DOT})`;

// Every outside address the page asked for while `run` ran, the outside addresses left in the
// replies' attributes (the one link excepted), and the pictures they show from elsewhere than the
// page's own origin and their own bytes.
async function watch(page, run) {
  const fetched = [];
  const onRequest = (r) => { if (r.url().startsWith(OUT)) fetched.push(r.url()); };
  page.on('request', onRequest);
  await run();
  // Media start loading when inserted; give them a moment, then look.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  page.off('request', onRequest);
  const left = await page.evaluate((out) => [...document.querySelectorAll('.message.ai *, .chat-bubble.assistant .bubble-content *')]
    .flatMap((e) => [...e.attributes].filter((a) => a.value.includes(out) && !(e.localName === 'a' && a.name === 'href'))
      .map((a) => `${e.localName} ${a.name}`)), OUT);
  const foreign = await page.$$eval('.message.ai img[src], .chat-bubble.assistant .bubble-content img[src]', (imgs) => imgs
    .map((i) => new URL(i.getAttribute('src'), document.baseURI))
    .filter((u) => u.protocol !== 'data:' && u.origin !== window.location.origin)
    .map((u) => u.href));
  return { fetched, left, foreign };
}

const replyFacts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => ({
  text: e.textContent,
  links: [...e.querySelectorAll('a')].map((a) => a.getAttribute('href')),
  images: [...e.querySelectorAll('img')].map((i) => i.getAttribute('src')?.slice(0, 12) ?? null),
})));

function assertNeutral({ fetched, left, foreign }, facts, count) {
  assert.deepEqual(fetched, []);
  assert.deepEqual(left, []);
  assert.deepEqual(foreign, []);
  assert.equal(facts.length, count);
  for (const reply of facts) {
    // Removed images show their alternative text, or a short placeholder without one.
    for (const alt of ['chart', 'graph', 'logo', 'go', 'secure', 'other scheme']) assert.ok(reply.text.includes(alt), `"${alt}" in ${reply.text}`);
    assert.deepEqual(reply.links, [`${OUT}/link`]);
    // The srcset's own picture and the picture element's bare img remain, fetching nothing.
    assert.deepEqual(reply.images, ['data:image/g', null]);
  }
}

describe('replies name no address the page fetches', () => {
  test('Tamber: message, streamed reply and history', async () => {
    const c = await openChat(harness, { engine: { 'chat.history': { history: [{ role: 'assistant', content: HOSTILE }] } } });
    const seen = await watch(c.page, async () => {
      await settle(c);
      await c.notify('message', { role: 'ai', text: HOSTILE });
      await c.notify('stream_token', { token: HOSTILE });
      await c.notify('done');
      await settle(c);
    });
    assertNeutral(seen, await replyFacts(c.page, '.message.ai'), 3);
    await c.close();
  });

  test('Mirl: history and message', async () => {
    const p = await openPage(harness, {
      clock: false,
      engine: { 'mirl.history': { history: [{ role: 'assistant', content: HOSTILE }] }, 'mirl.send': { status: 'started' } },
    });
    const seen = await watch(p.page, async () => {
      await p.enterMirl();
      await p.notify('message', { role: 'assistant', text: HOSTILE });
      await p.settle();
    });
    assertNeutral(seen, await replyFacts(p.page, '.chat-bubble.assistant .bubble-content'), 2);
    await p.close();
  });

  test("the page's own images and carried images stay", async () => {
    const c = await openChat(harness);
    await c.notify('message', { role: 'ai', text: INSIDE });
    await settle(c);
    const shown = await c.page.$eval('.message.ai', (e) => [...e.querySelectorAll('img')].map((i) => i.getAttribute('src').slice(0, 12)));
    assert.deepEqual(shown, ['assets/tambe', 'data:image/g']);
    await c.close();
  });
});
