// Tamber's project list in the real page (headless Chromium), with a scripted host whose
// send_to_sidecar is answered by a small in-test engine.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness } from './harness/index.mjs';
import { HANG, requestLog } from './scripted-engine.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const NOW = Date.parse('2026-06-15T12:00:00.000Z');
const ago = (ms) => new Date(NOW - ms).toISOString();
const MIN = 60000;
const HOUR = 60 * MIN;

const harness = useHarness();

// engine: {method: value | (params) => value | HANG}; a thrown Error answers with an error
// response. refuse: the host refuses every send, as when no sidecar runs.
async function openList({ engine = {}, refuse = false, clock = true } = {}) {
  const requests = [];
  let h = null;
  const answers = { 'project.list': { projects: [] }, 'project.open': { project: {} }, 'chat.history': { history: [] }, ...engine };
  const commands = {
    send_to_sidecar: async (args) => {
      const request = JSON.parse(args.payload);
      requests.push(request);
      if (refuse) throw 'Sidecar is not running';
      let answer = answers[request.method];
      let reply;
      try {
        const value = typeof answer === 'function' ? await answer(request.params) : answer;
        if (value === HANG) return null;
        reply = { id: request.id, result: value === undefined ? null : value };
      } catch (err) {
        reply = { id: request.id, error: { message: err.message } };
      }
      setImmediate(() => h.host.emit('sidecar-event', { jsonrpc: '2.0', ...reply }));
      return null;
    },
  };
  h = await harness.open({ commands, clock });
  if (clock) {
    await h.clock.runFor(1000); // the boot's pause before the sign-in view
    await h.clock.setFixedTime(NOW);
  }
  await h.page.waitForSelector('#view-login.active');
  const list = {
    ...h,
    ...requestLog(requests),
    enter: () =>
      h.page.evaluate(async () => {
        const [{ initProjects }, { showView }] = await Promise.all([import('/js/views/projects.js'), import('/js/app.js')]);
        initProjects();
        showView('projects');
      }),
    // Waits for the grid to show something other than the loading line.
    loaded: () =>
      h.page.waitForFunction(() => {
        const grid = document.getElementById('projects-grid');
        return grid.children.length > 0 && grid.textContent !== 'Loading projects...';
      }),
    cards: () =>
      h.page.$$eval('#projects-grid .project-card', (els) =>
        els.map((e) => [
          e.querySelector('.project-card-name').textContent,
          e.querySelector('.project-card-desc').textContent,
          e.querySelector('.project-card-meta span').textContent,
        ]),
      ),
    names: () => h.page.$$eval('#projects-grid .project-card-name', (els) => els.map((e) => e.textContent)),
    grid: () =>
      h.page.$eval('#projects-grid', (g) => ({
        count: g.children.length,
        text: g.textContent,
        bold: [...g.querySelectorAll('strong')].map((s) => s.textContent),
        style: g.firstElementChild ? g.firstElementChild.getAttribute('style') : null,
      })),
    async search(text) {
      await h.page.fill('#projects-search', text);
    },
    activeView: () => h.page.$eval('.view.active', (e) => e.id),
  };
  return list;
}

const EMPTY_TEXT = 'No projects yet — click + New project to create one.';

describe('loading and cards', () => {
  test('cards in the sidecar order, texts inserted as text, and the age of every boundary', async () => {
    const projects = [
      { name: '<b>tag</b>', description: '<i>not html</i>', last_used: ago(59 * 1000) },
      { name: 'sixty seconds', description: '', last_used: ago(60 * 1000) },
      { name: 'almost an hour', last_used: ago(59 * MIN + 59 * 1000) },
      { name: 'one hour', description: null, last_used: ago(60 * MIN) },
      { name: 'almost a day', last_used: ago(23 * HOUR + 59 * MIN) },
      { name: 'one day', last_used: ago(24 * HOUR) },
      { name: 'long ago', last_used: ago(400 * 24 * HOUR) },
      { name: 'future', last_used: new Date(NOW + HOUR).toISOString() },
      { name: 'unparsable', last_used: 'yesterday-ish' },
      { name: 'modified only', modified: ago(5 * MIN) },
      { name: 'empty last_used', last_used: '', modified: ago(2 * HOUR) },
      { name: 'no dates' },
    ];
    const l = await openList({ engine: { 'project.list': { projects } } });
    await l.enter();
    await l.loaded();
    assert.deepEqual(await l.cards(), [
      ['<b>tag</b>', '<i>not html</i>', 'just now'],
      ['sixty seconds', 'No description', '1m ago'],
      ['almost an hour', 'No description', '59m ago'],
      ['one hour', 'No description', '1h ago'],
      ['almost a day', 'No description', '23h ago'],
      ['one day', 'No description', '1d ago'],
      ['long ago', 'No description', '400d ago'],
      ['future', 'No description', 'just now'],
      ['unparsable', 'No description', ''],
      ['modified only', 'No description', '5m ago'],
      ['empty last_used', 'No description', '2h ago'],
      ['no dates', 'No description', ''],
    ]);
    assert.equal(await l.page.$$eval('#projects-grid b, #projects-grid i', (els) => els.length), 0);
    assert.deepEqual(l.requestsTo('project.list').map((r) => r.params), [{}]);
    await l.close();
  });

  test('"Loading projects..." until the answer; every kind of empty answer shows the empty text', async () => {
    const cases = [
      ['no projects member', {}],
      ['null result', null],
      ['an empty list', { projects: [] }],
      ['projects not a list', { projects: 'none' }],
      ['an error response', () => {
        throw new Error('engine broke');
      }],
    ];
    for (const [label, answer] of cases) {
      let release;
      const gate = new Promise((r) => (release = r));
      const l = await openList({
        engine: { 'project.list': async (p) => (await gate, typeof answer === 'function' ? answer(p) : answer) },
      });
      await l.enter();
      await l.waitForRequest('project.list');
      const loading = await l.grid();
      assert.equal(loading.text, 'Loading projects...', label);
      assert.match(loading.style, /--text-muted/, label);
      release();
      await l.loaded();
      const empty = await l.grid();
      assert.deepEqual([empty.count, empty.text, empty.bold], [1, EMPTY_TEXT, ['+ New project']], label);
      assert.match(empty.style, /--text-secondary/, label);
      await l.close();
    }
  });

  test('with no answer the list stays loading until the 30-second time-out, then is empty', async () => {
    const l = await openList({ engine: { 'project.list': HANG } });
    await l.enter();
    await l.waitForRequest('project.list');
    await l.clock.runFor(29000);
    assert.equal((await l.grid()).text, 'Loading projects...');
    await l.clock.runFor(1000);
    await l.loaded();
    assert.equal((await l.grid()).text, EMPTY_TEXT);
    await l.close();
  });
});

describe('search', () => {
  const projects = [
    { name: 'project alpha', description: 'first' },
    { name: 'beta', description: 'mentions alpha only here' },
    { name: 'ALPHA2', description: '' },
  ];

  test('names only, trimmed and case-blind; no match has its own text', async () => {
    const l = await openList({ engine: { 'project.list': { projects } } });
    await l.enter();
    await l.loaded();
    await l.search('  aLpHa ');
    assert.deepEqual(await l.names(), ['project alpha', 'ALPHA2']);
    await l.search('here');
    const none = await l.grid();
    assert.deepEqual([none.count, none.text], [1, 'No projects match that search.']);
    assert.match(none.style, /--text-muted/);
    await l.search('   ');
    assert.deepEqual(await l.names(), ['project alpha', 'beta', 'ALPHA2']);
    await l.close();
  });

  test('entering again shows every project although the field keeps its text; typing filters again', async () => {
    const l = await openList({ engine: { 'project.list': { projects } } });
    await l.enter();
    await l.loaded();
    await l.search('beta');
    assert.deepEqual(await l.names(), ['beta']);
    await l.enter();
    await l.waitForRequest('project.list', 2);
    await l.loaded();
    assert.equal(await l.page.inputValue('#projects-search'), 'beta');
    assert.deepEqual(await l.names(), ['project alpha', 'beta', 'ALPHA2']);
    await l.page.press('#projects-search', 'End');
    await l.page.keyboard.type('2');
    assert.deepEqual(await l.names(), []);
    await l.page.keyboard.press('Backspace');
    assert.deepEqual(await l.names(), ['beta']);
    await l.close();
  });
});

describe('opening', () => {
  test('a double click sends one project.open; the chat opens once it is answered', async () => {
    let release;
    const gate = new Promise((r) => (release = r));
    const l = await openList({
      engine: {
        'project.list': { projects: [{ name: 'alpha' }, { name: 'beta' }] },
        'project.open': async () => (await gate, { project: { name: 'beta' } }),
      },
    });
    await l.enter();
    await l.loaded();
    const card = l.page.locator('.project-card', { hasText: 'beta' });
    await card.dblclick();
    await l.waitForRequest('project.open');
    assert.equal(await card.getAttribute('data-opening'), '1');
    assert.equal(await l.activeView(), 'view-projects');
    release();
    await l.page.waitForSelector('#view-chat.active');
    assert.equal(await l.page.textContent('#chat-project-name'), 'beta');
    assert.equal(await card.getAttribute('data-opening'), null);
    assert.deepEqual(l.requestsTo('project.open').map((r) => r.params), [{ name: 'beta' }]);
    await l.close();
  });

  test('a failed project.open still opens the chat', async () => {
    const l = await openList({
      engine: {
        'project.list': { projects: [{ name: 'alpha' }] },
        'project.open': () => {
          throw new Error('no such project');
        },
      },
    });
    await l.enter();
    await l.loaded();
    await l.page.click('.project-card');
    await l.page.waitForSelector('#view-chat.active');
    assert.equal(await l.page.textContent('#chat-project-name'), 'alpha');
    await l.close();
  });

  test('the back button shows home as it was left, without setting it up again', async () => {
    const l = await openList();
    await l.enter();
    await l.loaded();
    await l.page.click('#projects-back-btn');
    assert.equal(await l.activeView(), 'view-home');
    assert.deepEqual(l.requests.map((r) => r.method), ['project.list']);
    await l.close();
  });
});

test('the settings button opens the settings dialog', async () => {
  const l = await openList({ engine: { 'settings.get': { settings: {} } } });
  await l.enter();
  await l.loaded();
  await l.page.click('#projects-settings-btn');
  await l.page.waitForSelector('.settings-overlay', { timeout: 2000 });
  assert.equal(await l.page.locator('.settings-overlay').count(), 1);
  await l.close();
});

describe('creating', () => {
  // Answers the page's name prompt with `answer` (null cancels) and records its message.
  function answerPrompt(page, answer) {
    const seen = [];
    page.on('dialog', (d) => {
      seen.push([d.type(), d.message()]);
      if (answer === null) d.dismiss();
      else d.accept(answer);
    });
    return seen;
  }

  test('a trimmed name with an empty description, then the list is loaded again', async () => {
    const stored = [{ name: 'old' }];
    const l = await openList({
      engine: {
        'project.list': () => ({ projects: stored }),
        'project.create': (p) => {
          stored.push({ name: p.name, description: p.description });
          return { project: p };
        },
      },
    });
    const prompts = answerPrompt(l.page, '   My App  ');
    await l.enter();
    await l.loaded();
    await l.page.click('#projects-new-btn');
    await l.waitForRequest('project.list', 2);
    await l.page.waitForFunction(() => document.querySelectorAll('.project-card').length === 2);
    assert.deepEqual(prompts, [['prompt', 'New project name:']]);
    assert.deepEqual(l.requestsTo('project.create').map((r) => r.params), [{ name: 'My App', description: '' }]);
    assert.deepEqual(await l.names(), ['old', 'My App']);
    await l.close();
  });

  test('two loads overlapping: the answer that arrives last decides', async () => {
    let answerFirst;
    const first = new Promise((r) => (answerFirst = r));
    let lists = 0;
    const l = await openList({
      engine: {
        'project.list': () => (++lists === 1 ? first : { projects: [{ name: 'from the second' }] }),
        'project.create': { project: {} },
      },
    });
    answerPrompt(l.page, 'new');
    await l.enter();
    await l.waitForRequest('project.list');
    await l.page.click('#projects-new-btn');
    await l.waitForRequest('project.list', 2);
    await l.page.waitForSelector('.project-card');
    assert.deepEqual(await l.names(), ['from the second']);
    answerFirst({ projects: [{ name: 'from the first' }] });
    await sleep(200);
    assert.deepEqual(await l.names(), ['from the first']);
    await l.close();
  });

  test('a cancelled or blank prompt sends nothing; a refused creation reloads nothing and says why', async () => {
    for (const answer of [null, '', '   ']) {
      const l = await openList();
      answerPrompt(l.page, answer);
      await l.enter();
      await l.loaded();
      await l.page.click('#projects-new-btn');
      await sleep(100);
      assert.deepEqual(l.requests.map((r) => r.method), ['project.list'], JSON.stringify(answer));
      await l.close();
    }
    const l = await openList({
      engine: {
        'project.create': (p) => {
          if (p.name === 'x') throw new Error('A project named x already exists');
          return { project: p };
        },
      },
    });
    const error = () =>
      l.page.$eval('#projects-error', (e) => ({ text: e.textContent, shown: !e.classList.contains('hidden') && e.offsetHeight > 0 }));
    answerPromptOnce(l.page, 'x');
    await l.enter();
    await l.loaded();
    assert.deepEqual(await error(), { text: '', shown: false });
    await l.page.click('#projects-new-btn');
    await l.waitForRequest('project.create');
    await l.page.waitForFunction(() => document.getElementById('projects-error').textContent !== '');
    assert.deepEqual(l.requests.map((r) => r.method), ['project.list', 'project.create']);
    assert.equal((await l.grid()).text, EMPTY_TEXT);
    assert.deepEqual(await error(), { text: 'A project named x already exists', shown: true });
    // The next creation that succeeds takes the line away; so does a new entry.
    answerPromptOnce(l.page, 'y');
    await l.page.click('#projects-new-btn');
    await l.waitForRequest('project.list', 2);
    assert.deepEqual(await error(), { text: '', shown: false });
    answerPromptOnce(l.page, 'x');
    await l.page.click('#projects-new-btn');
    await l.waitForRequest('project.create', 3);
    await l.page.waitForFunction(() => document.getElementById('projects-error').textContent !== '');
    await l.enter();
    assert.deepEqual(await error(), { text: '', shown: false });
    await l.close();
  });
});

test('with the sidecar not running: "Loading projects...", then the empty list at once, creation shows the refusal, a card opens the chat at once', async () => {
  const l = await openList({ engine: { 'project.list': { projects: [{ name: 'kept' }] } } });
  await l.enter();
  await l.loaded();
  // The sidecar goes away; the cards drawn earlier stay until the next load.
  const refusing = await openList({ refuse: true });
  answerPromptOnce(refusing.page, 'new one');
  // Every text the grid shows on the way.
  await refusing.page.evaluate(() => {
    const grid = document.getElementById('projects-grid');
    window.__shown = [];
    new MutationObserver(() => {
      if (window.__shown.at(-1) !== grid.textContent) window.__shown.push(grid.textContent);
    }).observe(grid, { childList: true, subtree: true });
  });
  await refusing.enter();
  await refusing.loaded();
  assert.equal((await refusing.grid()).text, EMPTY_TEXT);
  assert.deepEqual(await refusing.page.evaluate(() => window.__shown), ['Loading projects...', EMPTY_TEXT]);
  await refusing.page.click('#projects-new-btn');
  await refusing.waitForRequest('project.create');
  await sleep(100);
  assert.deepEqual(refusing.requests.map((r) => r.method), ['project.list', 'project.create']);
  assert.equal(await refusing.page.textContent('#projects-error'), 'Sidecar is not running');
  await refusing.close();

  l.host.handle('send_to_sidecar', () => {
    throw 'Sidecar is not running';
  });
  await l.page.click('.project-card');
  await l.page.waitForSelector('#view-chat.active');
  assert.equal(await l.page.textContent('#chat-project-name'), 'kept');
  await l.close();
});

function answerPromptOnce(page, answer) {
  page.once('dialog', (d) => d.accept(answer));
}
