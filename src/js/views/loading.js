// Loading view helpers. The boot writes the two lines itself; nothing imports this module.
import { formatVersion } from '../shared.js';

export function initLoading() {
  const el = document.getElementById('loading-version');
  if (el) el.textContent = formatVersion();
}

export function setLoadingStatus(text) {
  const el = document.getElementById('loading-status');
  if (el) el.textContent = text;
}
