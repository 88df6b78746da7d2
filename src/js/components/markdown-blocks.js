// A reply's Markdown parsed block by block. marked's block pass grows with the square of its
// input in some JavaScript engines, so a long reply is cut into blocks that marked would not join
// (at blank lines outside fenced code, lists, indented code and HTML blocks) and each is parsed
// alone; the HTML is the same as the whole text's. A text with link reference definitions, which
// any block may use, is parsed whole.
//
// The HTML has none of the line feeds marked writes between the elements it makes: the bubbles
// keep white space, so those would show as blank lines. Text, code and raw HTML keep theirs.

// After a blank line, a line that may continue the block before it: indented (a list item's
// content, indented code) or a list item (a list goes on across blank lines).
const CONTINUES = /^(?:[ \t]|(?:[*+-]|\d{1,9}[.)])(?:[ \t]|$))/;
const BLANK = /^[ \t]*$/;
const FENCE_OPEN = /^( {0,3})(`{3,}(?=[^`]*$)|~{3,})/;
// HTML blocks that blank lines do not end, each with what ends it.
const HTML_OPEN = [
  [/^ {0,3}<(script|pre|style|textarea)(?=[\s>]|$)/i, (m) => new RegExp('</' + m[1] + '>', 'i')],
  [/^ {0,3}<!--/, () => /-->/],
  [/^ {0,3}<\?/, () => /\?>/],
  [/^ {0,3}<!\[CDATA\[/, () => /\]\]>/],
  [/^ {0,3}<![A-Z]/i, () => />/],
];
// Any line that may hold a definition, also inside quotes, list items and code (more than needed).
const REFERENCE_DEFINITION = /^[ \t>]*(?:(?:[*+-]|\d{1,9}[.)])[ \t>]+)*\[(?!\s*\])(?:\\.|[^[\]\\])+\]:/m;
const VOID_ELEMENTS = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr']);
const TAG = /<(\/?)([a-zA-Z][\w-]*)/g;

export const hasReferenceDefinitions = (text) => REFERENCE_DEFINITION.test(text);

const indentOf = (line) => line.length - line.trimStart().length;

// Where the block that starts at `from` ends (with the blank lines after it): the start of the
// next block, or text.length for the last one of a complete text. While the text may still grow
// (complete false), -1 until the line that decides is all there.
export function blockEnd(text, from, complete) {
  let fence = null;
  let htmlEnd = null;
  let content = false;
  let i = from;
  while (i < text.length) {
    let nl = text.indexOf('\n', i);
    if (nl === -1) nl = text.length;
    const line = text.slice(i, nl);
    if (fence) {
      if (fence.close.test(line) && indentOf(line) >= fence.indent) fence = null;
    } else if (htmlEnd) {
      if (htmlEnd.test(line)) htmlEnd = null;
    } else if (BLANK.test(line)) {
      if (content) {
        let j = nl + 1;
        let next = -1;
        while (j < text.length) {
          next = text.indexOf('\n', j);
          if (next === -1) break;
          if (!BLANK.test(text.slice(j, next))) break;
          j = next + 1;
        }
        if (j >= text.length) return complete ? text.length : -1;
        if (next === -1 && !complete) return -1;
        const nextLine = text.slice(j, next === -1 ? text.length : next);
        if (!BLANK.test(nextLine) && !CONTINUES.test(nextLine)) return j;
        nl = j - 1;
      }
    } else {
      content = true;
      const f = FENCE_OPEN.exec(line);
      if (f) {
        fence = { close: new RegExp('^ {0,3}' + f[2] + '[~`]* *$'), indent: f[1].length };
      } else {
        for (const [open, endOf] of HTML_OPEN) {
          const m = open.exec(line);
          if (!m) continue;
          const end = endOf(m);
          if (!end.test(line.slice(m[0].length))) htmlEnd = end;
          break;
        }
      }
    }
    i = nl + 1;
  }
  return complete ? text.length : -1;
}

// A setext heading's underline, or the blank line that ends the paragraph before one could come.
const UNDERLINE_OR_BLANK = /\n(?: {0,3}(?:=+|-+) *(?:\n|$)|\s*?\n)/;

// marked's tokenizer, with a quick look before its setext heading rule: that rule is tried at
// every paragraph and, in WebKit's JavaScript engine, takes about half of all the lexing.
// It matches only a paragraph whose lines are followed by an underline before any blank line,
// so where the first of the two is a blank line (or neither comes), it cannot match.
const _tokenizers = new WeakMap();
function quickTokenizer(md) {
  let T = _tokenizers.get(md);
  if (T) return T;
  T = class extends md.Tokenizer {
    lheading(src) {
      const m = UNDERLINE_OR_BLANK.exec(src);
      if (m === null || m[0].trim() === '') return undefined;
      return super.lheading(src);
    }
  };
  _tokenizers.set(md, T);
  return T;
}

// marked's lexer for `options`, with the quick look above: its tokens are marked's own.
export const quickLexer = (md, options) => new md.Lexer({ ...options, tokenizer: new (quickTokenizer(md))() });

// marked's renderer without the line feeds between elements.
const _renderers = new WeakMap();
function separatorless(md) {
  let R = _renderers.get(md);
  if (R) return R;
  R = class extends md.Renderer {
    code(...a) { return super.code(...a).slice(0, -1); }
    blockquote(quote) { return '<blockquote>' + quote + '</blockquote>'; }
    heading(text, level) { return `<h${level}>${text}</h${level}>`; }
    hr() { return '<hr>'; }
    list(...a) {
      const html = super.list(...a);
      const open = html.indexOf('>\n');
      return html.slice(0, open + 1) + html.slice(open + 2, -1);
    }
    listitem(...a) { return super.listitem(...a).slice(0, -1); }
    paragraph(text) { return '<p>' + text + '</p>'; }
    table(header, body) { return '<table><thead>' + header + '</thead>' + (body ? '<tbody>' + body + '</tbody>' : '') + '</table>'; }
    tablerow(content) { return '<tr>' + content + '</tr>'; }
    tablecell(...a) { return super.tablecell(...a).slice(0, -1); }
  };
  _renderers.set(md, R);
  return R;
}

// The inline pass keeps a state from one block to the next (inside a raw <a> or <code>…).
export const START_STATE = Object.freeze({ inLink: false, inRawBlock: false });

// One block through marked's lexer and parser, from the inline state the blocks before it left:
// {html, state, tags}, tags being the raw HTML's open elements as a list of [name, +1 | -1].
export function parseBlock(md, block, markedOptions, state) {
  const options = { ...md.defaults, ...markedOptions, renderer: new (separatorless(md))() };
  const lexer = quickLexer(md, options);
  lexer.state.inLink = state.inLink;
  lexer.state.inRawBlock = state.inRawBlock;
  const tokens = lexer.lex(block);
  const tags = [];
  if (block.includes('<')) {
    md.walkTokens(tokens, (token) => {
      if (token.type !== 'html') return;
      for (const [, close, name] of token.text.matchAll(TAG)) {
        const n = name.toLowerCase();
        if (!VOID_ELEMENTS.has(n)) tags.push([n, close ? -1 : 1]);
      }
    });
  }
  return {
    html: md.Parser.parse(tokens, options),
    state: { inLink: lexer.state.inLink, inRawBlock: lexer.state.inRawBlock },
    tags,
  };
}

// The blocks of a complete text, and their HTML joined: what the page tests compare with the
// whole text's.
export function blockwiseHtml(md, text, markedOptions) {
  const blocks = [];
  let html = '';
  let state = START_STATE;
  const whole = hasReferenceDefinitions(text);
  for (let from = 0; from < text.length; ) {
    const end = whole ? text.length : blockEnd(text, from, true);
    const r = parseBlock(md, text.slice(from, end), markedOptions, state);
    blocks.push(text.slice(from, end));
    html += r.html;
    state = r.state;
    from = end;
  }
  return { blocks, html };
}

export const wholeHtml = (md, text, markedOptions) => parseBlock(md, text, markedOptions, START_STATE).html;
