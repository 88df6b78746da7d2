// The page's one road to the host. The host places its internal interface in every page it
// shows and, because the configuration switches it on, its global API object, which is used
// first. Outside the host (the page opened in a plain browser) neither exists: the lookups answer
// null and the calls reject, and each caller decides what the user gets instead. Every lookup is
// made at the moment of the call.

const NO_INVOKE = 'The page is not running inside the Orquel host: no command invocation';
const NO_LISTEN = 'The page is not running inside the Orquel host: no event subscription';
const noStore = () => Promise.reject(new Error('No protected store outside the host'));
const NO_STORE = Object.freeze({ get: noStore, set: noStore, remove: noStore });

// The global API object, or null.
export function hostApi() {
  return window.__HOST__ ?? null;
}

// True when the page is shown by the host: either of its two objects is present.
export function isHosted() {
  return window.__HOST__ != null || window.__HOST_INTERNALS__ != null;
}

// The host's invoke function (command name and argument object in, a promise out), or null.
export function hostInvoke() {
  const api = window.__HOST__;
  if (api && api.core && typeof api.core.invoke === 'function') {
    return (cmd, args) => api.core.invoke(cmd, args);
  }
  const internals = window.__HOST_INTERNALS__;
  if (internals && typeof internals.invoke === 'function') {
    return (cmd, args) => internals.invoke(cmd, args);
  }
  return null;
}

// Invokes a host command. The promise rejects with the command's error value unchanged, or with
// an error object when there is no invoke function; a function that throws rejects too.
export function invoke(cmd, args) {
  const fn = hostInvoke();
  if (!fn) return Promise.reject(new Error(NO_INVOKE));
  try {
    return Promise.resolve(fn(cmd, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Subscribes `callback` to a host event; it receives the emitted value (the event record's
// payload). Settles when the subscription is in place.
export async function listen(event, callback) {
  const api = window.__HOST__;
  if (api && api.event && typeof api.event.listen === 'function') {
    await api.event.listen(event, (record) => callback(record ? record.payload : undefined));
    return;
  }
  const internals = window.__HOST_INTERNALS__;
  if (!internals || typeof internals.transformCallback !== 'function') {
    throw new Error(NO_LISTEN);
  }
  const handler = internals.transformCallback((value) => {
    const payload = value != null && typeof value === 'object' && value.payload != null ? value.payload : value;
    callback(payload);
  });
  await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler });
}

// The protected per-user store: read, write and remove one named text. Outside the host every
// call rejects, so a session then holds for this run only.
export function keyring() {
  const api = window.__HOST__;
  if (api && api.keyring) return api.keyring;
  const internals = window.__HOST_INTERNALS__;
  if (internals && typeof internals.invoke === 'function') {
    return {
      get: (name) => internals.invoke('plugin:keyring|get', { name }),
      set: (name, text) => internals.invoke('plugin:keyring|set', { name, text }),
      remove: (name) => internals.invoke('plugin:keyring|remove', { name }),
    };
  }
  return NO_STORE;
}

// True when the host paints the page in software, on the page's own thread, so that every frame
// of an animation costs the page time that its messages and input then wait for.
export function paintsInSoftware() {
  return window.__HOST_INTERNALS__?.metadata?.painting === 'software';
}

// True when the host reports how each download the page starts ends, through its
// "download-finished" event ({url, path, error}); a page that sees this may wait for that word.
export function reportsDownloads() {
  return window.__HOST_INTERNALS__?.metadata?.reportsDownloads === true;
}
