// window.__HOST__.keyring: named text records in the user's protected store. A missing record
// reads as null.
(function () {
  'use strict';
  const host = window.__HOST__;
  if (!host) return;
  const invoke = host.core.invoke;
  host.keyring = Object.freeze({
    get: (name) => invoke('plugin:keyring|get', { name }),
    set: (name, text) => invoke('plugin:keyring|set', { name, text }),
    remove: (name) => invoke('plugin:keyring|remove', { name }),
  });
})();
