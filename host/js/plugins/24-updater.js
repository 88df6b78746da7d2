// window.__HOST__.updater: check the release feed; an offered release is a record whose
// downloadAndInstall fetches, verifies and installs it, reporting progress through a channel.
(function () {
  'use strict';
  const host = window.__HOST__;
  if (!host) return;
  const internals = window.__HOST_INTERNALS__;
  const invoke = host.core.invoke;

  function updateRecord(meta) {
    const rid = meta.rid;
    let busy = false;
    return {
      version: meta.version,
      currentVersion: meta.currentVersion,
      date: meta.date,
      body: meta.body,
      rawJson: meta.rawJson,
      async downloadAndInstall(onEvent) {
        if (busy) throw 'an install of this update is already running';
        busy = true;
        // Progress messages come as events on a callback channel; the callback gets the payload
        // ({event: "Started" | "Progress" | "Finished", data}).
        const channel = internals.transformCallback((message) => {
          if (typeof onEvent === 'function') onEvent(message && message.payload !== undefined ? message.payload : message);
        });
        try {
          return await invoke('plugin:updater|download_and_install', { rid, onEvent: channel });
        } finally {
          internals.unregisterCallback(channel);
          busy = false;
        }
      },
    };
  }

  host.updater = Object.freeze({
    check: async () => {
      const meta = await invoke('plugin:updater|check', {});
      return meta === null || meta === undefined ? null : updateRecord(meta);
    },
  });
})();
