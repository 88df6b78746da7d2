// Page-side helpers for the tests of motion. Each runs in the page (Chromium through Playwright,
// WebKitGTK through WebDriver), so it refers to nothing outside itself.

// Every element and generated pseudo-element of the document whose style gives it a transition
// of some length, as "element::pseudo: properties durations".
export function transitionedElements() {
  const found = [];
  const seconds = (list) => list.split(',').map((t) => parseFloat(t));
  for (const el of document.querySelectorAll('*')) {
    for (const pseudo of [null, '::before', '::after']) {
      const s = getComputedStyle(el, pseudo);
      if (pseudo && (s.content === 'none' || s.content === 'normal')) continue;
      if (s.transitionProperty === 'none') continue;
      const delays = seconds(s.transitionDelay);
      if (seconds(s.transitionDuration).every((d, i) => d + (delays[i] ?? delays[0]) <= 0)) continue;
      const classes = typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\s+/).join('.') : '';
      found.push(`${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${classes}${pseudo ?? ''}: ${s.transitionProperty} ${s.transitionDuration}`);
    }
  }
  return found;
}

// Shows the update banner and presses its "Later"; answers the banner's height and opacity and
// its running transitions as the click leaves them, in the same task.
export async function dismissBanner() {
  (await import('/js/updater.js')).showUpdateBanner('0.3.0');
  const banner = document.getElementById('update-banner');
  getComputedStyle(banner).height;
  document.getElementById('update-dismiss-btn').click();
  const s = getComputedStyle(banner);
  return { height: s.height, opacity: s.opacity, moving: banner.getAnimations().map((a) => a.transitionProperty).sort() };
}

// Clicks the first tool row's header open; answers its arrow's angle (degrees) and running
// transitions as the click leaves them, in the same task.
export function turnToolArrow() {
  const arrow = document.querySelector('.tool-header .arrow');
  getComputedStyle(arrow).transform;
  document.querySelector('.tool-header').click();
  const m = new DOMMatrix(getComputedStyle(arrow).transform);
  return { angle: Math.round((Math.atan2(m.b, m.a) * 180) / Math.PI), moving: arrow.getAnimations().length };
}

// The first home tile, hovered: its transform, its shimmer's place and the transition durations
// of both, and the transitions running in the document.
export function hoveredTile() {
  const tile = document.querySelector('.module-tile');
  const shimmer = getComputedStyle(tile, '::before');
  return {
    hovered: tile.matches(':hover'),
    transform: getComputedStyle(tile).transform,
    shimmer: shimmer.backgroundPosition,
    durations: [getComputedStyle(tile).transitionDuration, shimmer.transitionDuration],
    running: document.getAnimations().filter((a) => a instanceof CSSTransition && a.playState === 'running').map((a) => a.transitionProperty).sort(),
  };
}
