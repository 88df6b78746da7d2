// Keys land in the field they were typed into. A busy page takes its input late, and WebKit hands
// it a click before the keys that were typed ahead of it, so the keys would reach the field that
// the click has just focused. Every input event carries the time at which it was made
// (`timeStamp`), so a key made before the press that took the focus away from a field is given to
// that field.

const TEXT_FIELD = 'input, textarea';
const MOVES_KEPT = 8;

function typeInto(field, e) {
  const text = [...e.key].length === 1 ? e.key : null;
  if (e.ctrlKey || e.metaKey || e.isComposing || (text === null && e.key !== 'Backspace')) return;
  e.preventDefault();
  const back = document.activeElement;
  // The field's own editing, as if it had the focus: its caret, its input event, its undo.
  field.focus({ preventScroll: true });
  if (text === null) document.execCommand('delete');
  else document.execCommand('insertText', false, text);
  if (back && back !== document.body && back !== field) back.focus({ preventScroll: true });
  else if (back !== field) field.blur();
}

// Watches the presses inside `root` that take the focus away from one of its text fields, and
// every key while `root` is in the page (a key that reaches no field, after a press that left
// the focus nowhere, is one of them).
export function keepKeysWhereTyped(root) {
  const moves = []; // {at, from}: a press at `at` took the focus away from the text field `from`
  root.addEventListener('pointerdown', (e) => {
    const from = document.activeElement;
    if (!from || !root.contains(from) || !from.matches(TEXT_FIELD) || from.readOnly || from.disabled) return;
    moves.push({ at: e.timeStamp, from });
    if (moves.length > MOVES_KEPT) moves.shift();
  }, true);
  const onKey = (e) => {
    if (!root.isConnected) {
      document.removeEventListener('keydown', onKey, true);
      return;
    }
    // The first press made after the key: the field it took the focus from held it then.
    const move = moves.find((m) => e.timeStamp < m.at);
    if (!move || move.from === e.target || !move.from.isConnected) return;
    typeInto(move.from, e);
  };
  document.addEventListener('keydown', onKey, true);
}
