// Nothing an assistant's reply names reaches the outside, in the real window: replies carrying
// every kind of fetched address go through Tamber and Mirl while a recording server on loopback
// listens; and the window itself refuses what the page would load from any origin but its own.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { ENGINE, launch } from './harness/index.mjs';

// Every connection and request that reaches it, plain HTTP or not.
function recordingServer() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'Content-Type': 'image/gif', 'Access-Control-Allow-Origin': '*' });
    res.end();
  });
  server.on('connection', () => seen.push('connection'));
  return {
    seen,
    start: () => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`))),
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

function hostileReply(out) {
  return [
    `![chart](${out}/md-image?q=secret)`,
    `![graph][ref]\n\n[ref]: ${out}/md-reference`,
    `<img src="${out}/img" alt="logo">`,
    `<img srcset="${out}/srcset 2x">`,
    `<picture><source srcset="${out}/picture"><img alt="pic"></picture>`,
    `<video controls preload="auto" poster="${out}/poster" src="${out}/video"></video>`,
    `<audio controls preload="auto"><source src="${out}/audio" type="audio/wav"></audio>`,
    `<svg width="8" height="8"><image href="${out}/svg-href" width="8" height="8"/><image xlink:href="${out}/svg-xlink" width="8" height="8"/></svg>`,
    `<table background="${out}/table"><tr><td>cell</td></tr></table>`,
    `<input type="image" src="${out}/input" alt="go">`,
    `<p style="background:url(${out}/style)">styled</p>`,
    `[the report](${out}/link)`,
  ].join('\n\n');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('outside addresses in the real window', () => {
  const server = recordingServer();
  const recordDir = mkdtempSync(path.join(tmpdir(), 'orquel-record-'));
  let app;
  let out;

  before(async () => {
    out = await server.start();
    const reply = hostileReply(out);
    const scenario = {
      projects: [{ name: 'Leaky', description: 'replies that name outside addresses' }],
      histories: { Leaky: [{ role: 'assistant', content: reply }] },
      mirl_history: [{ role: 'assistant', content: reply }],
      turns: [[{ notify: 'message', params: { role: 'assistant', text: reply } }, { notify: 'done', params: {} }]],
      mirl_turns: [[{ notify: 'message', params: { role: 'assistant', text: reply } }, { notify: 'done', params: {} }]],
    };
    app = await launch({
      sidecar: ENGINE,
      env: { ORQUEL_ENGINE_SCENARIO: `protocol ${JSON.stringify(scenario)}\n`, ORQUEL_ENGINE_RECORD: path.join(recordDir, 'input.txt') },
    });
  });

  after(async () => {
    if (app) {
      await app.stop();
      app.remove();
    }
    await server.close();
    rmSync(recordDir, { recursive: true, force: true });
  });

  // Nothing must arrive; replies start their loads as they are inserted, so what would come has
  // come within a moment, and a first arrival ends the wait at once.
  const quietFor = async (ms) => {
    for (let waited = 0; waited < ms && server.seen.length === 0; waited += 100) await sleep(100);
  };

  test('replies in Tamber and Mirl fetch nothing and show removed images as their text', async () => {
    await app.waitView('view-login');
    await app.executeAsync((done) => {
      Promise.all([import('./js/views/projects.js'), import('./js/app.js')]).then(([projects, shell]) => {
        projects.initProjects();
        shell.showView('projects');
        done(true);
      });
    });
    await app.waitFor(async () => (await app.evaluate('document.querySelectorAll(".project-card").length')) === 1, { what: 'the project card' });
    await app.click('.project-card');
    await app.waitView('view-chat');
    await app.waitFor(() => app.evaluate('document.querySelectorAll("#chat-messages .message.ai").length === 1'), { what: 'the history' });
    await app.execute(() => {
      const input = document.getElementById('chat-input');
      input.value = 'show me';
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    });
    await app.waitFor(() => app.evaluate('document.querySelectorAll("#chat-messages .message.ai").length === 2'), { what: 'the reply' });

    await app.executeAsync((done) => {
      Promise.all([import('./js/views/mirl.js'), import('./js/app.js')]).then(([mirl, shell]) => {
        mirl.initMirl();
        shell.showView('mirl');
        done(true);
      });
    });
    await app.waitFor(() => app.evaluate('document.querySelectorAll("#mirl-messages .chat-bubble.assistant").length === 1'), { what: "Mirl's history" });
    await app.execute(() => {
      const input = document.getElementById('mirl-input');
      input.value = 'and here';
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    await app.waitFor(() => app.evaluate('document.querySelectorAll("#mirl-messages .chat-bubble.assistant").length === 2'), { what: "Mirl's reply" });

    await quietFor(2000);
    assert.deepEqual(server.seen, []);
    const replies = await app.execute(() => Object.fromEntries(Object.entries({
      tamber: '#chat-messages .message.ai',
      mirl: '#mirl-messages .chat-bubble.assistant .bubble-content',
    }).map(([view, css]) => [view, [...document.querySelectorAll(css)].map((e) => ({ text: e.textContent, link: e.querySelector('a')?.getAttribute('href') ?? null }))])));
    // A reply is drawn only into the view that shows it: the hidden chat keeps its own two.
    assert.deepEqual([replies.tamber.length, replies.mirl.length], [2, 2], JSON.stringify(replies));
    for (const { text, link } of [...replies.tamber, ...replies.mirl]) {
      for (const alt of ['chart', 'graph', 'logo', 'go']) assert.ok(text.includes(alt), `"${alt}" in ${text}`);
      assert.equal(link, `${out}/link`);
    }
  });

  test('the window refuses loads from any origin but its own', async () => {
    // Put in by the page's own script, past any sanitiser: each kind of load, and the violation
    // each raises when it is refused.
    const refused = await app.executeAsync((base, done) => {
      const blocked = new Set();
      document.addEventListener('securitypolicyviolation', (e) => blocked.add(e.blockedURI));
      const box = document.createElement('div');
      box.innerHTML = `<img src="${base}/direct-img"><video src="${base}/direct-video" preload="auto"></video>` +
        `<div style="background-image:url(${base}/direct-css);width:4px;height:4px"></div>`;
      document.body.append(box);
      fetch(`${base}/direct-fetch`).catch(() => {});
      const started = Date.now();
      const look = () => (blocked.size >= 4 || Date.now() - started > 5000 ? done([...blocked].sort()) : setTimeout(look, 50));
      look();
    }, out);
    assert.deepEqual(server.seen, []);
    assert.deepEqual(refused, ['css', 'fetch', 'img', 'video'].map((kind) => `${out}/direct-${kind}`));
    // The page's own files still load.
    assert.equal(await app.executeAsync((done) => {
      const img = new Image();
      img.onload = () => done('loaded');
      img.onerror = () => done('refused');
      img.src = 'assets/tamber_icon.png';
    }), 'loaded');
  });
});
