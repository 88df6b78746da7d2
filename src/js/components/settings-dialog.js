// The settings dialog: reads and writes the engine's settings through the sidecar. Built afresh
// at every opening and appended to the body; at most one exists at a time.
import { DEFAULT_OLLAMA_URL, send } from '../bridge.js';
import { keepKeysWhereTyped } from './typed-keys.js';

const DEFAULT_COST_LIMIT = 10;
const DEFAULT_AUTONOMY = 3;
const CLOSE_AFTER_SAVE_MS = 600;
const FAILED_LABEL_MS = 2000;
// The host exposes no path of the application-data folder to the page; this is where it lies
// unless APPDATA or XDG_DATA_HOME say otherwise.
const ORQUEL_ROOT_TEXT = '~/.local/share/Orquel';
const RESET_QUESTION = 'Reset all settings to defaults? This cannot be undone.';

const AUTONOMY_CHOICES = [
  ['1', '1 \u2014 Safe (asks before every action)'],
  ['2', '2 \u2014 Cautious (asks before writes and external calls)'],
  ['3', '3 \u2014 Balanced (asks before deploy, delete, spend)'],
  ['4', '4 \u2014 Assertive (asks only before irreversible actions)'],
  ['5', '5 \u2014 Auto (runs until done or error)'],
];
const MODEL_CHOICES = [
  ['claude', 'Claude'],
  ['gemini', 'Gemini'],
  ['ollama', 'Ollama'],
];

// Stored key -> the field it fills, in load order.
const LOADED_FIELDS = [
  ['api_key', 'settings-claude-key'],
  ['gemini_api_key', 'settings-gemini-key'],
  ['ollama_base_url', 'settings-ollama-url'],
  ['cost_limit', 'settings-cost-limit'],
  ['autonomy', 'settings-autonomy'],
  ['active_model', 'settings-default-model'],
];

let _overlay = null;
let _onSaveCallback = null;
// Counts saves, so that the label timer of a failed save leaves a later save's button alone.
let _saveAttempt = 0;

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function section(title, ...children) {
  const box = el('div', 'settings-section');
  box.append(el('div', 'settings-section-title', title), ...children);
  return box;
}

function field(labelText, control) {
  const box = el('div', 'settings-field');
  const label = el('label', null, labelText);
  const input = control.tagName ? control : control.querySelector('input');
  label.htmlFor = input.id;
  box.append(label, control);
  return box;
}

function input(id, type, placeholder, value = '') {
  const node = document.createElement('input');
  node.id = id;
  node.type = type;
  if (placeholder !== undefined) node.placeholder = placeholder;
  node.value = value;
  return node;
}

function keyInput(id, placeholder) {
  const wrap = el('div', 'field-with-toggle');
  const toggle = el('span', 'toggle-show', 'Show');
  toggle.dataset.target = id;
  wrap.append(input(id, 'password', placeholder), toggle);
  return wrap;
}

function select(id, choices, selected) {
  const node = document.createElement('select');
  node.id = id;
  for (const [value, text] of choices) {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = text;
    if (value === selected) option.selected = true;
    node.appendChild(option);
  }
  return node;
}

function panel(id, active, ...children) {
  const box = el('div', 'settings-panel' + (active ? ' active' : ''));
  box.id = id;
  box.append(...children);
  return box;
}

function buildDialog() {
  const overlay = el('div', 'settings-overlay');
  const modal = el('div', 'settings-modal');

  const header = el('div', 'settings-header');
  const buttons = el('div');
  const save = el('button', 'settings-save-btn', 'Save');
  save.id = 'settings-save';
  save.type = 'button';
  const close = el('button', 'settings-close-btn', '\u00D7');
  close.id = 'settings-close';
  close.type = 'button';
  buttons.append(save, close);
  header.append(el('span', 'settings-title', 'Orquel Settings'), buttons);

  const body = el('div', 'settings-body');
  const tabs = el('div', 'settings-tabs');
  for (const [name, text] of [['api-keys', 'API Keys'], ['autonomy', 'Autonomy'], ['appearance', 'Appearance'], ['advanced', 'Advanced']]) {
    const tab = el('button', 'settings-tab' + (name === 'api-keys' ? ' active' : ''), text);
    tab.type = 'button';
    tab.dataset.tab = name;
    tabs.appendChild(tab);
  }

  const cost = input('settings-cost-limit', 'number', '10.00');
  cost.step = '0.01';
  cost.min = '0';
  const root = input('settings-orquel-root', 'text', undefined, ORQUEL_ROOT_TEXT);
  root.readOnly = true;
  root.className = 'settings-readonly';
  const reset = el('button', 'settings-danger-btn', 'Reset all settings');
  reset.id = 'settings-reset-btn';
  reset.type = 'button';
  const danger = el('div', 'settings-danger');
  danger.append(el('div', 'settings-section-title', 'Danger Zone'), reset);

  const content = el('div', 'settings-content');
  content.append(
    panel('panel-api-keys', true,
      el('div', 'settings-info', 'Keys are stored locally and never sent to Orquel servers.'),
      section('Model API Keys',
        field('Claude (Anthropic)', keyInput('settings-claude-key', 'sk-ant-...')),
        field('Gemini (Google)', keyInput('settings-gemini-key', 'AIza...')),
        field('Ollama Base URL', input('settings-ollama-url', 'text', DEFAULT_OLLAMA_URL, DEFAULT_OLLAMA_URL)),
        field('Cost limit (USD)', cost))),
    panel('panel-autonomy', false,
      section('Default Autonomy Level', select('settings-autonomy', AUTONOMY_CHOICES, String(DEFAULT_AUTONOMY)))),
    panel('panel-appearance', false,
      section('Display', field('Default AI model', select('settings-default-model', MODEL_CHOICES, 'claude')))),
    panel('panel-advanced', false, section('System', field('Orquel root', root)), danger),
  );
  body.append(tabs, content);
  modal.append(header, body);
  overlay.appendChild(modal);
  return overlay;
}

function wire(overlay) {
  const q = (selector) => overlay.querySelector(selector);
  for (const tab of overlay.querySelectorAll('.settings-tab')) {
    tab.onclick = () => {
      for (const node of overlay.querySelectorAll('.settings-tab, .settings-panel')) node.classList.remove('active');
      tab.classList.add('active');
      const target = q('#panel-' + tab.dataset.tab);
      if (target) target.classList.add('active');
    };
  }
  for (const toggle of overlay.querySelectorAll('.toggle-show')) {
    toggle.onclick = () => {
      const target = q('#' + toggle.dataset.target);
      if (!target) return;
      const masked = target.type === 'password';
      target.type = masked ? 'text' : 'password';
      toggle.textContent = masked ? 'Hide' : 'Show';
    };
  }
  q('#settings-close').onclick = () => closeSettings();
  // Only a click that both starts and ends on the dimmed backdrop closes. Clicks inside the
  // dialog bubble up here with the dialog's elements as their target, but a press that starts
  // inside (selecting a pasted key) and ends over the backdrop, or the other way round, targets
  // the backdrop: it must not close the dialog and lose what was typed.
  let pressedOnBackdrop = false;
  let releasedOnBackdrop = false;
  overlay.onpointerdown = (e) => {
    pressedOnBackdrop = e.target === overlay;
  };
  overlay.onpointerup = (e) => {
    releasedOnBackdrop = e.target === overlay;
  };
  overlay.onclick = (e) => {
    const close = e.target === overlay && pressedOnBackdrop && releasedOnBackdrop;
    pressedOnBackdrop = false;
    releasedOnBackdrop = false;
    if (close) closeSettings();
  };
  q('#settings-save').onclick = () => saveSettings(overlay);
  q('#settings-reset-btn').onclick = () => resetSettings(overlay);
  // A key typed just before a click on the next field stays in the field it was typed into.
  keepKeysWhereTyped(overlay);
}

function settingsOf(answer) {
  if (answer === null || typeof answer !== 'object') return null;
  const inner = answer.settings;
  return inner !== null && typeof inner === 'object' ? inner : answer;
}

async function loadSettings(overlay) {
  let answer;
  try {
    answer = await send('settings.get', {});
  } catch {
    return; // the form keeps its initial values
  }
  const settings = settingsOf(answer);
  if (!settings) return;
  for (const [key, id] of LOADED_FIELDS) {
    const value = settings[key];
    const usable = (typeof value === 'string' && value !== '') || (typeof value === 'number' && value !== 0);
    if (!usable) continue;
    const control = overlay.querySelector('#' + id);
    if (control) control.value = String(value);
  }
}

function formValues(overlay) {
  const q = (id) => overlay.querySelector('#' + id);
  const cost = parseFloat(q('settings-cost-limit').value);
  const autonomy = parseInt(q('settings-autonomy').value, 10);
  const values = {
    ollama_base_url: q('settings-ollama-url').value,
    cost_limit: cost ? cost : DEFAULT_COST_LIMIT,
    autonomy: autonomy ? autonomy : DEFAULT_AUTONOMY,
    active_model: q('settings-default-model').value,
  };
  // An empty key field leaves the stored key as it is: the engine merges what it is sent.
  const claude = q('settings-claude-key').value;
  const gemini = q('settings-gemini-key').value;
  if (claude !== '') values.api_key = claude;
  if (gemini !== '') values.gemini_api_key = gemini;
  return values;
}

async function saveSettings(overlay) {
  const button = overlay.querySelector('#settings-save');
  const settings = formValues(overlay);
  const attempt = ++_saveAttempt;
  button.disabled = true;
  button.textContent = 'Saving...';
  try {
    await send('settings.set', { settings });
  } catch {
    button.textContent = 'Save failed';
    button.disabled = false;
    setTimeout(() => {
      if (attempt !== _saveAttempt) return;
      button.textContent = 'Save';
      button.disabled = false;
    }, FAILED_LABEL_MS);
    return;
  }
  button.textContent = 'Saved \u2713';
  // Closes this dialog only: one opened after it was closed by hand stays.
  setTimeout(() => {
    if (_overlay === overlay) closeSettings();
  }, CLOSE_AFTER_SAVE_MS);
  const callback = _onSaveCallback;
  if (callback) {
    _onSaveCallback = null;
    try {
      callback();
    } catch (err) {
      console.error('[settings] post-save callback failed:', err);
    }
  }
}

async function resetSettings(overlay) {
  if (!window.confirm(RESET_QUESTION)) return;
  try {
    await send('settings.set', {
      settings: {
        api_key: '',
        gemini_api_key: '',
        ollama_base_url: DEFAULT_OLLAMA_URL,
        cost_limit: DEFAULT_COST_LIMIT,
        autonomy: DEFAULT_AUTONOMY,
        active_model: 'claude',
        global_rules: '',
        workflow_rules: '',
      },
    });
  } catch {
    // nothing changed; the dialog closes all the same
  }
  if (_overlay === overlay) closeSettings();
}

export function openSettings() {
  if (_overlay) return;
  const overlay = buildDialog();
  document.body.appendChild(overlay);
  _overlay = overlay;
  wire(overlay);
  loadSettings(overlay);
}

export function closeSettings() {
  if (!_overlay) return;
  _overlay.remove();
  _overlay = null;
}

export function onNextSave(callback) {
  _onSaveCallback = typeof callback === 'function' ? callback : null;
}
