// Entry module: the view router, the boot, the version text and the host's browser opener.
import { initTitlebar, hostInvoke } from './components/titlebar.js';
import { loadSession, getMe, setUser, getUser as accountUser } from './api.js';
import { initLogin } from './views/login.js';
import { initHome } from './views/home.js';
import './views/projects.js';
import './views/chat.js';
import { cleanupMirl } from './views/mirl.js';
import { API_BASE_URL } from './config.js';

export { initMirl } from './views/mirl.js';
export { API_BASE_URL };

export const APP_VERSION = 'a2.0.2';

export function showView(viewId) {
  const mirl = document.getElementById('view-mirl');
  if (mirl && mirl.classList.contains('active') && viewId !== 'mirl') cleanupMirl();
  document.querySelectorAll('.view').forEach((el) => el.classList.remove('active'));
  const target = document.getElementById('view-' + viewId);
  if (target) target.classList.add('active');
}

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

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function setStatus(text) {
  document.getElementById('loading-status').textContent = text;
}

async function init() {
  initTitlebar();
  showView('loading');
  document.getElementById('loading-version').textContent = formatVersion();
  setStatus('Checking session...');

  if (await loadSession()) {
    setStatus('Verifying account...');
    const me = await getMe();
    if (me.ok) {
      setUser(me.data);
      setStatus('Welcome back');
      await sleep(400);
      initHome();
      showView('home');
      return;
    }
  }
  // No session, a refused token, a network failure or a time-out: all lead to sign-in.
  setStatus('Ready');
  await sleep(300);
  initLogin();
  showView('login');
}

document.addEventListener('DOMContentLoaded', init);
