// Writes src/styles/sampled-animations.css from the view sheets: the page's endless decorative
// animations, sampled at a low rate for a window that the host paints in software.
//
// Painted in software, WebKit paints a running animation on every frame, on the page's own thread,
// unless its timing is a step function: then it paints only at each step. So each animation gets
// keyframes of the same name that hold, from one sample instant to the next, the value that its
// own keyframes and timing function give at that instant (a step-end timing), and the sheet, loaded
// after the others, gives every element that runs it that step timing. Names, durations, delays,
// iterations and directions stay as they are. Each animation's period divides its duration and
// delay, and the periods of a sheet are multiples of its shortest, so that the animations of a
// view step together and a step paints once.
// A step paints the rectangle around everything that changed, at a cost that follows its area on
// top of a fixed cost per paint: the scan lines, which cover the whole view, step least often.
//   node scripts/sample-animations.mjs [output file]
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const STYLES = path.join(ROOT, 'src/styles');
export const OUTPUT = path.join(STYLES, 'sampled-animations.css');

// The sheets with endless decorative animations and the time between two samples (ms): `period`
// for every animation of the sheet but those that `slower` names.
export const SHEETS = [
  { sheet: 'loading.css', period: 500 },
  { sheet: 'login.css', period: 500 },
  { sheet: 'home.css', period: 500, slower: { scanlines: 1000 } },
  { sheet: 'chat.css', period: 200 },
];

// The time between two samples of the animation `name` (ms).
export function samplePeriod(name) {
  for (const { sheet, period, slower = {} } of SHEETS) {
    if (name in slower) return slower[name];
    if (parseSheet(readFileSync(path.join(STYLES, sheet), 'utf8')).some((x) => x.keyframes === name)) return period;
  }
  return null;
}

// --- a small reader of the sheets' own CSS: rules, @media blocks and @keyframes ---

function blocks(css, media = '') {
  const items = [];
  let i = 0;
  while (i < css.length) {
    const open = css.indexOf('{', i);
    if (open < 0) break;
    const prelude = css.slice(i, open).trim();
    let depth = 1;
    let j = open + 1;
    for (; j < css.length && depth > 0; j++) {
      if (css[j] === '{') depth++;
      else if (css[j] === '}') depth--;
    }
    const body = css.slice(open + 1, j - 1);
    if (prelude.startsWith('@media')) {
      items.push(...blocks(body, prelude));
    } else if (prelude.startsWith('@keyframes')) {
      const frames = blocks(body).map((b) => ({ offsets: b.selector.split(',').map(offsetOf), decls: b.decls }));
      items.push({ keyframes: prelude.slice('@keyframes'.length).trim(), frames, media });
    } else {
      items.push({ selector: prelude.split(',').map((s) => s.trim()).join(', '), decls: declarations(body), media });
    }
    i = j;
  }
  return items;
}

function declarations(body) {
  const decls = new Map();
  for (const part of body.split(';')) {
    const colon = part.indexOf(':');
    if (colon < 0) continue;
    decls.set(part.slice(0, colon).trim(), part.slice(colon + 1).trim());
  }
  return decls;
}

function offsetOf(text) {
  const t = text.trim();
  if (t === 'from') return 0;
  if (t === 'to') return 1;
  if (!/^\d+(\.\d+)?%$/.test(t)) throw new Error(`keyframe selector ${t}`);
  return parseFloat(t) / 100;
}

export function parseSheet(css) {
  return blocks(css.replace(/\/\*[\s\S]*?\*\//g, ''));
}

// --- timing functions ---

const CURVES = {
  linear: [0, 0, 1, 1],
  ease: [0.25, 0.1, 0.25, 1],
  'ease-in': [0.42, 0, 1, 1],
  'ease-out': [0, 0, 0.58, 1],
  'ease-in-out': [0.42, 0, 0.58, 1],
};

function isTiming(token) {
  return token in CURVES || token.startsWith('cubic-bezier(');
}

// The output of a cubic Bézier timing function at input progress x.
export function cubicBezier([x1, y1, x2, y2], x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const at = (a, b, t) => 3 * a * (1 - t) * (1 - t) * t + 3 * b * (1 - t) * t * t + t * t * t;
  // x(t) rises monotonically on [0, 1]: halve the interval until it holds x.
  let lo = 0;
  let hi = 1;
  for (let n = 0; n < 60; n++) {
    const mid = (lo + hi) / 2;
    if (at(x1, x2, mid) < x) lo = mid;
    else hi = mid;
  }
  return at(y1, y2, (lo + hi) / 2);
}

export function curveOf(name) {
  if (name in CURVES) return CURVES[name];
  const m = /^cubic-bezier\(([^)]*)\)$/.exec(name);
  if (!m) throw new Error(`timing function ${name}`);
  return m[1].split(',').map(Number);
}

// --- the `animation` shorthand, as the sheets write it ---

function splitTop(text, sep) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '(') depth++;
    else if (c === ')') depth--;
    else if (depth === 0 && sep.test(c)) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((p) => p.trim()).filter(Boolean);
}

function seconds(token) {
  const m = /^(-?\d*\.?\d+)(ms|s)$/.exec(token);
  if (!m) return null;
  return Math.round(Number(m[1]) * (m[2] === 's' ? 1000 : 1));
}

export function shorthand(value) {
  const times = [];
  let timing = 'ease';
  let name = null;
  let infinite = false;
  for (const token of splitTop(value, /\s/)) {
    const ms = seconds(token);
    if (ms !== null) times.push(ms);
    else if (isTiming(token)) timing = token;
    else if (token === 'infinite') infinite = true;
    else if (!['normal', 'reverse', 'alternate', 'alternate-reverse', 'forwards', 'backwards', 'both', 'running', 'paused'].includes(token) && !/^\d+$/.test(token)) name = token;
  }
  return { name, duration: times[0] ?? 0, delay: times[1] ?? 0, timing, infinite };
}

// --- values: numbers in a fixed frame of text, interpolated number by number ---

const NUMBER = /(-?\d*\.?\d+)([a-z%]*)/g;

function shape(value) {
  const numbers = [];
  const frame = value.replace(NUMBER, (_, n, unit) => {
    numbers.push({ n: Number(n), unit });
    return '#';
  });
  return { frame, numbers };
}

function mix(a, b, t, where) {
  const x = shape(a);
  const y = shape(b);
  if (x.frame !== y.frame || x.numbers.length !== y.numbers.length) throw new Error(`${where}: cannot interpolate ${a} and ${b}`);
  let k = 0;
  return x.frame.replace(/#/g, () => {
    const p = x.numbers[k];
    const q = y.numbers[k++];
    // A bare 0 takes the other side's unit, as CSS reads a zero length.
    const unit = p.unit || q.unit;
    if (p.unit && q.unit && p.unit !== q.unit) throw new Error(`${where}: units ${p.unit} and ${q.unit}`);
    return num(p.n + (q.n - p.n) * t, 5) + unit;
  });
}

function num(x, digits) {
  const s = x.toFixed(digits).replace(/\.?0+$/, '');
  return s === '-0' ? '0' : s;
}

// One property's value at progress p of an iteration: the keyframes around p, eased between them
// by the animation's timing function, as CSS animations apply it to each keyframe interval.
export function valueAt(track, curve, p, where) {
  let i = 0;
  while (i < track.length - 2 && p >= track[i + 1].offset) i++;
  const a = track[i];
  const b = track[i + 1];
  const local = b.offset === a.offset ? 1 : (p - a.offset) / (b.offset - a.offset);
  return mix(a.value, b.value, cubicBezier(curve, local), where);
}

function tracks(keyframes, where) {
  const byProperty = new Map();
  for (const frame of keyframes.frames) {
    for (const [property, value] of frame.decls) {
      if (property === 'animation-timing-function') throw new Error(`${where}: a keyframe's own timing function`);
      if (!byProperty.has(property)) byProperty.set(property, []);
      for (const offset of frame.offsets) byProperty.get(property).push({ offset, value });
    }
  }
  for (const [property, track] of byProperty) {
    track.sort((x, y) => x.offset - y.offset);
    if (track[0].offset !== 0 || track.at(-1).offset !== 1) throw new Error(`${where}: ${property} lacks its 0% or 100% keyframe`);
  }
  return byProperty;
}

// The sampled sheet's text for the view sheets, read through `read(sheetName)`.
export function sampledSheet(read = (name) => readFileSync(path.join(STYLES, name), 'utf8')) {
  let out =
    '/* Generated by scripts/sample-animations.mjs from the view sheets; do not edit. Loaded only\n' +
    '   when the host paints the page in software: each endless animation holds, from one sample\n' +
    '   instant to the next, the value its own keyframes and timing give at that instant. */\n';
  for (const { sheet, period: base, slower = {} } of SHEETS) {
    const items = parseSheet(read(sheet));
    const animations = new Map(); // name -> {timing, duration, selectors}
    for (const item of items) {
      if (item.keyframes || item.media) continue;
      const value = item.decls.get('animation');
      if (!value) continue;
      const a = shorthand(value);
      if (!a.infinite) continue;
      const where = `${sheet}: ${item.selector}`;
      const period = slower[a.name] ?? base;
      if (period % base || a.duration % period || a.delay % period) throw new Error(`${where}: ${a.duration} ms and ${a.delay} ms are not steps of ${period} ms`);
      const known = animations.get(a.name);
      if (known && (known.timing !== a.timing || known.duration !== a.duration)) throw new Error(`${where}: ${a.name} runs with two timings`);
      if (known) known.selectors.push(item.selector);
      else animations.set(a.name, { timing: a.timing, duration: a.duration, selectors: [item.selector] });
    }
    // Delays set apart from the shorthand (a second layer shifted by half a cycle) keep the grid too.
    for (const item of items) {
      const delay = item.keyframes ? undefined : item.decls.get('animation-delay');
      if (delay !== undefined && seconds(delay) % base) throw new Error(`${sheet}: ${item.selector}: delay ${delay} is not a step of ${base} ms`);
    }
    out += `\n/* ${sheet} */\n`;
    for (const [name, { timing, duration, selectors }] of animations) {
      const period = slower[name] ?? base;
      const where = `${sheet}: @keyframes ${name}`;
      const keyframes = items.find((x) => x.keyframes === name && !x.media);
      if (!keyframes) throw new Error(`${where} not found`);
      const curve = curveOf(timing);
      const count = duration / period;
      const frames = [];
      for (let k = 0; k <= count; k++) {
        const decls = [...tracks(keyframes, where)].map(([property, track]) => `${property}: ${valueAt(track, curve, k / count, where)};`).join(' ');
        // A sample equal to the one before it adds no step.
        if (k > 0 && k < count && decls === frames.at(-1).decls) continue;
        // A millionth of the cycle early, so that a step has begun at its instant even when the
        // engine's arithmetic lands a hair short of it; the first and last stay at 0 % and 100 %.
        const offset = k === 0 || k === count ? (k / count) * 100 : (Math.floor((k / count) * 1e6) - 1) / 1e4;
        frames.push({ offset: `${num(offset, 4)}%`, decls });
      }
      out += `\n/* a sample every ${period} ms */\n@keyframes ${name} {\n${frames.map((f) => `  ${f.offset} { ${f.decls} }`).join('\n')}\n}\n`;
      out += `\n${selectors.join(',\n')} {\n  animation-timing-function: step-end;\n}\n`;
    }
  }
  return out;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const file = process.argv[2] ? path.resolve(process.argv[2]) : OUTPUT;
  writeFileSync(file, sampledSheet());
  console.log(`sample-animations: wrote ${path.relative(process.cwd(), file)}`);
}
