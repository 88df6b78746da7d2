// Home view: the signed-in user's launcher of the companion applications.
import { logout } from '../api.js';
import { send } from '../bridge.js';
import { onNextSave, openSettings } from '../components/settings-dialog.js';
import { enterView, registerView } from '../router.js';
import { formatVersion, getUser } from '../shared.js';
import { checkForUpdates } from '../updater.js';

const UPDATE_CHECK_DELAY_MS = 3000;
const TILE_FIRST_DELAY_MS = 50;
const TILE_STEP_MS = 100;

const MODULES = [
  { id: 'tamber', name: 'Tamber', tagline: 'AI development & automation', icon: './assets/tile_tamber.png', iconFallback: '\u25C8', status: 'active', colour: '#7c6af7' },
  { id: 'mirl', name: 'Mirl', tagline: 'Documents, research & operations', icon: './assets/tile_mirl.png', iconFallback: '\u25CE', status: 'active', colour: '#4a9edd' },
  { id: 'vuntal', name: 'Vuntal', tagline: 'Email, calendar & communications', icon: null, iconFallback: '\u2726', status: 'coming_soon', colour: '#34d399' },
  { id: 'salvek', name: 'Salvek', tagline: 'Legal, contracts & compliance', icon: null, iconFallback: '\u25C7', status: 'coming_soon', colour: '#f59e0b' },
  { id: 'ildrac', name: 'Ildrac', tagline: 'CRM & relationship management', icon: null, iconFallback: '\u25C9', status: 'coming_soon', colour: '#f472b6' },
  { id: 'oramy', name: 'Oramy', tagline: 'Finance, budgeting & wealth', icon: null, iconFallback: '\u25C6', status: 'coming_soon', colour: '#22d3ee' },
  { id: 'pelisk', name: 'Pelisk', tagline: 'Health, wellness & fitness', icon: null, iconFallback: '\u25CC', status: 'coming_soon', colour: '#a78bfa' },
  { id: 'cuvani', name: 'Cuvani', tagline: 'Knowledge, learning & memory', icon: null, iconFallback: '\u25D0', status: 'coming_soon', colour: '#fb923c' },
  { id: 'yelbo', name: 'Yelbo', tagline: 'Content creation & social media', icon: null, iconFallback: '\u25D1', status: 'coming_soon', colour: '#e879f9' },
];

// The module whose launch waits for a saved model key.
let _pendingModule = null;
// Counts initialisations and sign-outs, so that a key check answered after the user signed out
// (and perhaps in again) acts on nothing.
let _homeEntry = 0;

function displayName(user) {
  if (user && typeof user.firstName === 'string' && user.firstName !== '') return user.firstName;
  if (user && typeof user.email === 'string' && user.email !== '') return user.email;
  return 'there';
}

function div(className, text) {
  const node = document.createElement('div');
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function createTile(mod) {
  const tile = div('module-tile');
  tile.dataset.moduleId = mod.id;
  // Open applications get the stronger hover and the pulsing accent bar from the style sheet.
  if (mod.status === 'active') tile.classList.add('module-open');

  const banner = div('tile-banner');
  banner.style.background = mod.icon ? "url('" + mod.icon + "') center/cover no-repeat, " + mod.colour : mod.colour;
  banner.appendChild(div('tile-banner-overlay'));

  const info = div('tile-info');
  info.append(div('tile-name', mod.name), div('tile-tagline', mod.tagline));
  if (mod.status === 'coming_soon') info.appendChild(div('tile-status coming-soon', 'Coming soon'));

  const bar = div('tile-accent-bar');
  bar.style.background = mod.colour;

  tile.append(banner, info, bar);
  tile.onclick = () => handleTileClick(mod);
  return tile;
}

function hasClaudeKey(settings) {
  const present = (v) => typeof v === 'string' && v !== '';
  return present(settings.api_key) || present(settings.claude_api_key);
}

function homeShown() {
  const view = document.getElementById('view-home');
  return view !== null && view.classList.contains('active');
}

async function handleTileClick(mod) {
  if (mod.status !== 'active') return;
  const entry = _homeEntry;
  let answer = null;
  try {
    answer = await send('settings.get', {});
  } catch {
    answer = null; // a time-out, an engine error or no sidecar all count as no key
  }
  // A slow answer must not launch an application or open the dialog over a view the user
  // has gone on to.
  if (entry !== _homeEntry || !homeShown()) return;
  let settings = {};
  if (answer !== null && typeof answer === 'object') {
    settings = answer.settings !== null && typeof answer.settings === 'object' ? answer.settings : answer;
  }
  if (hasClaudeKey(settings)) {
    launchModule(mod.id);
    return;
  }
  _pendingModule = mod.id;
  onNextSave(() => {
    if (_pendingModule !== mod.id) return;
    _pendingModule = null;
    launchModule(mod.id);
  });
  openSettings();
}

function launchModule(id) {
  if (id === 'tamber') enterView('projects');
  else if (id === 'mirl') enterView('mirl');
}

const SESSION_KEPT =
  'Signed out, but the saved session could not be removed from the keyring (locked or unavailable). It will be removed at the next start and not restored.';

async function signOut() {
  _homeEntry += 1;
  const removed = await logout();
  enterView('login', removed ? undefined : { notice: SESSION_KEPT });
}

export function initHome() {
  _homeEntry += 1;
  _pendingModule = null;
  const name = displayName(getUser());
  document.getElementById('home-user-name').textContent = name;
  document.getElementById('home-welcome').textContent = 'Welcome back, ' + name;
  document.getElementById('home-footer-version').textContent =
    'Orquel ' + formatVersion() + '  \u00B7  Powered by AI';

  const grid = document.getElementById('tiles-grid');
  grid.replaceChildren();
  // With the desktop's animations turned off, the tiles are there at once.
  const still = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  MODULES.forEach((mod, i) => {
    const tile = createTile(mod);
    grid.appendChild(tile);
    if (still) return;
    tile.style.opacity = '0';
    tile.style.transform = 'translateY(8px)';
    setTimeout(() => {
      tile.style.transition = 'opacity 0.3s, transform 0.3s';
      tile.style.opacity = '1';
      tile.style.transform = 'translateY(0)';
    }, i * TILE_STEP_MS + TILE_FIRST_DELAY_MS);
  });

  document.getElementById('home-logout-btn').onclick = () => signOut();
  document.getElementById('home-settings-btn').onclick = () => openSettings();

  setTimeout(() => {
    Promise.resolve()
      .then(checkForUpdates)
      .catch((err) => console.debug('[updater] check skipped:', err?.message ?? err));
  }, UPDATE_CHECK_DELAY_MS);
}

// The header logo hides itself when it cannot be loaded; the product name stays.
function watchLogo(img) {
  if (!img) return;
  const hide = () => { img.style.display = 'none'; };
  if (img.complete && img.naturalWidth === 0) hide();
  else img.addEventListener('error', hide, { once: true });
}

watchLogo(document.querySelector('#view-home .home-header-logo'));

// Entered after the boot and a sign-in; the back buttons of projects and Mirl resume it.
registerView('home', { enter: initHome });
