// Home view: the signed-in user's launcher.
import { formatVersion, getUser } from '../app.js';

function displayName(user) {
  if (user && typeof user.firstName === 'string' && user.firstName !== '') return user.firstName;
  if (user && typeof user.email === 'string' && user.email !== '') return user.email;
  return 'there';
}

export function initHome() {
  const name = displayName(getUser());
  document.getElementById('home-user-name').textContent = name;
  document.getElementById('home-welcome').textContent = 'Welcome back, ' + name;
  document.getElementById('home-footer-version').textContent =
    'Orquel ' + formatVersion() + '  \u00B7  Powered by AI';
}

// The header logo hides itself when it cannot be loaded; the product name stays.
function watchLogo(img) {
  if (!img) return;
  const hide = () => { img.style.display = 'none'; };
  if (img.complete && img.naturalWidth === 0) hide();
  else img.addEventListener('error', hide, { once: true });
}

watchLogo(document.querySelector('#view-home .home-header-logo'));
