// What Tamber and Mirl share about assistant replies: Markdown rendered through the sanitiser,
// and links inside replies that never replace the page.
import { openExternal } from '../shared.js';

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

const PURIFY_OPTIONS = {
  ALLOWED_TAGS: [...MARKDOWN_MARKUP.keys()],
  ALLOWED_ATTR: [...new Set([...MARKDOWN_MARKUP.values()].flat())],
  ALLOW_ARIA_ATTR: false,
  ALLOW_DATA_ATTR: false,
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

// The reply as sanitised HTML, or null when the parser or the sanitiser is missing: then the
// caller shows it as text, so unsanitised HTML never reaches the page.
export function sanitisedMarkdown(text, markedOptions) {
  const md = window.marked;
  const purify = window.DOMPurify;
  if (!md || typeof md.parse !== 'function' || typeof purify !== 'function' || typeof purify.sanitize !== 'function') {
    return null;
  }
  return replyPurifier(purify).sanitize(md.parse(text, markedOptions), PURIFY_OPTIONS);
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
