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

// The reply as sanitised HTML, or null when the parser or the sanitiser is missing: then the
// caller shows it as text, so unsanitised HTML never reaches the page.
export function sanitisedMarkdown(text, markedOptions) {
  const md = window.marked;
  const purify = window.DOMPurify;
  if (!md || typeof md.parse !== 'function' || !purify || typeof purify.sanitize !== 'function') {
    return null;
  }
  return purify.sanitize(md.parse(text, markedOptions), PURIFY_OPTIONS);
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
