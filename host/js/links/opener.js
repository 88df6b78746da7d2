// URL opener link handler: a primary-button click without Meta or Alt on a link that opens a new
// window (target "_blank") or is Ctrl/Shift-clicked sends web, mail and telephone addresses to
// the system's handler. Other schemes and clicks already handled are left to the web view.
(function () {
  'use strict';
  const internals = window.__HOST_INTERNALS__;
  if (!internals) return;
  const SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

  // Browsers read target keywords without regard to case.
  const opensNewWindow = (link) => (link.getAttribute('target') || '').toLowerCase() === '_blank';

  function linkOf(event) {
    for (const node of event.composedPath()) {
      if (node instanceof Element && node.localName === 'a') return node;
    }
    return null;
  }

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = linkOf(event);
    if (!link) return;
    const href = link.href;
    const raw = typeof href === 'string' ? href : href && href.baseVal;
    if (!raw || !link.getAttribute('href')) return;
    if (!(opensNewWindow(link) || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(raw, document.baseURI);
    } catch (_) {
      return;
    }
    if (!SCHEMES.includes(url.protocol)) return;
    event.preventDefault();
    internals.invoke('plugin:opener|open_url', { url: url.href }).catch((error) => {
      console.error('[opener] could not open ' + url.href + ': ' + error);
    });
  });
})();
