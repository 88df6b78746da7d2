// What the X server shows of the program's window, and helpers to read its pixels. The picture
// comes from the X server itself (ImageMagick's `import -window`), not from WebDriver, so it holds
// what the toolkit and the browser engine really drew, native controls included.
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { inflateSync } from 'node:zlib';

import { REPO_ROOT } from './index.mjs';

// Screenshots kept for a reviewer to look at.
export const ARTIFACTS = path.join(REPO_ROOT, 'tests/artifacts');

// An 8-bit, non-interlaced PNG (grey, RGB, grey+alpha or RGBA) as RGBA pixels:
// {width, height, data, at(x, y) -> [r, g, b]}.
export function decodePng(png) {
  if (png.length < 8 || png.toString('latin1', 1, 4) !== 'PNG') throw new Error('not a PNG');
  let pos = 8;
  let width = 0, height = 0, type = 0;
  const idat = [];
  while (pos < png.length) {
    const len = png.readUInt32BE(pos);
    const kind = png.toString('latin1', pos + 4, pos + 8);
    const body = png.subarray(pos + 8, pos + 8 + len);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8) throw new Error(`PNG bit depth ${body[8]} (only 8 is read)`);
      if (body[12] !== 0) throw new Error('interlaced PNG');
      type = body[9];
    } else if (kind === 'IDAT') idat.push(body);
    else if (kind === 'IEND') break;
    pos += 12 + len;
  }
  const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[type];
  if (!channels) throw new Error(`PNG colour type ${type} (palettes are not read)`);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const data = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  let line = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let v = src[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = v & 255;
    }
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      const s = x * channels;
      if (channels >= 3) {
        data[o] = line[s];
        data[o + 1] = line[s + 1];
        data[o + 2] = line[s + 2];
        data[o + 3] = channels === 4 ? line[s + 3] : 255;
      } else {
        data[o] = data[o + 1] = data[o + 2] = line[s];
        data[o + 3] = channels === 2 ? line[s + 1] : 255;
      }
    }
    [prev, line] = [line, prev];
  }
  return image(width, height, data);
}

function image(width, height, data) {
  return {
    width,
    height,
    data,
    at(x, y) {
      const o = (Math.round(y) * width + Math.round(x)) * 4;
      return [data[o], data[o + 1], data[o + 2]];
    },
  };
}

// The X window `windowId` on `display` as a decoded picture; `png` holds the file's bytes.
export function grabWindow(display, windowId) {
  const r = spawnSync('import', ['-display', display, '-window', String(windowId), 'PNG24:-'], {
    maxBuffer: 256 << 20,
    timeout: 30000,
    killSignal: 'SIGKILL',
  });
  if (r.error?.code === 'ETIMEDOUT') throw new Error(`import -window ${windowId} on ${display}: no picture within 30 s`);
  if (r.status !== 0) throw new Error(`import -window ${windowId} on ${display} failed: ${r.error?.message ?? r.stderr}`);
  return { ...decodePng(r.stdout), png: r.stdout };
}

// The program's window as the X server shows it. With `name`, the picture is also kept as
// tests/artifacts/<name> (or at `name` itself when it is an absolute path).
export async function captureWindow(app, name) {
  const win = await app.window();
  if (!win) throw new Error('the program has no mapped window');
  const shot = grabWindow(app.display, win.id);
  if (name) {
    const file = path.isAbsolute(name) ? name : path.join(ARTIFACTS, name);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, shot.png);
  }
  return shot;
}

// "rgb(1, 2, 3)" / "rgba(1, 2, 3, 0.5)" / "#rrggbb" -> {rgb: [r, g, b], alpha}; null otherwise.
export function parseColor(text) {
  const s = String(text).trim();
  let m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(s);
  if (m) {
    let alpha = m[4] === undefined ? 1 : parseFloat(m[4]);
    if (m[4] && m[4].endsWith('%')) alpha /= 100;
    return { rgb: [m[1], m[2], m[3]].map((v) => Math.round(parseFloat(v))), alpha };
  }
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(s);
  if (m) return { rgb: [m[1], m[2], m[3]].map((v) => parseInt(v, 16)), alpha: 1 };
  if (s === 'transparent') return { rgb: [0, 0, 0], alpha: 0 };
  return null;
}

// Largest channel difference between two colours.
export const distance = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));
export const near = (a, b, tolerance = 12) => distance(a, b) <= tolerance;

// `top` drawn with `alpha` over `under`.
export const blend = (top, alpha, under) => top.map((v, i) => Math.round(v * alpha + under[i] * (1 - alpha)));

// The pixels of `rect` ({x, y, width, height}, rounded inwards; `inset` px more on each side).
export function* pixelsIn(shot, rect, inset = 0) {
  const x0 = Math.max(0, Math.ceil(rect.x + inset)), y0 = Math.max(0, Math.ceil(rect.y + inset));
  const x1 = Math.min(shot.width, Math.floor(rect.x + rect.width - inset));
  const y1 = Math.min(shot.height, Math.floor(rect.y + rect.height - inset));
  for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) yield [x, y, shot.at(x, y)];
}

// Of the pixels in `rect`: how many there are, the share within `tolerance` of `rgb`, and the
// colour farthest from it.
export function regionMatch(shot, rect, rgb, { tolerance = 12, inset = 0 } = {}) {
  let total = 0, matching = 0, far = null, farDist = -1;
  for (const [, , px] of pixelsIn(shot, rect, inset)) {
    total++;
    const d = distance(px, rgb);
    if (d <= tolerance) matching++;
    if (d > farDist) {
      farDist = d;
      far = px;
    }
  }
  return { total, matching, share: total ? matching / total : 0, farthest: far, farthestDistance: farDist };
}

// The colour most pixels of `rect` have (channels quantised to `step`), with its share.
export function dominantColor(shot, rect, { inset = 0, step = 4 } = {}) {
  const counts = new Map();
  let total = 0;
  for (const [, , px] of pixelsIn(shot, rect, inset)) {
    total++;
    const key = px.map((v) => Math.round(v / step)).join(',');
    const e = counts.get(key);
    if (e) e.n++;
    else counts.set(key, { n: 1, rgb: px });
  }
  let best = null;
  for (const e of counts.values()) if (!best || e.n > best.n) best = e;
  return best ? { rgb: best.rgb, share: best.n / total } : null;
}

// How two pictures of the same size differ: the number and share of pixels whose colour differs
// by more than `tolerance`, and the box around them (null when none differ).
export function diffImages(a, b, { tolerance = 8 } = {}) {
  if (a.width !== b.width || a.height !== b.height) throw new Error(`sizes differ: ${a.width}x${a.height} vs ${b.width}x${b.height}`);
  let differing = 0;
  let box = null;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const o = (y * a.width + x) * 4;
      const d = Math.max(Math.abs(a.data[o] - b.data[o]), Math.abs(a.data[o + 1] - b.data[o + 1]), Math.abs(a.data[o + 2] - b.data[o + 2]));
      if (d > tolerance) {
        differing++;
        if (!box) box = { x0: x, y0: y, x1: x, y1: y };
        else {
          box.x0 = Math.min(box.x0, x);
          box.x1 = Math.max(box.x1, x);
          box.y0 = Math.min(box.y0, y);
          box.y1 = Math.max(box.y1, y);
        }
      }
    }
  }
  return {
    differing,
    share: differing / (a.width * a.height),
    box: box && { x: box.x0, y: box.y0, width: box.x1 - box.x0 + 1, height: box.y1 - box.y0 + 1 },
  };
}

// ---- Controls as drawn ------------------------------------------------------------------------

// What the page says about each visible control matching `selector`: its visible box (clipped by
// the window and by clipping ancestors, and not covered by another element at its centre), its
// text and text colour, and the background layers from the root down to it. Runs in the page.
function describeControls(selector) {
  const out = [];
  // The colour of the style sheets' last placeholder rule that matches (getComputedStyle does not
  // answer for the placeholder in every engine).
  const placeholderColor = (el) => {
    let value = null;
    const visit = (rules) => {
      for (const rule of rules) {
        if (rule.cssRules && !rule.selectorText) visit(rule.cssRules);
        if (!rule.selectorText || !rule.style?.color) continue;
        for (const part of rule.selectorText.split(',')) {
          const base = part.trim().replace(/::placeholder$/, '');
          if (base !== part.trim() && el.matches(base || '*')) value = rule.style.color;
        }
      }
    };
    for (const sheet of document.styleSheets) visit(sheet.cssRules);
    if (!value) return null;
    const probe = document.createElement('span');
    probe.style.color = value;
    el.parentElement.append(probe);
    const color = getComputedStyle(probe).color;
    probe.remove();
    return color;
  };
  const name = (el) => {
    let s = el.tagName.toLowerCase();
    if (el.id) s += '#' + el.id;
    else if (el.className && typeof el.className === 'string') s += '.' + el.className.trim().split(/\s+/).join('.');
    return s;
  };
  for (const el of document.querySelectorAll(selector)) {
    const s = getComputedStyle(el);
    if (s.visibility !== 'visible' || el.getClientRects().length === 0) continue;
    const r = el.getBoundingClientRect();
    let box = { x0: r.left, y0: r.top, x1: r.right, y1: r.bottom };
    box = { x0: Math.max(box.x0, 0), y0: Math.max(box.y0, 0), x1: Math.min(box.x1, innerWidth), y1: Math.min(box.y1, innerHeight) };
    for (let a = el.parentElement; a; a = a.parentElement) {
      const as = getComputedStyle(a);
      if (as.overflowX === 'visible' && as.overflowY === 'visible') continue;
      const ar = a.getBoundingClientRect();
      box = { x0: Math.max(box.x0, ar.left), y0: Math.max(box.y0, ar.top), x1: Math.min(box.x1, ar.right), y1: Math.min(box.y1, ar.bottom) };
    }
    if (box.x1 - box.x0 < 4 || box.y1 - box.y0 < 4) continue;
    const hit = document.elementFromPoint((box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2);
    if (!hit || (hit !== el && !el.contains(hit))) continue;

    let text = '';
    let color = s.color;
    if (el.tagName === 'SELECT') text = el.selectedOptions[0]?.textContent ?? '';
    else if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
      text = el.value;
      if (!text && el.placeholder) {
        text = el.placeholder;
        color = placeholderColor(el) ?? color;
      }
    } else text = el.textContent;
    text = text.trim();

    // Backgrounds under a point inside the control, root first. A sibling painted under it
    // (an absolutely placed overlay) is not seen; the layers are its ancestors'.
    const layers = [];
    for (let a = el; a; a = a.parentElement) {
      const as = getComputedStyle(a);
      layers.unshift({ of: name(a), color: as.backgroundColor, image: as.backgroundImage !== 'none', opacity: Number(as.opacity) });
    }
    const border = ['Top', 'Right', 'Bottom', 'Left'].map((side) => parseFloat(s[`border${side}Width`]) || 0);
    out.push({
      name: name(el),
      box: { x: box.x0, y: box.y0, width: box.x1 - box.x0, height: box.y1 - box.y0 },
      whole: box.x0 === Math.max(r.left, 0) && box.x1 === r.right && box.y0 === r.top && box.y1 === r.bottom,
      text,
      color,
      layers,
      border: Math.max(...border),
      radius: parseFloat(s.borderTopLeftRadius) || 0,
    });
  }
  return out;
}

// The colour a control's background shows on screen, from its background layers (root first)
// and their opacities. The base is the nearest layer with an opaque colour (an image on such a
// layer, such as a drawn arrow, is taken to cover little of it); a nearer layer with an image but
// no opaque colour (a gradient) makes `ring`, the pixels just around the control, the base.
// Null when there is no base to go by.
function expectedBackground(layers, ring) {
  let start = layers.length - 1;
  let under = null;
  for (; start >= 0; start--) {
    const c = parseColor(layers[start].color);
    if (layers[start].opacity < 1) continue; // faded over what is under it: painted below
    if (c && c.alpha >= 1) {
      under = c.rgb;
      break;
    }
    if (layers[start].image) {
      under = ring;
      break;
    }
  }
  if (!under) return null;
  // A layer's opacity fades it and everything inside it over what is under it.
  const paint = (i, below) => {
    if (i >= layers.length) return below;
    const c = parseColor(layers[i].color) ?? { rgb: [0, 0, 0], alpha: 0 };
    return blend(paint(i + 1, blend(c.rgb, c.alpha, below)), layers[i].opacity, below);
  };
  return paint(start + 1, under);
}

// The dominant colour of a 2 px ring just outside `box`.
function ringColor(shot, box) {
  const counts = new Map();
  const add = (x, y) => {
    if (x < 0 || y < 0 || x >= shot.width || y >= shot.height) return;
    const px = shot.at(x, y);
    const key = px.join(',');
    counts.set(key, { n: (counts.get(key)?.n ?? 0) + 1, rgb: px });
  };
  const x0 = Math.floor(box.x) - 2, x1 = Math.ceil(box.x + box.width) + 1;
  const y0 = Math.floor(box.y) - 2, y1 = Math.ceil(box.y + box.height) + 1;
  for (let x = x0; x <= x1; x++) for (const y of [y0, y0 + 1, y1 - 1, y1]) add(x, y);
  for (let y = y0; y <= y1; y++) for (const x of [x0, x0 + 1, x1 - 1, x1]) add(x, y);
  let best = null;
  for (const e of counts.values()) if (!best || e.n > best.n) best = e;
  return best?.rgb ?? null;
}

// Every visible control matching `selector` checked against the screenshot `shot`: inside its box
// (less its border and rounded corners), most pixels have the background its computed style gives,
// no solid patch of another colour lies in it, and when it shows text, some pixels are drawn
// nearer the text colour than the background.
// Answers {checked: [...], faults: [...]}, each fault a line saying what is wrong where.
export async function checkControls(app, shot, {
  selector = 'button, select, input, textarea',
  tolerance = 10,
  share = 0.5,
  minTextPixels = 4,
  patch = 8,
} = {}) {
  const controls = await app.execute(describeControls, selector);
  const checked = [];
  const faults = [];
  for (const c of controls) {
    const ring = ringColor(shot, c.box);
    const bg = expectedBackground(c.layers, ring);
    const inset = Math.max(2, c.border + 1);
    // Corners rounded by more than the inset show what is under the control.
    const inner = { ...c.box };
    const cut = Math.min(c.radius * 0.3, Math.min(c.box.width, c.box.height) / 4);
    if (c.whole && cut > 0) Object.assign(inner, { x: inner.x + cut, width: inner.width - 2 * cut });
    const entry = { name: c.name, box: c.box, background: bg, text: c.text };
    checked.push(entry);
    if (!bg) continue;
    const m = regionMatch(shot, inner, bg, { tolerance, inset });
    if (m.total === 0) continue;
    entry.share = m.share;
    if (m.share < share) {
      const seen = dominantColor(shot, inner, { inset });
      faults.push(`${c.name} ${JSON.stringify(c.text)}: ${(m.share * 100).toFixed(0)}% of its box is the background ${hex(bg)} (mostly ${hex(seen.rgb)})`);
      continue;
    }
    const blot = solidPatch(shot, inner, inset, bg, tolerance, patch);
    if (blot) {
      faults.push(`${c.name} ${JSON.stringify(c.text)}: a ${patch} x ${patch} px patch at ${blot.x},${blot.y} drawn in ${hex(blot.rgb)}, neither its background ${hex(bg)} nor text`);
      continue;
    }
    if (!c.text) continue;
    const fg = parseColor(c.color)?.rgb;
    if (!fg) continue;
    let textPixels = 0;
    for (const [, , px] of pixelsIn(shot, inner, inset)) {
      if (distance(px, fg) < distance(px, bg) && distance(px, bg) >= 16) textPixels++;
    }
    entry.textPixels = textPixels;
    if (distance(fg, bg) < 24) faults.push(`${c.name} ${JSON.stringify(c.text)}: text colour ${hex(fg)} is too near its background ${hex(bg)}`);
    else if (textPixels < minTextPixels) faults.push(`${c.name} ${JSON.stringify(c.text)}: no text drawn in ${hex(fg)} on ${hex(bg)}`);
  }
  return { checked, faults };
}

// Every element matching `selector` that scrolls vertically and whose content overflows it, checked against `shot`:
// its vertical scrollbar is `width` px wide, shows a thumb of colour `thumb`, and otherwise only
// the area's own background (a transparent track). Answers {checked, faults} as checkControls.
export async function checkScrollbars(app, shot, selector, { width = 6, thumb, tolerance = 6 } = {}) {
  const areas = await app.execute((sel) => [...document.querySelectorAll(sel)]
    .filter((el) => el.scrollHeight > el.clientHeight && el.getClientRects().length > 0 &&
      ['auto', 'scroll'].includes(getComputedStyle(el).overflowY))
    .map((el) => {
      const r = el.getBoundingClientRect();
      const s = getComputedStyle(el);
      const bl = parseFloat(s.borderLeftWidth) || 0, br = parseFloat(s.borderRightWidth) || 0;
      // Not covered by something else (a dialog's backdrop) where the bar is.
      const hit = document.elementFromPoint(r.right - br - 2, r.top + r.height / 2);
      if (hit !== el) return null;
      const layers = [];
      for (let a = el; a; a = a.parentElement) {
        const as = getComputedStyle(a);
        layers.unshift({ color: as.backgroundColor, image: as.backgroundImage !== 'none', opacity: Number(as.opacity) });
      }
      return {
        name: el.id ? '#' + el.id : el.className,
        bar: { x: r.right - br - (el.offsetWidth - el.clientWidth - bl - br), y: r.top + (parseFloat(s.borderTopWidth) || 0), height: el.clientHeight },
        width: el.offsetWidth - el.clientWidth - bl - br,
        layers,
      };
    }).filter(Boolean), selector);
  const checked = [];
  const faults = [];
  for (const a of areas) {
    checked.push(a.name);
    if (a.width !== width) {
      faults.push(`${a.name}: scrollbar ${a.width} px wide, not ${width}`);
      continue;
    }
    const strip = { x: a.bar.x, y: a.bar.y, width: a.width, height: a.bar.height };
    const bg = expectedBackground(a.layers, null);
    const onThumb = regionMatch(shot, strip, thumb, { tolerance });
    const onTrack = bg ? regionMatch(shot, strip, bg, { tolerance }) : { matching: 0 };
    if (onThumb.matching < width * 10) faults.push(`${a.name}: no ${hex(thumb)} thumb in its scrollbar (mostly ${hex(dominantColor(shot, strip).rgb)})`);
    // The thumb's rounded ends blend into the track; anything more is another colour.
    else if (onThumb.matching + onTrack.matching < onThumb.total - 4 * width) {
      faults.push(`${a.name}: its scrollbar shows more than a ${hex(thumb)} thumb on ${bg ? hex(bg) : 'its background'} (e.g. ${hex(onThumb.farthest)})`);
    }
  }
  return { checked, faults };
}

// The top-left corner and colour of a `size` x `size` square inside `rect` none of whose pixels is
// within `tolerance` of `bg`, or null. Glyphs of the page's text sizes have no such solid area; a
// widget the toolkit draws inside a control (a spin button, a native arrow box) does.
function solidPatch(shot, rect, inset, bg, tolerance, size) {
  const x0 = Math.max(0, Math.ceil(rect.x + inset)), y0 = Math.max(0, Math.ceil(rect.y + inset));
  const x1 = Math.min(shot.width, Math.floor(rect.x + rect.width - inset));
  const y1 = Math.min(shot.height, Math.floor(rect.y + rect.height - inset));
  const w = x1 - x0, h = y1 - y0;
  if (w < size || h < size) return null;
  // Summed-area table of the pixels that are not background.
  const sum = new Int32Array((w + 1) * (h + 1));
  for (let y = 0; y < h; y++) {
    let row = 0;
    for (let x = 0; x < w; x++) {
      row += distance(shot.at(x0 + x, y0 + y), bg) > tolerance ? 1 : 0;
      sum[(y + 1) * (w + 1) + x + 1] = sum[y * (w + 1) + x + 1] + row;
    }
  }
  const at = (x, y) => sum[y * (w + 1) + x];
  for (let y = 0; y + size <= h; y++) {
    for (let x = 0; x + size <= w; x++) {
      if (at(x + size, y + size) - at(x, y + size) - at(x + size, y) + at(x, y) === size * size) {
        return { x: x0 + x, y: y0 + y, rgb: shot.at(x0 + x + size / 2, y0 + y + size / 2) };
      }
    }
  }
  return null;
}

const hex = (rgb) => '#' + rgb.map((v) => v.toString(16).padStart(2, '0')).join('');

// `shot` with each pixel replaced by the mean of the (2 radius + 1)² pixels around it: a feature
// moved by part of a pixel (a 1 px star drawn half a pixel over) keeps its mean, one that is
// missing does not.
export function boxBlur(shot, radius = 1) {
  const { width, height, data } = shot;
  const out = Buffer.alloc(data.length);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const sum = [0, 0, 0];
      let n = 0;
      for (let yy = Math.max(0, y - radius); yy <= Math.min(height - 1, y + radius); yy++) {
        for (let xx = Math.max(0, x - radius); xx <= Math.min(width - 1, x + radius); xx++) {
          const o = (yy * width + xx) * 4;
          sum[0] += data[o];
          sum[1] += data[o + 1];
          sum[2] += data[o + 2];
          n++;
        }
      }
      const o = (y * width + x) * 4;
      for (let c = 0; c < 3; c++) out[o + c] = Math.round(sum[c] / n);
      out[o + 3] = 255;
    }
  }
  return image(width, height, out);
}
