// window.__HOST__.process: end or restart the program.
(function () {
  'use strict';
  const host = window.__HOST__;
  if (!host) return;
  const invoke = host.core.invoke;
  host.process = Object.freeze({
    relaunch: () => invoke('plugin:process|restart', {}),
    exit: (code = 0) => invoke('plugin:process|exit', { code }),
  });
})();
