// What Tamber and Mirl share about assistant replies: Markdown rendered through the sanitiser,
// and links inside replies that never replace the page.
import { openExternal } from '../shared.js';
import { START_STATE, blockEnd, hasReferenceDefinitions, parseBlock } from './markdown-blocks.js';

// A reply shares the document with the views' own controls, so it keeps only what Markdown
// itself writes, each element with only the attributes Markdown gives it. Anything more could
// name the page's elements (a label's for, a button's form, popover or command target, an
// anchor, an id to shadow), take the focus, submit, open a popover or a dialog, or restyle,
// imitate or cover the page (style, class).
const MARKDOWN_MARKUP = new Map(Object.entries({
  p: [], br: [], hr: [], em: [], strong: [], del: [], code: [], pre: [], blockquote: [],
  h1: [], h2: [], h3: [], h4: [], h5: [], h6: [],
  ul: [], ol: ['start'], li: [],
  table: [], thead: [], tbody: [], tr: [], th: ['align'], td: ['align'],
  a: ['href', 'title'],
  img: ['src', 'alt', 'title'],
  // A task list's check box, which is always disabled.
  input: ['type', 'checked', 'disabled'],
}));

// The sanitiser hands back its own nodes, which go into the bubble as they are: its HTML text
// would only be parsed again.
const PURIFY_OPTIONS = {
  ALLOWED_TAGS: [...MARKDOWN_MARKUP.keys()],
  ALLOWED_ATTR: [...new Set([...MARKDOWN_MARKUP.values()].flat())],
  ALLOW_ARIA_ATTR: false,
  ALLOW_DATA_ATTR: false,
  RETURN_DOM_FRAGMENT: true,
};

// A reply is outside input: a picture that the page fetches while showing it would carry the
// conversation out in its address, without a click. So a reply keeps only pictures from the
// page's own origin or carrying their bytes (data:); links stay, since they open only when
// clicked, and then outside the page.
const IMAGE_PLACEHOLDER = '[image]';

function isInside(address) {
  let url;
  try {
    url = new URL(address, document.baseURI);
  } catch {
    return false;
  }
  if (url.protocol === 'data:') return true;
  return url.protocol === window.location.protocol && url.host === window.location.host;
}

// A picture from outside, and an image input (a submit button), is shown as its alternative text.
function hiddenPicture(node, tagName) {
  if (tagName === 'img') {
    const src = node.getAttribute('src');
    return src !== null && !isInside(src.trim());
  }
  return tagName === 'input' && node.getAttribute('type')?.trim().toLowerCase() === 'image';
}

function isCheckbox(node) {
  return node.getAttribute('type')?.trim().toLowerCase() === 'checkbox';
}

// A sanitiser of the page's own, so that these rules apply to replies alone.
let _purifyGlobal = null;
let _purifier = null;

function replyPurifier(purify) {
  if (purify === _purifyGlobal) return _purifier;
  const purifier = purify(window);
  purifier.addHook('uponSanitizeElement', (node, data) => {
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    if (hiddenPicture(node, data.tagName)) {
      const alt = node.getAttribute('alt')?.trim();
      node.replaceWith(node.ownerDocument.createTextNode(alt || IMAGE_PLACEHOLDER));
    } else if (data.tagName === 'input' && !isCheckbox(node)) {
      node.remove();
    }
  });
  purifier.addHook('uponSanitizeAttribute', (node, data) => {
    if (!MARKDOWN_MARKUP.get(node.localName)?.includes(data.attrName)) data.keepAttr = false;
  });
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (node.localName === 'input') node.setAttribute('disabled', '');
  });
  _purifyGlobal = purify;
  _purifier = purifier;
  return purifier;
}

const markdownLibraries = () => {
  const md = window.marked;
  const purify = window.DOMPurify;
  const usable = md && typeof md.Lexer === 'function' && typeof purify === 'function' && typeof purify.sanitize === 'function';
  return usable ? { md, purify } : null;
};

// True when replies can be shown as Markdown: without the parser or the sanitiser the caller
// shows the text as text, so unsanitised HTML never reaches the page.
export const canRenderMarkdown = () => markdownLibraries() !== null;

// ---- showing a reply in slices ------------------------------------------------------------------

// The page is never held longer than a frame's time at a time: the rest of a complete reply
// waits for the next task. A reply still streaming is shown at most once a frame, beside the
// pieces still arriving, so it takes half of that, and at most STREAMING_SLICE_CHARS of its
// text: the frame then lays that out, which costs more than parsing it. A reply that streamed
// keeps the shorter slices once complete: the user is watching it come in.
const SLICE_MS = 16;
const STREAMING_SLICE_MS = 8;
const STREAMING_SLICE_CHARS = 3000;
// Parsed HTML is sanitised and put in once there is this much of it, within the slice's time:
// sanitising costs more than parsing, and each call of the sanitiser has a cost of its own.
const BATCH_CHARS = 8192;

// The next slice of a complete reply runs as the next task, without the wait that a chain of
// timers gets.
const slices = new MessageChannel();
const nextSlices = [];
slices.port1.onmessage = () => nextSlices.shift()();
const soon = (fn) => {
  nextSlices.push(fn);
  slices.port2.postMessage(null);
};

const renderers = new WeakMap();
const running = new Set();

// Shows `text` as Markdown in `body`, parsed block by block (markdown-blocks.js), sanitised, and
// put in a slice at a time. A text that extends the one shown last keeps the blocks parsed
// already; any other text (or fresh) starts anew. complete: no more text will come, so the last
// block is final; otherwise it is parsed again with the next text. Answers true while a streaming
// reply has work left for the next frame; a complete one goes on by itself and calls onShown
// once all of it is in (the list then follows it: scrolling at every slice would have the window
// painted again at every slice).
export function showMarkdown(body, text, { markedOptions, complete, fresh = false, onShown = null }) {
  let r = renderers.get(body);
  if (!r || fresh || r.stopped || r.complete || !text.startsWith(r.text)) {
    if (r) r.cancel();
    r = createRenderer(body, markedOptions);
    renderers.set(body, r);
  }
  r.onShown = onShown;
  return r.show(text, complete);
}

// Whatever is being shown in `body` is not shown further (its text is shown another way).
export function stopMarkdown(body) {
  const r = renderers.get(body);
  if (r) r.cancel();
  renderers.delete(body);
}

// No reply inside `container` is shown further: the view is left or emptied.
export function stopMarkdownIn(container) {
  for (const r of [...running]) if (container.contains(r.body)) r.cancel();
}

// True while a reply inside `container` is still being put in, a slice at a time.
export function fillingIn(container) {
  for (const r of running) if (container.contains(r.body)) return true;
  return false;
}

// Every complete reply inside `container` is put in whole now, for whoever reads all of it at
// once (an export).
export function finishMarkdownIn(container) {
  for (const r of [...running]) if (r.complete && container.contains(r.body)) r.finishNow();
}

function createRenderer(body, markedOptions) {
  const { md, purify } = markdownLibraries();
  const purifier = replyPurifier(purify);
  body.replaceChildren();
  let text = '';
  let complete = false;
  let streamed = false;
  let whole = false;
  // The text before `scan` is parsed; its HTML waits in `ready` until put in. Raw HTML elements
  // left open keep their blocks together in `group`, so they are sanitised and put in with the
  // blocks they enclose.
  let scan = 0;
  let state = START_STATE;
  let ready = [];
  let readyChars = 0;
  let group = [];
  const open = new Map();
  let tail = [];
  let tailText = null;
  let pending = false;
  let seen = false;
  let stopped = false;

  function insert(html) {
    const fragment = purifier.sanitize(html, PURIFY_OPTIONS);
    const nodes = [...fragment.childNodes];
    body.append(fragment);
    return nodes;
  }

  function removeTail() {
    for (const node of tail) node.remove();
    tail = [];
    tailText = null;
  }

  function addToGroup(parsed) {
    group.push(parsed.html);
    for (const [name, delta] of parsed.tags) {
      const depth = Math.max(0, (open.get(name) || 0) + delta);
      if (depth) open.set(name, depth);
      else open.delete(name);
    }
    if (open.size === 0 && !parsed.state.inRawBlock) {
      for (const html of group) readyChars += html.length;
      ready.push(...group);
      group = [];
    }
  }

  // What is ready goes in before the last block shown as it stands, which it replaces.
  function putInReady() {
    removeTail();
    insert(ready.join(''));
    ready = [];
    readyChars = 0;
  }

  // One slice: parses blocks and puts them in until the time is up, then puts in the rest of what
  // is ready and, once every complete block is in, the last one as it stands. Answers whether
  // work is left.
  function slice(budgetMs = complete && !streamed ? SLICE_MS : STREAMING_SLICE_MS) {
    if (body.isConnected) seen = true;
    else if (seen) return cancel(), false;
    const until = performance.now() + budgetMs;
    const upTo = complete ? Infinity : scan + STREAMING_SLICE_CHARS;
    let caughtUp = false;
    while (!caughtUp && performance.now() < until && scan < upTo) {
      const end = whole ? (complete ? text.length : -1) : blockEnd(text, scan, complete);
      if (end === -1 || scan >= text.length) {
        caughtUp = true;
        break;
      }
      const parsed = parseBlock(md, text.slice(scan, end), markedOptions, state);
      state = parsed.state;
      scan = end;
      addToGroup(parsed);
      if (readyChars >= BATCH_CHARS) putInReady();
    }
    if (scan >= text.length && (complete || whole)) caughtUp = true;
    const rest = text.slice(scan);
    const tailChanged = caughtUp && !complete && (rest !== tailText || ready.length > 0);
    if (tailChanged || (complete && tail.length > 0)) removeTail();
    if (ready.length > 0) putInReady();
    if (caughtUp && complete) {
      if (group.length > 0) insert(group.join(''));
      group = [];
      finish();
      return false;
    }
    if (tailChanged) {
      const last = rest === '' ? '' : parseBlock(md, rest, markedOptions, state).html;
      tail = insert(group.join('') + last);
      tailText = rest;
    }
    return !caughtUp;
  }

  // Until all of it is in, the bubble says that it is being filled (aria-busy).
  function finish() {
    running.delete(self);
    body.removeAttribute('aria-busy');
  }

  function cancel() {
    stopped = true;
    finish();
  }

  function goOn() {
    pending = false;
    // Stopped, or put in whole meanwhile.
    if (stopped || !running.has(self)) return;
    const more = slice();
    if (more) later();
    else if (self.onShown) self.onShown();
  }

  function later() {
    pending = true;
    soon(goOn);
  }

  const self = {
    body,
    onShown: null,
    get text() { return text; },
    get complete() { return complete; },
    get stopped() { return stopped; },
    show(newText, isComplete) {
      if (stopped) return false;
      text = newText;
      complete = isComplete;
      streamed = streamed || !isComplete;
      // The text before `scan` was looked at when it was new.
      whole = whole || hasReferenceDefinitions(scan === 0 ? text : text.slice(scan));
      if (whole && scan > 0) {
        // A definition arrived after blocks were shown: all of it again, parsed whole.
        body.replaceChildren();
        scan = 0;
        state = START_STATE;
        ready = [];
        readyChars = 0;
        group = [];
        open.clear();
        tail = [];
        tailText = null;
      }
      running.add(self);
      body.setAttribute('aria-busy', 'true');
      if (pending) return false;
      const more = slice();
      if (more && complete) later();
      return more && !complete;
    },
    cancel,
    finishNow() {
      while (slice(Infinity));
      if (self.onShown) self.onShown();
    },
  };
  return self;
}

// A click handler for a message list: a link matching `selector` opens outside web addresses in
// the system browser and does nothing else (the page's own addresses included).
export function replyLinkHandler(selector) {
  return (e) => {
    const link = e.target instanceof Element ? e.target.closest(selector) : null;
    if (!link) return;
    e.preventDefault();
    const href = link.getAttribute('href');
    if (!href) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch {
      return;
    }
    const web = url.protocol === 'http:' || url.protocol === 'https:';
    if (web && url.origin !== window.location.origin) openExternal(url.href);
  };
}
