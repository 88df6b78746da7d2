// Boxes that run out of the box they belong to, as the page lays them out. `boxFaults` runs in the
// page (Chromium through Playwright, WebKitGTK through WebDriver), so it refers to nothing outside
// itself. It answers a list of faults, each a line of text:
// - a conversation list (`.chat-messages` of the shown view) that scrolls sideways;
// - an entry of the list (bubble, line, tool row) reaching past the list's client area;
// - an element or a piece of text of an entry reaching past the entry's own box (the coloured
//   bubble: the entry, or its `.bubble-content`);
// - an approval dialog reaching past the window, taller than its box without scrolling, or
//   anything in it reaching past the dialog's sides;
// - an element that clips or scrolls its content sideways, other than a code block and a text
//   cut with an ellipsis on purpose: what it hides cannot be read.
// What a code block (`pre`) holds may scroll inside it; the block itself must stay in its bubble.
export function boxFaults() {
  const faults = [];
  const slack = 0.5;
  const rectOf = (node) => {
    if (node.nodeType !== Node.TEXT_NODE) return node.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(node);
    return range.getBoundingClientRect();
  };
  const label = (node) => {
    const el = node.nodeType === Node.TEXT_NODE ? node.parentElement : node;
    const name = el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '');
    const text = (node.textContent || '').replace(/\s+/g, ' ').trim().slice(0, 24);
    return `${node.nodeType === Node.TEXT_NODE ? 'text in ' : ''}${name} "${text}"`;
  };
  const clips = (el) => getComputedStyle(el).overflowX !== 'visible';
  const past = (r, box, vertical) => Math.max(
    box.left - r.left, r.right - box.right,
    vertical ? box.top - r.top : 0, vertical ? r.bottom - box.bottom : 0,
  );
  // Every element and text below `root` within `box`; a clipping element's content is its own.
  const within = (root, box, where) => {
    const walk = (el) => {
      for (const node of el.childNodes) {
        if (node.nodeType !== Node.TEXT_NODE && node.nodeType !== Node.ELEMENT_NODE) continue;
        const r = rectOf(node);
        if (r.width === 0 && r.height === 0) continue;
        const by = past(r, box, false);
        // What lies inside a box that runs out is not listed again.
        if (by > slack) {
          faults.push(`${label(node)} runs ${Math.round(by)} px past ${where}`);
          continue;
        }
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        if (!clips(node)) {
          walk(node);
          continue;
        }
        const style = getComputedStyle(node);
        const cut = node.tagName === 'PRE' || style.textOverflow === 'ellipsis';
        if (!cut && node.scrollWidth > node.clientWidth) {
          faults.push(`${label(node)} hides ${node.scrollWidth - node.clientWidth} px of its content sideways`);
        }
      }
    };
    walk(root);
  };

  for (const list of document.querySelectorAll('.view.active .chat-messages')) {
    if (list.scrollWidth > list.clientWidth) {
      faults.push(`#${list.id} scrolls sideways: ${list.scrollWidth} > ${list.clientWidth}`);
    }
    const l = list.getBoundingClientRect();
    const area = { left: l.left + list.clientLeft, right: l.left + list.clientLeft + list.clientWidth };
    for (const entry of list.children) {
      const r = entry.getBoundingClientRect();
      const by = past(r, area, false);
      if (by > slack) faults.push(`${label(entry)} runs ${Math.round(by)} px past #${list.id}`);
      const bubble = entry.querySelector(':scope > .bubble-content') ?? entry;
      within(bubble, bubble.getBoundingClientRect(), label(bubble));
    }
  }

  const screen = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
  for (const dialog of document.querySelectorAll('.confirm-dialog')) {
    const by = past(dialog.getBoundingClientRect(), screen, true);
    if (by > slack) faults.push(`${label(dialog)} runs ${Math.round(by)} px past the window`);
    if (dialog.scrollHeight > dialog.clientHeight && !/auto|scroll/.test(getComputedStyle(dialog).overflowY)) {
      faults.push(`${label(dialog)} hides ${dialog.scrollHeight - dialog.clientHeight} px of its content`);
    }
    within(dialog, dialog.getBoundingClientRect(), 'its dialog');
  }
  return faults;
}

// The table cells of the shown view's conversation that hold one short word (up to 12 letters)
// and show it broken over lines: a long word elsewhere in the table must not squeeze the others.
// Runs in the page, like boxFaults.
export function brokenShortWords() {
  const broken = [];
  for (const cell of document.querySelectorAll('.view.active .chat-messages :is(td, th)')) {
    const text = cell.textContent.trim();
    if (!/^\S{1,12}$/.test(text)) continue;
    const range = document.createRange();
    range.selectNodeContents(cell);
    const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
    if (tops.size > 1) broken.push(text);
  }
  return broken;
}

// A reply with a long unbroken word in every place Markdown can put one, and the long tool names
// that come with it.
const word = (n, head = '') => head + 'abcdefghij'.repeat(Math.ceil(n / 10)).slice(0, n - head.length);
export const LONG = {
  reply: [
    `# ${word(120, 'Heading')}`,
    '',
    `A paragraph ${word(300)} and on.`,
    '',
    `Inline \`${word(200, 'code')}\`, a [${word(150, 'link')}](https://example.com/${word(200)}) and **${word(150, 'strong')}**.`,
    '',
    `- ${word(200, 'item')}`,
    '',
    `> ${word(200, 'quote')}`,
    '',
    '| name | value |',
    '| --- | --- |',
    `| ${word(400, 'cell')} | short |`,
    '',
    '```',
    `const line = '${word(300)}';`,
    '```',
  ].join('\n'),
  user: word(300, 'asked'),
  tool: word(300, 'tool'),
  approval: word(204, 'run_'),
  hugeApproval: word(3000, 'run_'),
  argument: word(300, '/home/user/'),
};
