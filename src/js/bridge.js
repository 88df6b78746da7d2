// The page's client of the sidecar: JSON-RPC requests out through the host command
// `send_to_sidecar`, responses and notifications in through the host event "sidecar-event".
// Outside the host (the page opened in a plain browser) requests are answered from a table of
// canned results so that the views can still be shown and exercised.
import { invoke, isHosted, listen } from './host.js';

const REQUEST_TIMEOUT_MS = 30000;
// The engine's default Ollama address (its `ollama_base_url`), which the settings dialog offers too.
export const DEFAULT_OLLAMA_URL = 'http://localhost:11434';

// Maps, not plain objects: a method or id such as "constructor" must find nothing.
const _listeners = new Map(); // method -> [callback, ...]
const _pending = new Map(); // id text -> { resolve, reject, timer }
let _idCounter = 0;

function nextId() {
  _idCounter += 1;
  return String(_idCounter);
}

function dispatch(method, params) {
  const list = _listeners.get(method);
  if (!list) return;
  // `off` replaces the list rather than changing it, so this loop sees the listeners that were
  // registered when the dispatch began; the length is fixed for `on` during the dispatch.
  for (let i = 0, n = list.length; i < n; i++) {
    try {
      list[i](params);
    } catch (err) {
      console.error('[bridge] listener error:', err);
    }
  }
}

function settle(msg) {
  // Only a text or a number can name a request; converting anything else could throw.
  if (typeof msg.id !== 'string' && typeof msg.id !== 'number') return;
  const key = String(msg.id);
  const entry = _pending.get(key);
  if (!entry) return; // unknown, late or duplicate: dropped without a trace
  clearTimeout(entry.timer);
  _pending.delete(key);
  const error = msg.error;
  if (error) {
    // The entry is gone already, so nothing here may throw: a message is used only when it is
    // a text, never converted.
    const message = typeof error === 'object' ? error.message : undefined;
    entry.reject(new Error(typeof message === 'string' && message !== '' ? message : 'Sidecar error'));
  } else {
    entry.resolve(msg.result);
  }
}

// One value from "sidecar-event". Nothing that arrives here may throw.
function handleIncoming(msg) {
  if (!msg) return;
  if (msg.id !== undefined && msg.id !== null) {
    settle(msg);
    return;
  }
  if (typeof msg.method === 'string' && msg.method !== '') {
    dispatch(msg.method, msg.params || {});
  }
}

function isoAgo(ms) {
  return new Date(Date.now() - ms).toISOString();
}

const HOUR_MS = 60 * 60 * 1000;
const DAY_MS = 24 * HOUR_MS;

function mockResponse(method, params) {
  const p = params && typeof params === 'object' ? params : {};
  switch (method) {
    case 'ping':
      return { status: 'ok', version: '0.2.0-mock' };
    case 'project.list':
      return {
        projects: [
          { name: 'Default', description: 'Default workspace', last_used: isoAgo(0), created: isoAgo(7 * DAY_MS) },
          { name: 'Orquel Shell', description: 'Building the Orquel Shell app', last_used: isoAgo(HOUR_MS), created: isoAgo(3 * DAY_MS) },
        ],
      };
    case 'project.create':
      return { project: { name: p.name, description: p.description || '', last_used: isoAgo(0) } };
    case 'project.open':
      return { project: { name: p.name, description: '', last_used: isoAgo(0) } };
    case 'project.delete':
      return { status: 'deleted' };
    case 'chat.history':
      return { history: [] };
    case 'chat.send':
      setTimeout(() => dispatch('message', {
        role: 'ai',
        text: "Hello! I'm Tamber, your AI development assistant. How can I help you today?",
      }), 600);
      setTimeout(() => dispatch('tokens', { input: 150, output: 18 }), 650);
      setTimeout(() => dispatch('done', {}), 700);
      return { status: 'started' };
    case 'chat.stop':
      return { status: 'stopped' };
    case 'chat.clear':
      return { status: 'cleared' };
    case 'settings.get':
      return {
        settings: {
          api_key: '',
          gemini_api_key: '',
          ollama_base_url: DEFAULT_OLLAMA_URL,
          cost_limit: 10,
          autonomy: 3,
          active_model: 'claude',
          global_rules: '',
          workflow_rules: '',
        },
      };
    case 'settings.set':
      return { status: 'saved' };
    case 'confirm_response':
      return { status: 'ok' };
    default:
      console.warn('[bridge] No mock for method:', method);
      return null;
  }
}

/**
 * Sends one request to the sidecar. Resolves with the response's `result`; rejects with an Error
 * on a sidecar error or after 30 s without an answer, and with the host's own error value (a
 * plain text) when the host cannot pass the request on.
 */
export function send(method, params = {}) {
  const id = nextId();
  if (!isHosted()) {
    return Promise.resolve(mockResponse(method, params));
  }
  let text;
  try {
    text = JSON.stringify({ jsonrpc: '2.0', id, method, params });
  } catch (err) {
    return Promise.reject(err);
  }
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      _pending.delete(id);
      reject(new Error('Request timeout: ' + method));
    }, REQUEST_TIMEOUT_MS);
    // Stored before the host is asked to write: the response may overtake the command's answer.
    _pending.set(id, { resolve, reject, timer });
    invoke('send_to_sidecar', { payload: text }).catch((err) => {
      const entry = _pending.get(id);
      if (!entry) return;
      clearTimeout(entry.timer);
      _pending.delete(id);
      reject(err);
    });
  });
}

/** Registers `callback` for the notification `event`; the same callback may be added twice. */
export function on(event, callback) {
  const list = _listeners.get(event);
  if (list) list.push(callback);
  else _listeners.set(event, [callback]);
}

/** Removes every registration of `callback` for `event`. */
export function off(event, callback) {
  const list = _listeners.get(event);
  if (!list) return;
  _listeners.set(event, list.filter((cb) => cb !== callback));
}

if (isHosted()) {
  listen('sidecar-event', handleIncoming).catch((err) => {
    console.warn('[bridge] event listen failed:', err);
  });
}
