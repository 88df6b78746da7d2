// The dialog in which the user approves or denies an action the engine asks about (a confirm
// notification); the answer goes back as confirm_response.
import { send } from '../bridge.js';

// Keys do not answer an approval dialog until it has been the top one this long.
const CONFIRM_KEY_DELAY_MS = 500;

// Format characters (bidi overrides and isolates, zero-width marks), other controls and line
// separators are invisible yet change what the text shows; they are shown by their code point.
const INVISIBLE = /[\p{Cf}\p{Cc}\p{Zl}\p{Zp}]/gu;
const JSON_STRING = /"(?:[^"\\]|\\.)*"/g;

// Open dialogs, the top one last.
const stack = [];

function showInvisibles(text) {
  return text.replace(INVISIBLE, (ch) =>
    '⟨U+' + ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0') + '⟩');
}

// The arguments as JSON text, each string in an isolate of its own so that none can reorder
// its neighbours (a key with its value, the text around it).
function fillDetail(detail, json) {
  let last = 0;
  for (const m of json.matchAll(JSON_STRING)) {
    detail.append(json.slice(last, m.index));
    const bdi = document.createElement('bdi');
    bdi.dir = 'ltr';
    bdi.textContent = showInvisibles(m[0]);
    detail.append(bdi);
    last = m.index + m[0].length;
  }
  detail.append(json.slice(last));
}

const topDialog = () => stack[stack.length - 1] ?? null;

function becomeTop(d) {
  d.topSince = performance.now();
  d.approveBtn.focus();
}

// Tab and Shift+Tab go round the top dialog's buttons and never leave it.
function cycleFocus(d, backwards) {
  const buttons = [d.denyBtn, d.approveBtn];
  const at = buttons.indexOf(document.activeElement);
  const next = at < 0 ? (backwards ? buttons.length - 1 : 0)
    : (at + (backwards ? -1 : 1) + buttons.length) % buttons.length;
  buttons[next].focus();
}

// Only the top dialog takes keys, and a key answers only the button that has the focus.
function onKey(e) {
  const d = topDialog();
  if (!d) return;
  if (e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    cycleFocus(d, e.shiftKey);
    return;
  }
  const guarded = performance.now() - d.topSince < CONFIRM_KEY_DELAY_MS;
  const target = e.target instanceof Element ? e.target : null;
  const inOverlay = target?.closest('.confirm-overlay') ?? null;
  const focused = d.denyBtn === target || d.approveBtn === target ? target : null;
  if (e.key === 'Enter' || e.key === ' ') {
    // The buttons' own activation is kept from a key that is not allowed to answer (one already
    // on its way when the dialog appeared, or one on a dialog below).
    if (inOverlay && (e.key === 'Enter' || guarded || !focused)) e.preventDefault();
    if (e.key === 'Enter' && focused && !guarded) d.answer(focused === d.approveBtn);
  } else if (e.key === 'Escape' && !guarded && (!inOverlay || inOverlay === d.overlay)) {
    d.answer(false);
  }
}

// Opens a dialog over whatever view is shown; several stack, the latest on top.
export function showApprovalDialog(data) {
  const args = JSON.stringify(data.args, null, 2);
  const overlay = document.createElement('div');
  overlay.className = 'confirm-overlay';
  overlay.innerHTML =
    '<div class="confirm-dialog">' +
    '<div class="confirm-title">⚠ Action needs your approval</div>' +
    '<div class="confirm-body">Tamber wants to run: <strong dir="ltr"></strong></div>' +
    '<div class="confirm-detail" dir="ltr"></div>' +
    '<div class="confirm-buttons">' +
    '<button class="confirm-btn deny" type="button">Deny</button>' +
    '<button class="confirm-btn approve" type="button">Approve</button>' +
    '</div></div>';
  overlay.querySelector('strong').textContent = showInvisibles(String(data.tool ?? ''));
  fillDetail(overlay.querySelector('.confirm-detail'), args === undefined ? '' : args);

  const d = {
    overlay,
    approveBtn: overlay.querySelector('.confirm-btn.approve'),
    denyBtn: overlay.querySelector('.confirm-btn.deny'),
    topSince: 0,
    answered: false,
    answer(approved) {
      if (d.answered) return;
      d.answered = true;
      const wasTop = topDialog() === d;
      stack.splice(stack.indexOf(d), 1);
      if (!stack.length) document.removeEventListener('keydown', onKey);
      send('confirm_response', { id: data.id, approved }).catch(() => {});
      overlay.remove();
      // The dialog revealed beneath is next in line for the keys, after its own pause.
      if (wasTop && stack.length) becomeTop(topDialog());
    },
  };
  d.approveBtn.onclick = () => d.answer(true);
  d.denyBtn.onclick = () => d.answer(false);
  if (!stack.length) document.addEventListener('keydown', onKey);
  stack.push(d);
  document.body.appendChild(overlay);
  becomeTop(d);
}
