// Shell plugin link handler: a click on a link with target "_blank" to a web, mail or telephone
// address opens it with the system's handler instead of a new web view. Listens on the body, so it
// sees the click before the URL opener's window listener, which then finds it handled.
(function () {
  'use strict';
  const internals = window.__HOST_INTERNALS__;
  if (!internals) return;
  const PREFIXES = ['http://', 'https://', 'mailto:', 'tel:'];

  // Browsers read target keywords without regard to case.
  const opensNewWindow = (link) => (link.getAttribute('target') || '').toLowerCase() === '_blank';

  function linkOf(event) {
    for (const node of event.composedPath()) {
      if (node instanceof Element && node.localName === 'a') return node;
    }
    return null;
  }

  function addressOf(link) {
    const href = link.href;
    return typeof href === 'string' ? href : href && href.baseVal;
  }

  function onClick(event) {
    const link = linkOf(event);
    if (!link || !opensNewWindow(link) || !link.getAttribute('href')) return;
    const raw = addressOf(link);
    if (!raw) return;
    let address;
    try {
      address = new URL(raw, document.baseURI).href;
    } catch (_) {
      return;
    }
    if (!PREFIXES.some((prefix) => address.startsWith(prefix))) return;
    event.preventDefault();
    internals.invoke('plugin:shell|open', { path: address }).catch((error) => {
      console.error('[shell] could not open ' + address + ': ' + error);
    });
  }

  function install() {
    document.body.addEventListener('click', onClick);
  }
  if (document.body) install();
  else document.addEventListener('DOMContentLoaded', install, { once: true });
})();
