// What every view may use: the version text, the signed-in user, the account service's address,
// the system browser, and two small helpers of the page's markup. Imports no view.
import { hostInvoke } from './host.js';
import { getUser as accountUser } from './api.js';
import { API_BASE_URL } from './config.js';

export { API_BASE_URL };

export const APP_VERSION = 'a2.0.2';

export function getUser() {
  return accountUser();
}

// "a2.0.2" -> "Alpha 2.0.2", "b…" -> "Beta …"; the first character alone decides, case-sensitively.
export function formatVersion(v) {
  const text = v ? String(v) : APP_VERSION;
  if (text[0] === 'a') return 'Alpha ' + text.slice(1);
  if (text[0] === 'b') return 'Beta ' + text.slice(1);
  return text;
}

export function getApiBaseUrl() {
  return API_BASE_URL;
}

// Opens the address in the system browser; a plain browser window when the host cannot.
export function openExternal(url) {
  const invoke = hostInvoke();
  if (!invoke) {
    window.open(url, '_blank');
    return;
  }
  Promise.resolve()
    .then(() => invoke('open_external', { url }))
    .catch((err) => {
      console.warn('open_external failed:', err);
      window.open(url, '_blank');
    });
}

export const byId = (id) => document.getElementById(id);

// Text made safe for element content: &, <, > and " become entities (the apostrophe stays).
export function escapeHtml(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}
