// The dialog in which the user approves or denies an action the engine asks about (a confirm
// notification); the answer goes back as confirm_response.
import { send } from '../bridge.js';
import { escapeHtml } from '../shared.js';

// Keys do not answer an approval dialog until it has been on screen this long.
const CONFIRM_KEY_DELAY_MS = 500;

function topConfirmOverlay() {
  const all = document.body.querySelectorAll(':scope > .confirm-overlay');
  return all.length ? all[all.length - 1] : null;
}

// Opens a dialog over whatever view is shown; several stack, the latest on top.
export function showApprovalDialog(data) {
  const args = JSON.stringify(data.args, null, 2);
  const overlay = document.createElement('div');
  overlay.className = 'confirm-overlay';
  overlay.innerHTML =
    '<div class="confirm-dialog">' +
    '<div class="confirm-title">⚠ Action needs your approval</div>' +
    '<div class="confirm-body">Tamber wants to run: <strong>' + escapeHtml(String(data.tool ?? '')) + '</strong></div>' +
    '<div class="confirm-detail">' + escapeHtml(args === undefined ? '' : args) + '</div>' +
    '<div class="confirm-buttons">' +
    '<button class="confirm-btn deny" type="button">Deny</button>' +
    '<button class="confirm-btn approve" type="button">Approve</button>' +
    '</div></div>';

  let answered = false;
  const answer = (approved) => {
    if (answered) return;
    answered = true;
    document.removeEventListener('keydown', onKey);
    send('confirm_response', { id: data.id, approved }).catch(() => {});
    overlay.remove();
    // The dialog below, if any, is next in line for the keys.
    const next = topConfirmOverlay();
    if (next) next.querySelector('.confirm-btn.approve').focus();
  };
  // With several dialogs open, a key answers only the one on top.
  const onKey = (e) => {
    if (topConfirmOverlay() !== overlay) return;
    if (performance.now() - shownAt < CONFIRM_KEY_DELAY_MS) {
      // A key already on its way (Enter typed in a chat) must not answer an action not yet
      // read, not even through the focused button's own activation.
      if ((e.key === 'Enter' || e.key === ' ') && overlay.contains(e.target)) e.preventDefault();
      return;
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      answer(document.activeElement !== denyBtn);
    } else if (e.key === 'Escape') {
      answer(false);
    }
  };

  const approveBtn = overlay.querySelector('.confirm-btn.approve');
  const denyBtn = overlay.querySelector('.confirm-btn.deny');
  approveBtn.onclick = () => answer(true);
  denyBtn.onclick = () => answer(false);
  const shownAt = performance.now();
  document.addEventListener('keydown', onKey);
  document.body.appendChild(overlay);
  approveBtn.focus();
}
