// The update check and its banner. The host's updater checks the release feed, downloads,
// verifies and installs a release; the page only asks, shows the offer and relaunches.
import { hostApi } from './host.js';

let _updateAvailable = null;

export async function checkForUpdates() {
  const updater = hostApi()?.updater;
  if (!updater) return;
  try {
    const update = await updater.check();
    if (update) {
      _updateAvailable = update;
      showUpdateBanner(update.version);
    }
  } catch (err) {
    console.debug('[updater] check skipped:', err?.message ?? err);
  }
}

// The banner names the version; the release notes are not shown.
export function showUpdateBanner(version) {
  if (document.getElementById('update-banner')) return;

  const banner = document.createElement('div');
  banner.id = 'update-banner';

  const text = document.createElement('span');
  text.className = 'update-banner-text';
  text.textContent = '✦ Orquel ' + version + ' is available';

  const actions = document.createElement('div');
  actions.className = 'update-banner-actions';

  const install = document.createElement('button');
  install.id = 'update-install-btn';
  install.className = 'update-banner-install';
  install.textContent = 'Install & restart';
  install.onclick = installUpdate;

  const dismiss = document.createElement('button');
  dismiss.id = 'update-dismiss-btn';
  dismiss.className = 'update-banner-dismiss';
  dismiss.textContent = 'Later';
  dismiss.onclick = () => {
    banner.style.height = '0';
    banner.style.minHeight = '0';
    banner.style.opacity = '0';
    setTimeout(() => banner.remove(), 300);
  };

  actions.append(install, dismiss);
  banner.append(text, actions);

  const app = document.getElementById('app');
  const titlebar = document.getElementById('titlebar');
  if (titlebar && titlebar.nextSibling) {
    titlebar.parentNode.insertBefore(banner, titlebar.nextSibling);
  } else if (app) {
    app.insertBefore(banner, app.firstChild);
  } else {
    document.body.prepend(banner);
  }
}

export async function installUpdate() {
  if (!_updateAvailable) return;
  const button = document.getElementById('update-install-btn');
  if (button) {
    button.textContent = 'Downloading…';
    button.disabled = true;
  }
  try {
    await _updateAvailable.downloadAndInstall(() => {});
    const process = hostApi()?.process;
    if (process?.relaunch) await process.relaunch();
  } catch (err) {
    console.error('[updater] install failed:', err);
    if (button) button.textContent = 'Update failed — try again later';
  }
}
