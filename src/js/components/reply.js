// What Tamber and Mirl share about assistant replies: Markdown rendered through the sanitiser,
// and links inside replies that never replace the page.
import { openExternal } from '../shared.js';

// Rendered replies share the document with the views' own controls: ids, names and classes could
// shadow or imitate them (a fake approval dialog, a second input), and style could restyle the
// page, so none of them survives.
const PURIFY_OPTIONS = {
  FORBID_TAGS: ['style', 'form'],
  FORBID_ATTR: ['id', 'name', 'class', 'style'],
};

// A reply is outside input: an address that the page fetches while showing it (an image, a
// poster, a background) would carry the conversation out in its query, without a click. So a
// reply keeps only what loads from the page's own origin or carries its bytes (data:); links
// stay, since they open only when clicked, and then outside the page.
const FETCHED_ATTRS = new Set(['src', 'poster', 'background', 'href', 'xlink:href', 'data', 'action', 'formaction']);
const LINK_TAGS = new Set(['a', 'area']);
const SVG_NS = 'http://www.w3.org/2000/svg';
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

// Every piece of a srcset between blanks and commas is checked, not only what a browser would
// take for its addresses: a piece too many costs nothing, a missed address would be fetched.
function srcsetInside(value) {
  return value.split(/[\s,]+/).every((piece) => piece === '' || /^\d+(\.\d+)?[wxh]$/i.test(piece) || isInside(piece));
}

// SVG presentation attributes are read as CSS, where url() loads a resource; only references
// into the reply itself (#id) stay. A backslash could spell url() in CSS escapes.
function cssInside(value) {
  if (value.includes('\\')) return false;
  const refs = value.match(/url\s*\(\s*['"]?[^'")\s]*/gi) ?? [];
  return refs.every((ref) => /\(\s*['"]?#/.test(ref)) && !/image(-set)?\s*\(/i.test(value);
}

function keepsAttribute(node, name, value) {
  if (name === 'srcset') return srcsetInside(value);
  if (FETCHED_ATTRS.has(name) && !((name === 'href' || name === 'xlink:href') && LINK_TAGS.has(node.localName))) {
    return isInside(value);
  }
  if (node.namespaceURI === SVG_NS) return cssInside(value);
  return true;
}

// An image whose picture lies outside is shown as its alternative text.
function isOutsideImage(node, tagName) {
  const image = tagName === 'img' || (tagName === 'input' && node.getAttribute('type')?.trim().toLowerCase() === 'image');
  if (!image) return false;
  const src = node.getAttribute('src');
  return src === null ? tagName === 'img' && node.hasAttribute('srcset') && !srcsetInside(node.getAttribute('srcset')) : !isInside(src.trim());
}

// A sanitiser of the page's own, so that these rules apply to replies alone.
let _purifyGlobal = null;
let _purifier = null;

function replyPurifier(purify) {
  if (purify === _purifyGlobal) return _purifier;
  const purifier = purify(window);
  purifier.addHook('uponSanitizeElement', (node, data) => {
    if (node.nodeType !== Node.ELEMENT_NODE || !isOutsideImage(node, data.tagName)) return;
    const alt = node.getAttribute('alt')?.trim();
    node.replaceWith(node.ownerDocument.createTextNode(alt || IMAGE_PLACEHOLDER));
  });
  purifier.addHook('uponSanitizeAttribute', (node, data) => {
    if (!keepsAttribute(node, data.attrName, data.attrValue)) data.keepAttr = false;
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
