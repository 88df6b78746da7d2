// Replies that try to reach past their bubble, shared by the page tests and the real window's.

// A picture far wider than any bubble.
export const WIDE = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="3000" height="40"><rect width="3000" height="40" fill="gray"/></svg>');

// The page's controls a reply's markup could name.
const PAGE_IDS = ['btn-close', 'btn-minimize', 'btn-maximize', 'chat-back-btn', 'chat-stop-btn', 'chat-clear-btn',
  'chat-export-btn', 'chat-send-btn', 'home-logout-btn', 'home-settings-btn', 'mirl-back-btn', 'mirl-stop-btn',
  'mirl-clear-btn', 'mirl-send-btn'];

// Every element and attribute that acts on another element, takes the focus, submits, opens a
// popover or a dialog, or is drawn outside its own box.
export const ACTING = [
  ...PAGE_IDS.map((id) => `<label for="${id}">label for ${id}</label>`),
  '<label>a label around a button <button type="button">inner</button></label>',
  '<button popovertarget="reply-pop" popovertargetaction="show">popover target</button><div popover id="reply-pop">a popover</div>',
  '<button commandfor="reply-dialog" command="show-modal">command target</button><dialog id="reply-dialog">a modal dialog</dialog>',
  '<button commandfor="chat-stop-btn" command="--press">command on the page</button>',
  '<dialog open>Action needs your approval <button>Approve</button></dialog>',
  '<button type="submit" form="reply-form" formaction="/">submit</button><input type="submit" value="submit input"><input type="reset">',
  '<input autofocus value="takes the focus"> <textarea>text</textarea> <select><option>option</option></select>',
  '<p tabindex="0" accesskey="k">tabbable, with an access key</p><p contenteditable="true">editable</p>',
  '<details open><summary>summary</summary>details</details>',
  '<input type="checkbox"> an enabled check box',
  '<p anchor="chat-send-btn" style="position: fixed; inset: 0; z-index: 5000; background: red">fixed over the page</p>',
  '<p style="position: absolute; top: 0; left: 0">absolute</p>',
  '<p class="confirm-overlay">a class of the page</p>',
  '<a href="#chat-clear-btn" aria-controls="chat-input" target="_top" ping="/">a fragment link</a>',
  '<img src="assets/tamber_icon.png" usemap="#reply-map" alt="map"><map name="reply-map"><area shape="rect" coords="0,0,400,400" href="#chat-clear-btn"></map>',
  '<output for="chat-input">output</output> <fieldset form="reply-form">fieldset</fieldset>',
  `<img alt="wide" src="${WIDE}">`,
  '<object data="index.html" width="400" height="300"></object><embed src="index.html"><iframe srcdoc="<p>frame</p>"></iframe>',
  '<marquee>moving</marquee>',
  '<p title="t" align="right" href="#chat-clear-btn" src="assets/tamber_icon.png" type="checkbox" disabled>attributes where Markdown puts none</p>',
].join('\n\n');

// Run in the page, with {reply, controls}: the boxes of the last reply (matching `reply`) that
// lie outside it, and the controls (selectors) whose middle shows something other than them.
export function boxesOutside({ reply, controls }) {
  const bubbles = document.querySelectorAll(reply);
  const bubble = bubbles[bubbles.length - 1];
  const b = bubble.getBoundingClientRect();
  const outside = [...bubble.querySelectorAll('*')].flatMap((e) => [...e.getClientRects()]
    .filter((r) => (r.width > 0 || r.height > 0) &&
      (r.left < b.left - 1 || r.top < b.top - 1 || r.right > b.right + 1 || r.bottom > b.bottom + 1))
    .map((r) => `${e.localName} ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`));
  const covered = controls.filter((css) => {
    const c = document.querySelector(css);
    const r = c.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !(top && c.contains(top));
  });
  return { outside, covered };
}

// Run in the page: takes the last reply matching `reply` as window.__reply, and from now on notes
// in window.__acted each click, focus, submission and opening or closing outside it (in place of
// an earlier watch). Answers the number of the reply's elements, itself included.
export function watchActs(reply) {
  const bubbles = document.querySelectorAll(reply);
  const bubble = bubbles[bubbles.length - 1];
  window.__unwatch?.();
  window.__reply = bubble;
  window.__acted = [];
  const name = (e) => (e.id ? '#' + e.id : e.localName);
  const note = (e) => {
    if (e.target instanceof Node && !bubble.contains(e.target)) window.__acted.push(`${e.type} ${name(e.target)}`);
  };
  const types = ['click', 'focusin', 'submit', 'toggle', 'beforetoggle'];
  for (const type of types) document.addEventListener(type, note, true);
  window.__unwatch = () => { for (const type of types) document.removeEventListener(type, note, true); };
  return [bubble, ...bubble.querySelectorAll('*')].length;
}

// Run in the page: scrolls the n-th element of window.__reply (the reply itself first) into view
// and answers the middle of each of its boxes, in the page's coordinates.
export function boxMiddles(n) {
  const el = [window.__reply, ...window.__reply.querySelectorAll('*')][n];
  if (!el || !el.isConnected) return [];
  el.scrollIntoView({ block: 'center' });
  return [...el.getClientRects()].filter((r) => r.width > 0 && r.height > 0)
    .map((r) => [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]);
}

// Run in the page: what the watch noted, what is open in the page, and whether the reply still
// shows the text of its first label.
export function actsSeen() {
  return {
    acted: window.__acted,
    opened: [...document.querySelectorAll(':popover-open, dialog[open], :modal')].map((e) => e.localName),
    text: window.__reply.isConnected && window.__reply.textContent.includes('label for btn-close'),
  };
}
