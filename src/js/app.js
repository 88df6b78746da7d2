// Entry module: the boot. It loads every view, and each view registers itself with the router;
// the router and the helpers the views share (router.js, shared.js) import no view, and are
// passed on here for scripts that drive the page.
import { sampleAnimationsWhenPaintedInSoftware } from './animations.js';
import { initTitlebar } from './components/titlebar.js';
import { loadSession, getMe, setUser } from './api.js';
import { setLoadingStatus } from './views/loading.js';
import './views/login.js';
import './views/home.js';
import './views/projects.js';
import './views/tamber.js';
import './views/mirl.js';
import { enterView } from './router.js';

export { enterView, showView } from './router.js';
export { API_BASE_URL, APP_VERSION, formatVersion, getApiBaseUrl, getUser, openExternal } from './shared.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Before the boot, as the loading view already animates.
sampleAnimationsWhenPaintedInSoftware();

async function init() {
  initTitlebar();
  enterView('loading');
  setLoadingStatus('Checking session...');

  if (await loadSession()) {
    setLoadingStatus('Verifying account...');
    const me = await getMe();
    if (me.ok) {
      setUser(me.data);
      setLoadingStatus('Welcome back');
      await sleep(400);
      enterView('home');
      return;
    }
  }
  // No session, a refused token, a network failure or a time-out: all lead to sign-in.
  setLoadingStatus('Ready');
  await sleep(300);
  enterView('login');
}

document.addEventListener('DOMContentLoaded', init);
