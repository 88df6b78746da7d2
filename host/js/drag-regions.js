// The drag regions of a frameless window: decides where a press lands and tells the host through
// its message handler "hostDrag" (no page command). The host puts the selector lists that the front
// end's style sheets mark `-webkit-app-region: drag` and `no-drag` in place of the two commented
// placeholders and the null after each; as written, the script parses and does nothing. A move
// starts only once the pointer has travelled a few pixels with the button held, so a click and a
// double-click stay clicks. Controls inside a drag area never start one.
(() => {
  const DRAG = /*%DRAG%*/null;
  const NO_DRAG = /*%NO_DRAG%*/null;
  if (!DRAG || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.hostDrag) return;
  const handler = window.webkit.messageHandlers.hostDrag;
  const CONTROLS = 'button, input, textarea, select, option, a[href], [contenteditable=""], [contenteditable="true"]';
  const post = (kind) => handler.postMessage(kind);
  const draggable = (target) => {
    const el = target instanceof Element ? target : target && target.parentElement;
    if (!el || !el.closest(DRAG)) return false;
    if (NO_DRAG && el.closest(NO_DRAG)) return false;
    return !el.closest(CONTROLS);
  };
  let press = null;
  addEventListener('mousedown', (e) => {
    press = null;
    if (!draggable(e.target)) return;
    if (e.button === 0) {
      // Clicks pair up as on a window's caption: a quick second double-click (a fourth click
      // in a run) toggles again, and a third is a first press of its own.
      if (e.detail % 2 === 0) post('toggle-maximize');
      else press = { x: e.screenX, y: e.screenY };
      e.preventDefault();
    } else if (e.button === 2) {
      post('window-menu');
      e.preventDefault();
    }
  }, true);
  addEventListener('mousemove', (e) => {
    if (!press) return;
    if ((e.buttons & 1) === 0) { press = null; return; }
    if (Math.abs(e.screenX - press.x) + Math.abs(e.screenY - press.y) < 4) return;
    press = null;
    post('move');
  }, true);
  addEventListener('mouseup', () => { press = null; }, true);
  addEventListener('contextmenu', (e) => { if (draggable(e.target)) e.preventDefault(); }, true);
})();
