// window.__HOST__.opener: open an address with the system's handler.
(function () {
  'use strict';
  const host = window.__HOST__;
  if (!host) return;
  const invoke = host.core.invoke;
  host.opener = Object.freeze({
    openUrl: (url) => invoke('plugin:opener|open_url', { url }),
  });
})();
