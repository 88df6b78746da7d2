// window.__HOST__.shell: open an address with the system's handler, limited to the addresses
// the shell plugin's configuration allows.
(function () {
  'use strict';
  const host = window.__HOST__;
  if (!host) return;
  const invoke = host.core.invoke;
  host.shell = Object.freeze({
    open: (path) => invoke('plugin:shell|open', { path }),
  });
})();
