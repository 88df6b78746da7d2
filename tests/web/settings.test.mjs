// The settings dialog in the real page, against a scripted engine, with the page's clock faked.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness } from './harness/index.mjs';
import { EngineError, HANG, openPage } from './home-helpers.mjs';

const harness = useHarness();

const STORED = {
  api_key: 'sk-ant-stored',
  gemini_api_key: 'AIza-stored',
  ollama_base_url: 'http://gpu-box:11434',
  cost_limit: 25.5,
  autonomy: 5,
  active_model: 'gemini',
  global_rules: 'be brief',
  workflow_rules: '',
};

async function openDialog(p) {
  await p.evaluate(async () => (await import('/js/components/settings-dialog.js')).openSettings());
}

// Opens the dialog with `stored` as the engine's settings and waits for the load to land.
async function loaded(stored, engine = {}) {
  const p = await openPage(harness, { engine: { 'settings.get': stored, 'settings.set': { status: 'saved' }, ...engine } });
  await openDialog(p);
  await p.waitForRequest('settings.get');
  await p.settle();
  return p;
}

const values = (p) =>
  p.evaluate(() => {
    const v = (id) => document.getElementById(id).value;
    return {
      claude: v('settings-claude-key'),
      gemini: v('settings-gemini-key'),
      ollama: v('settings-ollama-url'),
      cost: v('settings-cost-limit'),
      autonomy: v('settings-autonomy'),
      model: v('settings-default-model'),
    };
  });

async function save(p, count = 1) {
  await p.page.click('#settings-save');
  return (await p.waitForRequest('settings.set', count)).params.settings;
}

describe('opening', () => {
  test('a second openSettings leaves one dialog; tabs, notice and read-only root as built', async () => {
    const p = await loaded({ settings: {} });
    await openDialog(p);
    assert.equal(await p.count('.settings-overlay'), 1);
    assert.equal(await p.count('.settings-modal'), 1);
    assert.equal(p.requestsTo('settings.get').length, 1);
    // Appended to the body, outside the page's application container.
    assert.equal(await p.evaluate(() => document.querySelector('.settings-overlay').parentElement === document.body), true);
    assert.deepEqual(await p.texts('.settings-tab'), ['API Keys', 'Autonomy', 'Appearance', 'Advanced']);
    assert.equal(await p.text('.settings-info'), 'Keys are stored locally and never sent to Orquel servers.');
    assert.deepEqual(await p.evaluate(() => {
      const root = document.querySelector('#panel-advanced input');
      return [root.readOnly, root.value, getComputedStyle(root).color];
    }), [true, '~/.local/share/Orquel', 'rgb(68, 68, 102)']);
    assert.deepEqual(await p.texts('#settings-autonomy option'), [
      '1 — Safe (asks before every action)',
      '2 — Cautious (asks before writes and external calls)',
      '3 — Balanced (asks before deploy, delete, spend)',
      '4 — Assertive (asks only before irreversible actions)',
      '5 — Auto (runs until done or error)',
    ]);
    await p.close();
  });

  test('a tab shows its panel alone', async () => {
    const p = await loaded({});
    const shown = () => p.page.$$eval('.settings-panel', (els) => els.filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.id));
    assert.deepEqual(await shown(), ['panel-api-keys']);
    await p.page.click('.settings-tab[data-tab="advanced"]');
    assert.deepEqual(await shown(), ['panel-advanced']);
    assert.deepEqual(await p.texts('.settings-tab.active'), ['Advanced']);
    await p.close();
  });

  test('Show reveals the stored Claude key and Hide masks it again', async () => {
    const p = await loaded({ settings: STORED });
    const state = () => p.evaluate(() => [document.getElementById('settings-claude-key').type,
      document.querySelector('[data-target="settings-claude-key"]').textContent]);
    assert.deepEqual(await state(), ['password', 'Show']);
    await p.page.click('[data-target="settings-claude-key"]');
    assert.deepEqual(await state(), ['text', 'Hide']);
    assert.equal((await values(p)).claude, 'sk-ant-stored');
    await p.page.click('[data-target="settings-claude-key"]');
    assert.deepEqual(await state(), ['password', 'Show']);
    await p.close();
  });
});

describe('load and save', () => {
  test('stored values fill the form and are saved back in key order, keys last', async () => {
    const p = await loaded({ settings: STORED });
    assert.deepEqual(await values(p), {
      claude: 'sk-ant-stored', gemini: 'AIza-stored', ollama: 'http://gpu-box:11434', cost: '25.5', autonomy: '5', model: 'gemini',
    });
    const sent = await save(p);
    assert.deepEqual(Object.entries(sent), [
      ['ollama_base_url', 'http://gpu-box:11434'], ['cost_limit', 25.5], ['autonomy', 5], ['active_model', 'gemini'],
      ['api_key', 'sk-ant-stored'], ['gemini_api_key', 'AIza-stored'],
    ]);
    await p.close();
  });

  test('an answer without a settings member is the settings itself', async () => {
    const p = await loaded({ ollama_base_url: 'http://flat:1', autonomy: 2 });
    const v = await values(p);
    assert.deepEqual([v.ollama, v.autonomy], ['http://flat:1', '2']);
    await p.close();
  });

  test('empty and zero stored values keep the initial ones; unknown choices leave the lists unselected', async () => {
    const p = await loaded({ settings: { api_key: '', gemini_api_key: '', ollama_base_url: '', cost_limit: 0, autonomy: 9, active_model: 'gpt-9' } });
    assert.deepEqual(await values(p), { claude: '', gemini: '', ollama: 'http://localhost:11434', cost: '', autonomy: '', model: '' });
    assert.equal(await p.evaluate(() => document.getElementById('settings-cost-limit').placeholder), '10.00');
    // Neither key is sent, so the stored keys stay as they are.
    assert.deepEqual(await save(p), { ollama_base_url: 'http://localhost:11434', cost_limit: 10, autonomy: 3, active_model: '' });
    await p.close();
  });

  test('the cost field: empty and 0 save 10, decimals are kept', async () => {
    const p = await loaded({});
    const cases = [['', 10], ['0', 10], ['12.5', 12.5], ['0.01', 0.01]];
    for (const [i, [typed, expected]] of cases.entries()) {
      await p.page.fill('#settings-cost-limit', typed);
      const sent = await save(p, i + 1);
      assert.equal(sent.cost_limit, expected, `typed "${typed}"`);
      await p.clock.runFor(600); // "Saved ✓" closes the dialog
      await openDialog(p);
      await p.settle();
    }
    await p.close();
  });

  test('typed texts are sent untrimmed, an empty Ollama address too', async () => {
    const p = await loaded({});
    await p.page.fill('#settings-claude-key', ' sk-ant-new ');
    await p.page.fill('#settings-ollama-url', '');
    const sent = await save(p);
    assert.equal(sent.api_key, ' sk-ant-new ');
    assert.equal(sent.ollama_base_url, '');
    assert.equal('gemini_api_key' in sent, false);
    await p.close();
  });

  test('Save before the load has arrived sends the initial values; a late load still fills the form', async () => {
    const p = await openPage(harness, { engine: { 'settings.get': HANG, 'settings.set': { status: 'saved' } } });
    await openDialog(p);
    const get = await p.waitForRequest('settings.get');
    assert.deepEqual(await save(p), { ollama_base_url: 'http://localhost:11434', cost_limit: 10, autonomy: 3, active_model: 'claude' });
    p.respond(get, { settings: { ollama_base_url: 'http://late:2' } });
    await p.settle();
    assert.equal((await values(p)).ollama, 'http://late:2');
    await p.close();
  });

  test('a failed load leaves the initial values and shows no message', async () => {
    const p = await loaded(new EngineError('no settings file'));
    assert.deepEqual(await values(p), { claude: '', gemini: '', ollama: 'http://localhost:11434', cost: '', autonomy: '3', model: 'claude' });
    assert.equal(await p.evaluate(() => document.querySelector('.settings-modal').textContent.includes('no settings file')), false);
    await p.close();
  });
});

describe('save results and the post-save callback', () => {
  const registerCallback = (p) =>
    p.evaluate(async () => {
      const { onNextSave } = await import('/js/components/settings-dialog.js');
      window.__runs = [];
      onNextSave(() => window.__runs.push(document.getElementById('settings-save').textContent));
    });

  test('a failed save shows "Save failed", then "Save" after 2 s, and keeps the callback for the next success', async () => {
    let fail = true;
    const p = await loaded({}, { 'settings.set': () => (fail ? new EngineError('disk full') : { status: 'saved' }) });
    await registerCallback(p);
    await p.page.fill('#settings-gemini-key', 'AIza-typed');
    await save(p);
    await p.settle();
    const button = () => p.evaluate(() => {
      const b = document.getElementById('settings-save');
      return [b.textContent, b.disabled];
    });
    assert.deepEqual(await button(), ['Save failed', false]);
    await p.clock.runFor(1999);
    assert.deepEqual(await button(), ['Save failed', false]);
    await p.clock.runFor(1);
    assert.deepEqual(await button(), ['Save', false]);
    assert.deepEqual(await p.evaluate(() => window.__runs), []);
    assert.equal(await p.count('.settings-overlay'), 1);
    assert.equal((await values(p)).gemini, 'AIza-typed');

    fail = false;
    await save(p, 2);
    await p.settle();
    assert.deepEqual(await p.evaluate(() => window.__runs), ['Saved ✓']);
    await p.close();
  });

  test('a successful save runs the callback once while "Saved ✓" shows and closes 600 ms after the answer', async () => {
    const p = await openPage(harness, { engine: { 'settings.get': {}, 'settings.set': HANG } });
    await openDialog(p);
    await registerCallback(p);
    await p.page.click('#settings-save');
    const set = await p.waitForRequest('settings.set');
    assert.deepEqual(await p.evaluate(() => [document.getElementById('settings-save').textContent, document.getElementById('settings-save').disabled]),
      ['Saving...', true]);
    await p.clock.runFor(5000); // the answer may take its time; nothing closes meanwhile
    assert.equal(await p.count('.settings-overlay'), 1);
    p.respond(set, { status: 'saved' });
    await p.settle();
    assert.deepEqual(await p.evaluate(() => window.__runs), ['Saved ✓']);
    assert.equal(await p.evaluate(() => document.getElementById('settings-save').disabled), true);
    await p.clock.runFor(599);
    assert.equal(await p.count('.settings-overlay'), 1);
    await p.clock.runFor(1);
    assert.equal(await p.count('.settings-overlay'), 0);

    // The slot was emptied: the next save runs nothing.
    p.answers['settings.set'] = { status: 'saved' };
    await openDialog(p);
    await save(p, 2);
    await p.settle();
    assert.deepEqual(await p.evaluate(() => window.__runs), ['Saved ✓']);
    await p.close();
  });

  test('the 2 s timer of a failed save leaves a later save under way alone', async () => {
    let sets = 0;
    const p = await loaded({}, { 'settings.set': () => (++sets === 1 ? new EngineError('disk full') : HANG) });
    const button = () => p.evaluate(() => {
      const b = document.getElementById('settings-save');
      return [b.textContent, b.disabled];
    });
    await save(p);
    await p.settle();
    await p.clock.runFor(1000);
    await save(p, 2);
    assert.deepEqual(await button(), ['Saving...', true]);
    await p.clock.runFor(1000);
    assert.deepEqual(await button(), ['Saving...', true]);
    await p.respond(p.requestsTo('settings.set')[1], { status: 'saved' });
    await p.settle();
    assert.deepEqual(await button(), ['Saved ✓', true]);
    await p.close();
  });

  test('the timer of a save closes only its own dialog', async () => {
    const p = await loaded({});
    await save(p);
    await p.settle();
    await p.page.click('#settings-close');
    await openDialog(p);
    await p.clock.runFor(600);
    assert.equal(await p.count('.settings-overlay'), 1);
    await p.close();
  });
});

describe('reset', () => {
  test('cancelling the question sends nothing and keeps the dialog', async () => {
    const p = await loaded({});
    const questions = [];
    p.page.once('dialog', (d) => {
      questions.push([d.type(), d.message()]);
      d.dismiss();
    });
    await p.page.click('.settings-tab[data-tab="advanced"]');
    await p.page.click('#settings-reset-btn');
    await p.settle();
    assert.deepEqual(questions, [['confirm', 'Reset all settings to defaults? This cannot be undone.']]);
    assert.equal(p.requestsTo('settings.set').length, 0);
    assert.equal(await p.count('.settings-overlay'), 1);
    await p.close();
  });

  test('confirming sends the whole default set, closes, and leaves the callback in its slot', async () => {
    const p = await loaded({});
    await registerCallbackForReset(p);
    p.page.once('dialog', (d) => d.accept());
    await p.page.click('.settings-tab[data-tab="advanced"]');
    await p.page.click('#settings-reset-btn');
    const set = await p.waitForRequest('settings.set');
    assert.deepEqual(Object.entries(set.params.settings), [
      ['api_key', ''], ['gemini_api_key', ''], ['ollama_base_url', 'http://localhost:11434'], ['cost_limit', 10],
      ['autonomy', 3], ['active_model', 'claude'], ['global_rules', ''], ['workflow_rules', ''],
    ]);
    await p.settle();
    assert.equal(await p.count('.settings-overlay'), 0);
    assert.equal(await p.evaluate(() => window.__ran), 0);
    await openDialog(p);
    await save(p, 2);
    await p.settle();
    assert.equal(await p.evaluate(() => window.__ran), 1);
    await p.close();
  });

  test('confirming with no sidecar running closes the dialog', async () => {
    const p = await openPage(harness, { refuse: true });
    await openDialog(p);
    p.page.once('dialog', (d) => d.accept());
    await p.page.click('.settings-tab[data-tab="advanced"]');
    await p.page.click('#settings-reset-btn');
    await p.waitForRequest('settings.set');
    await p.settle();
    assert.equal(await p.count('.settings-overlay'), 0);
    await p.close();
  });

  test('the close after a reset closes only the dialog that was reset', async () => {
    let answer;
    const answered = new Promise((r) => (answer = r));
    const p = await loaded({}, { 'settings.set': () => answered });
    p.page.once('dialog', (d) => d.accept());
    await p.page.click('.settings-tab[data-tab="advanced"]');
    await p.page.click('#settings-reset-btn');
    await p.waitForRequest('settings.set');
    await p.page.click('#settings-close');
    await openDialog(p);
    answer({ status: 'saved' });
    await p.settle();
    assert.equal(await p.count('.settings-overlay'), 1);
    await p.close();
  });

  async function registerCallbackForReset(p) {
    await p.evaluate(async () => {
      const { onNextSave } = await import('/js/components/settings-dialog.js');
      window.__ran = 0;
      onNextSave(() => window.__ran++);
    });
  }
});

describe('closing', () => {
  test('clicks inside the dialog, padding included, keep it; Escape keeps it; the backdrop and × close it', async () => {
    const p = await loaded({});
    const box = await p.page.$eval('.settings-modal', (e) => e.getBoundingClientRect().toJSON());
    const header = await p.page.$eval('.settings-header', (e) => e.getBoundingClientRect().toJSON());
    await p.page.mouse.click(header.left + 3, header.top + 3); // the header's padding
    await p.page.mouse.click(box.left + box.width / 2, box.bottom - 3); // the content's padding
    await p.page.click('.settings-section-title');
    await p.page.keyboard.press('Escape');
    await p.page.focus('#settings-ollama-url');
    await p.page.keyboard.press('Escape');
    assert.equal(await p.count('.settings-overlay'), 1);

    await p.page.mouse.click(box.left - 10, box.top + 10); // the dimmed backdrop
    assert.equal(await p.count('.settings-overlay'), 0);

    // A press that starts in the dialog and ends on the backdrop, or the other way round, is
    // no click on the backdrop.
    await openDialog(p);
    await p.page.fill('#settings-claude-key', 'sk-ant-pasted');
    const key = await p.page.$eval('#settings-claude-key', (e) => e.getBoundingClientRect().toJSON());
    const drags = [
      [[key.left + key.width - 5, key.top + key.height / 2], [box.left - 10, key.top + key.height / 2]],
      [[box.left - 10, box.top + 10], [key.left + 5, key.top + key.height / 2]],
    ];
    for (const [[x0, y0], [x1, y1]] of drags) {
      await p.page.mouse.move(x0, y0);
      await p.page.mouse.down();
      await p.page.mouse.move(x1, y1, { steps: 4 });
      await p.page.mouse.up();
      assert.equal(await p.count('.settings-overlay'), 1, `drag from ${x0},${y0} to ${x1},${y1}`);
    }
    assert.equal((await values(p)).claude, 'sk-ant-pasted');
    await p.page.mouse.click(box.left - 10, box.top + 10);
    assert.equal(await p.count('.settings-overlay'), 0);

    await openDialog(p);
    await p.page.click('#settings-close');
    assert.equal(await p.count('.settings-overlay'), 0);
    // Nothing typed survives a close.
    await openDialog(p);
    assert.equal((await values(p)).claude, '');
    await p.close();
  });
});
