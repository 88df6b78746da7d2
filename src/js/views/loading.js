// Loading view: the product's letter, the version line and the boot's status line.
import { registerView } from '../router.js';
import { formatVersion } from '../shared.js';

export function initLoading() {
  const el = document.getElementById('loading-version');
  if (el) el.textContent = formatVersion();
}

export function setLoadingStatus(text) {
  const el = document.getElementById('loading-status');
  if (el) el.textContent = text;
}

// The boot enters it first.
registerView('loading', { enter: initLoading });
