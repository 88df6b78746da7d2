// Title bar: the three window buttons of the frameless window.
import { hostInvoke } from '../host.js';

// Outside the host every call answers at once with no value.
async function invoke(cmd, args = {}) {
  const fn = hostInvoke();
  if (!fn) return undefined;
  return fn(cmd, args);
}

async function winCmd(name, args) {
  const cmd = 'plugin:window|' + name;
  try {
    return await invoke(cmd, args || {});
  } catch (err) {
    console.error('[titlebar] ' + cmd + ' failed:', err);
    return undefined;
  }
}

// A broken logo gives way to the letter badge beside it.
function watchLogo(img) {
  if (!img) return;
  const fallBack = () => {
    img.style.display = 'none';
    const badge = img.nextElementSibling;
    if (badge) {
      badge.classList.remove('hidden');
      badge.style.display = 'flex';
    }
  };
  if (img.complete && img.naturalWidth === 0) fallBack();
  else img.addEventListener('error', fallBack, { once: true });
}

export function initTitlebar() {
  const minimize = document.getElementById('btn-minimize');
  const maximize = document.getElementById('btn-maximize');
  const close = document.getElementById('btn-close');

  minimize.onclick = () => { winCmd('minimize'); };

  // Ask the window each time: it may have been maximised by other means since the last click.
  maximize.onclick = async () => {
    const maximized = await winCmd('is_maximized');
    if (maximized === true) {
      await winCmd('unmaximize');
      maximize.textContent = '\u25A1';
    } else {
      await winCmd('maximize');
      maximize.textContent = '\u25A7';
    }
  };

  close.onclick = async () => {
    try {
      await invoke('stop_sidecar');
    } catch {
      // The window closes whether or not the engine could be stopped.
    }
    await winCmd('close');
  };

  watchLogo(document.querySelector('#titlebar img.titlebar-logo'));
}
