// Entry module: the boot. It loads every view; the router and the helpers the views share live in
// modules of their own (router.js, shared.js), which import no view, and are passed on here for
// scripts that drive the page.
import { initTitlebar } from './components/titlebar.js';
import { loadSession, getMe, setUser } from './api.js';
import { initLogin } from './views/login.js';
import { initHome } from './views/home.js';
import './views/projects.js';
import './views/chat.js';
import './views/mirl.js';
import { showView } from './router.js';
import { formatVersion } from './shared.js';

export { showView } from './router.js';
export { API_BASE_URL, APP_VERSION, formatVersion, getApiBaseUrl, getUser, openExternal } from './shared.js';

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
