// Tamber's project list in the real program, with the demonstration engine beside it as its sidecar.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useEngineProgram } from './harness/index.mjs';

const script = {
  projects: [
    { name: 'Website', description: 'Marketing site', last_used: new Date(Date.now() - 2 * 3600000).toISOString() },
    { name: 'Data pipeline', description: '', modified: new Date(Date.now() - 3 * 86400000).toISOString() },
  ],
};

describe('the project list with the engine', () => {
  const { app, requests } = useEngineProgram(`protocol ${JSON.stringify(script)}\n`);
  const cards = () =>
    app.execute(() =>
      [...document.querySelectorAll('#projects-grid .project-card')].map((c) => [
        c.querySelector('.project-card-name').textContent,
        c.querySelector('.project-card-desc').textContent,
        c.querySelector('.project-card-meta').textContent,
      ]),
    );

  test('entering Tamber shows the engine\'s projects', async () => {
    await app.waitFor(() => app.execute(() => document.querySelector('#view-login.active') !== null), { what: 'the sign-in view' });
    await app.evaluate(`(async () => {
      const [{ initProjects }, { showView }] = await Promise.all([import('/js/views/projects.js'), import('/js/app.js')]);
      initProjects();
      showView('projects');
    })()`);
    await app.waitFor(async () => (await cards()).length === 2, { what: 'two project cards' });
    assert.deepEqual(await cards(), [
      ['Website', 'Marketing site', '2h ago'],
      ['Data pipeline', 'No description', '3d ago'],
    ]);
    assert.equal(await app.execute(() => document.querySelector('.view.active').id), 'view-projects');
    assert.ok(requests().some((r) => r.method === 'project.list' && r.jsonrpc === '2.0'));
  });

  test('a project created through the prompt appears after the reload', async () => {
    await app.click('#projects-new-btn');
    const session = `/session/${app.sessionId}`;
    await app.waitFor(() => app.driver.request('GET', `${session}/alert/text`).then((t) => t === 'New project name:', () => false), {
      what: 'the name prompt',
    });
    await app.driver.request('POST', `${session}/alert/text`, { text: '  Mobile app  ' });
    await app.driver.request('POST', `${session}/alert/accept`, {});
    await app.waitFor(async () => (await cards()).length === 3, { what: 'three project cards' });
    assert.deepEqual((await cards()).map((c) => c[0]), ['Website', 'Data pipeline', 'Mobile app']);
    const sent = requests();
    const create = sent.find((r) => r.method === 'project.create');
    assert.deepEqual(create.params, { name: 'Mobile app', description: '' });
    // The list was asked for again after the creation.
    assert.ok(sent.findIndex((r) => r.method === 'project.list' && Number(r.id) > Number(create.id)) >= 0);
  });

  test('opening a card sends project.open and shows that project\'s chat', async () => {
    assert.equal(await app.text('#projects-grid .project-card:nth-child(2) .project-card-name'), 'Data pipeline');
    await app.click('#projects-grid .project-card:nth-child(2)');
    await app.waitFor(() => app.execute(() => document.querySelector('#view-chat.active') !== null), { what: 'the chat view' });
    assert.equal(await app.text('#chat-project-name'), 'Data pipeline');
    await app.waitFor(() => requests().some((r) => r.method === 'project.open'), { what: 'project.open recorded' });
    const opens = requests().filter((r) => r.method === 'project.open');
    assert.deepEqual(opens.map((r) => r.params), [{ name: 'Data pipeline' }]);
    // The chat then asks for that project's history, after the opening.
    await app.waitFor(() => requests().some((r) => r.method === 'chat.history'), { what: 'chat.history recorded' });
    const history = requests().find((r) => r.method === 'chat.history');
    assert.deepEqual(history.params, { project: 'Data pipeline' });
    assert.ok(Number(history.id) > Number(opens[0].id));
  });
});
