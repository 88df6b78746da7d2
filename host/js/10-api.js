// The global API object window.__HOST__: core, event and window. Injected after the core script
// when the configuration switches the global API object on; the plugin scripts extend it.
(function () {
  'use strict';

  const internals = window.__HOST_INTERNALS__;
  if (!internals || typeof internals.invoke !== 'function' || window.__HOST__) return;
  const invoke = internals.invoke;

  const core = {
    invoke: (cmd, args) => invoke(cmd, args),
    transformCallback: (fn, once) => internals.transformCallback(fn, once),
  };

  async function listen(event, cb) {
    if (typeof event !== 'string' || event === '') throw new TypeError('listen expects an event name');
    if (typeof cb !== 'function') throw new TypeError('listen expects a callback');
    const handler = internals.transformCallback(cb);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler });
    } catch (err) {
      internals.unregisterCallback(handler);
      throw err;
    }
    let active = true;
    return () => {
      if (!active) return Promise.resolve();
      active = false;
      // Stop delivery at once; the host learns of it through the command.
      internals.unregisterCallback(handler);
      return invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  const event = {
    listen,
    unlisten: (event, eventId) => invoke('plugin:event|unlisten', { event, eventId }),
    emit: (event, payload) => invoke('plugin:event|emit', payload === undefined ? { event } : { event, payload }),
  };

  function windowHandle(label) {
    const command = (name) => () => invoke('plugin:window|' + name, { label });
    const handle = {
      label,
      minimize: command('minimize'),
      maximize: command('maximize'),
      unmaximize: command('unmaximize'),
      isMaximized: command('is_maximized'),
      close: command('close'),
      async toggleMaximize() {
        return (await handle.isMaximized()) ? handle.unmaximize() : handle.maximize();
      },
    };
    return Object.freeze(handle);
  }

  const meta = internals.metadata || {};
  // With no label the window commands name none, and the host takes the calling page's window.
  const currentLabel = meta.currentWindow ? meta.currentWindow.label : undefined;
  const currentWindow = windowHandle(currentLabel);

  window.__HOST__ = {
    core: Object.freeze(core),
    event: Object.freeze(event),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
  };
})();
