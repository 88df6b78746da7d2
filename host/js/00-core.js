// The host's internal page interface: one transport (WebKit script messages out, __receive in)
// and the callback registry that commands and events are answered through. Injected at document
// start into every page the host shows, right after the host's metadata record.
(function () {
  'use strict';

  const internals = (window.__HOST_INTERNALS__ = window.__HOST_INTERNALS__ || {});
  if (typeof internals.invoke === 'function') return; // already set up in this page

  // Taken once, now: a page script that later replaces window.webkit cannot redirect calls.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.host;
  const post = channel && typeof channel.postMessage === 'function' ? channel.postMessage.bind(channel) : null;

  const pending = new Map(); // command id -> {resolve, reject}
  const callbacks = new Map(); // callback id -> {fn, once}
  let nextCallId = 1;
  let nextCallbackId = 1;

  // Never let one failing listener stop the rest of a batch; rethrow it in a microtask so the
  // page's own error handling (window.onerror) still sees it, whatever a fake clock does.
  const later = typeof queueMicrotask === 'function' ? queueMicrotask : (fn) => Promise.resolve().then(fn);
  function reportListenerError(err) {
    later(() => {
      throw err;
    });
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== 'string' || cmd === '') {
        reject('invalid command name: expected a non-empty text');
        return;
      }
      if (args === undefined || args === null) args = {};
      if (typeof args !== 'object' || Array.isArray(args)) {
        reject('invalid args for command `' + cmd + '`: expected an object');
        return;
      }
      if (!post) {
        reject('host transport unavailable: command `' + cmd + '` was not sent');
        return;
      }
      let text;
      const id = nextCallId++;
      try {
        text = JSON.stringify({ id, cmd, args });
      } catch (err) {
        reject('invalid args for command `' + cmd + '`: ' + (err && err.message ? err.message : String(err)));
        return;
      }
      pending.set(id, { resolve, reject });
      try {
        post(text);
      } catch (err) {
        pending.delete(id);
        reject('host transport failed for command `' + cmd + '`: ' + (err && err.message ? err.message : String(err)));
      }
    });
  }

  function transformCallback(fn, once) {
    if (typeof fn !== 'function') throw new TypeError('transformCallback expects a function');
    const id = nextCallbackId++;
    callbacks.set(id, { fn, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // A batch the host could not write as one sound JSON text: its messages stand one to a line,
  // so every message that parses on its own still arrives.
  function salvage(text) {
    const inner = text.slice(text.indexOf('[') + 1, text.lastIndexOf(']'));
    const messages = [];
    for (const part of inner.split(',\n')) {
      try {
        messages.push(JSON.parse(part));
      } catch (err) {
        reportListenerError(new SyntaxError('host message dropped: ' + (err && err.message)));
      }
    }
    return messages;
  }

  // Host use only: one JSON array text of messages, in order (see docs/host-page-interface.md).
  // JSON.parse gives the page exactly the values the host sent: "__proto__" is an ordinary own
  // key and the last of repeated keys wins.
  function receive(text) {
    let batch;
    try {
      batch = JSON.parse(text);
    } catch (err) {
      batch = salvage(String(text));
    }
    if (!Array.isArray(batch)) return;
    const n = batch.length;
    for (let i = 0; i < n; i++) {
      const m = batch[i];
      if (!Array.isArray(m)) continue;
      if (m[0] === 'e') {
        const entry = callbacks.get(m[1]);
        if (entry === undefined) continue; // listener already removed: drop, as the host would
        if (entry.once) callbacks.delete(m[1]);
        try {
          entry.fn(m[2]);
        } catch (err) {
          reportListenerError(err);
        }
      } else if (m[0] === 'r') {
        const call = pending.get(m[1]);
        if (call === undefined) continue; // a second answer for one call is ignored
        pending.delete(m[1]);
        if (m[2] === true) call.resolve(m[3]);
        else call.reject(m[3]);
      }
    }
  }

  Object.defineProperty(internals, 'invoke', { value: invoke, enumerable: true });
  Object.defineProperty(internals, 'transformCallback', { value: transformCallback, enumerable: true });
  Object.defineProperty(internals, 'unregisterCallback', { value: unregisterCallback, enumerable: true });
  Object.defineProperty(internals, '__receive', { value: receive, enumerable: false });
  // The host always writes the record first; without it the page knows no label of its own.
  if (!internals.metadata) {
    internals.metadata = { currentWindow: {}, currentWebview: {} };
  }
})();
