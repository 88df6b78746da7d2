// The screenshot helpers of the end-to-end harness: the PNG reader against ImageMagick's own
// reading of the same files, and the comparisons the visual tests rely on.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { checkControls, decodePng, diffImages, dominantColor, parseColor, regionMatch } from './harness/pixels.mjs';

describe('decodePng', () => {
  let dir;
  const convert = (...args) => execFileSync('convert', args, { cwd: dir, maxBuffer: 16 << 20 });
  before(() => {
    dir = mkdtempSync(path.join(tmpdir(), 'orquel-pixels-'));
    // Noisy content, so the encoder uses every row filter; an odd size catches stride slips.
    convert('-seed', '7', '-size', '37x23', 'plasma:', '-channel', 'A', '-fx', 'i/w', '+channel', 'source.png');
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  // [what, output format, ImageMagick options]
  const cases = [
    ['RGB', 'PNG24:rgb.png', ['-alpha', 'off']],
    ['RGBA', 'PNG32:rgba.png', []],
    ['grey', 'PNG:grey.png', ['-alpha', 'off', '-colorspace', 'Gray', '-define', 'png:color-type=0', '-define', 'png:bit-depth=8']],
    ['grey with alpha', 'PNG:greya.png', ['-colorspace', 'Gray', '-define', 'png:color-type=4', '-define', 'png:bit-depth=8']],
  ];
  for (const [what, out, opts] of cases) {
    test(`reads ${what} pixels as ImageMagick does`, () => {
      convert('source.png', ...opts, out);
      const file = out.split(':')[1];
      const img = decodePng(readFileSync(path.join(dir, file)));
      const rgba = convert(file, '-depth', '8', 'RGBA:-');
      assert.deepEqual([img.width, img.height], [37, 23]);
      assert.equal(Buffer.compare(img.data, rgba), 0);
      assert.deepEqual(img.at(36, 22), [...rgba.subarray(rgba.length - 4, rgba.length - 1)]);
    });
  }

  test('refuses palette images and non-PNG data', () => {
    convert('source.png', '-alpha', 'off', 'PNG8:pal.png');
    assert.throws(() => decodePng(readFileSync(path.join(dir, 'pal.png'))), /colour type 3/);
    assert.throws(() => decodePng(Buffer.from('GIF89a....')), /not a PNG/);
  });
});

// A picture of `w` x `h` filled with `rgb`, with `paint(x, y)` overriding pixels.
function picture(w, h, rgb, paint = () => null) {
  const data = Buffer.alloc(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const px = paint(x, y) || rgb;
      data.set([...px, 255], (y * w + x) * 4);
    }
  }
  return { width: w, height: h, data, at: (x, y) => [...data.subarray((y * w + x) * 4, (y * w + x) * 4 + 3)] };
}

describe('comparisons', () => {
  const bg = [0x1a, 0x1a, 0x2e];
  const text = [0xf0, 0xf0, 0xf0];
  // A 20 x 10 box with a 4 x 2 "glyph" at (8, 4).
  const shot = picture(20, 10, bg, (x, y) => (x >= 8 && x < 12 && y >= 4 && y < 6 ? text : null));

  test('regionMatch counts the matching share and reports the farthest colour', () => {
    const all = regionMatch(shot, { x: 0, y: 0, width: 20, height: 10 }, bg);
    assert.deepEqual([all.total, all.matching, all.farthest], [200, 192, text]);
    // Fractional boxes are rounded inwards; the inset leaves the glyph out.
    const inner = regionMatch(shot, { x: 0.5, y: 0.5, width: 7.9, height: 9 }, bg, { inset: 1 });
    assert.deepEqual([inner.total, inner.share], [5 * 6, 1]);
  });

  test('dominantColor finds the background under the text', () => {
    const d = dominantColor(shot, { x: 0, y: 0, width: 20, height: 10 });
    assert.deepEqual(d.rgb, bg);
    assert.equal(d.share, 192 / 200);
  });

  test('diffImages bounds the changed pixels and ignores differences within the tolerance', () => {
    const moved = picture(20, 10, bg, (x, y) => (x >= 9 && x < 13 && y >= 4 && y < 6 ? text : null));
    assert.deepEqual(diffImages(shot, moved), { differing: 4, share: 4 / 200, box: { x: 8, y: 4, width: 5, height: 2 } });
    const dimmer = picture(20, 10, bg.map((v) => v + 3));
    assert.equal(diffImages(picture(20, 10, bg), dimmer).differing, 0);
    assert.throws(() => diffImages(shot, picture(10, 10, bg)), /sizes differ/);
  });

  test('parseColor reads computed-style colours', () => {
    const table = [
      ['rgb(26, 26, 46)', { rgb: [26, 26, 46], alpha: 1 }],
      ['rgba(0, 0, 0, 0.5)', { rgb: [0, 0, 0], alpha: 0.5 }],
      ['rgb(26 26 46 / 40%)', { rgb: [26, 26, 46], alpha: 0.4 }],
      ['#7c6af7', { rgb: [124, 106, 247], alpha: 1 }],
      ['transparent', { rgb: [0, 0, 0], alpha: 0 }],
      ['currentcolor', null],
    ];
    for (const [text, want] of table) assert.deepEqual(parseColor(text), want, text);
  });
});

// The control check on drawn fixtures: the page's description of one control is given as the
// page would give it, and the "screenshot" is painted to show one way of drawing it.
describe('checkControls', () => {
  const PANEL = [0x0f, 0x0f, 0x1a];
  const INPUT = [0x1a, 0x1a, 0x2e];
  const TEXT = [0xf0, 0xf0, 0xf0];
  const ACCENT = [0x7c, 0x6a, 0xf7];
  const box = { x: 10, y: 10, width: 60, height: 20 };
  const inBox = (x, y, b = box) => x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
  // Two-pixel glyph stems, like 10 px text.
  const glyphs = (x, y) => y >= 15 && y < 25 && x >= 20 && x < 40 && x % 4 < 2;
  const rgba = (rgb, a = 1) => `rgba(${rgb.join(', ')}, ${a})`;
  const control = (layers, extra = {}) => ({
    name: 'select#model', box, whole: true, text: 'Claude', color: rgba(TEXT), border: 1, radius: 4,
    layers: [{ of: 'html', color: rgba(PANEL), image: false, opacity: 1 }, ...layers],
    ...extra,
  });
  const input = (color = INPUT) => ({ of: 'select', color: rgba(color), image: false, opacity: 1 });
  const fakeApp = (c) => ({ execute: async () => [c] });
  const paint = (fn) => picture(80, 40, PANEL, (x, y) => (inBox(x, y) ? fn(x, y) : null));

  // [what, control, painter, expected fault (a pattern) or null]
  const cases = [
    ['a dark box with its text', control([input()]), paint((x, y) => (glyphs(x, y) ? TEXT : INPUT)), null],
    ['a light native box', control([input()]), paint((x, y) => (glyphs(x, y) ? TEXT : [0xf4, 0xf4, 0xf4])), /0% of its box is the background #1a1a2e \(mostly #f4f4f4\)/],
    ['a box with a spin button in it', control([input()]),
      paint((x, y) => (x >= 56 && x < 68 && y >= 12 && y < 28 ? [0xf4, 0xf4, 0xf4] : glyphs(x, y) ? TEXT : INPUT)), /8 x 8 px patch at 56,12/],
    ['text drawn in the background colour', control([input()]), paint(() => INPUT), /no text drawn in #f0f0f0 on #1a1a2e/],
    ['an empty field shows no text and needs none', control([input()], { text: '' }), paint(() => INPUT), null],
    ['a transparent button shows what is under it', control([{ of: 'button', color: 'rgba(0, 0, 0, 0)', image: false, opacity: 1 }]),
      paint((x, y) => (glyphs(x, y) ? TEXT : PANEL)), null],
    ['a faded button: its colour over what is under it', control([{ of: 'button', color: rgba(ACCENT), image: false, opacity: 0.4 }]),
      paint((x, y) => (glyphs(x, y) ? [0xa0, 0xa0, 0xa0] : ACCENT.map((v, i) => Math.round(v * 0.4 + PANEL[i] * 0.6)))), null],
    ['a faded button drawn at full strength', control([{ of: 'button', color: rgba(ACCENT), image: false, opacity: 0.4 }]),
      paint((x, y) => (glyphs(x, y) ? TEXT : ACCENT)), /of its box is the background #3b3372/],
    ['a transparent button on a gradient: the pixels around it', control([
      { of: 'div#banner', color: 'rgba(0, 0, 0, 0)', image: true, opacity: 1 },
      { of: 'button', color: 'rgba(0, 0, 0, 0)', image: false, opacity: 1 },
    ]), picture(80, 40, [0x1e, 0x12, 0x40], (x, y) => (glyphs(x, y) ? TEXT : null)), null],
    ['text too near its background', control([input()], { color: rgba([0x20, 0x20, 0x36]) }),
      paint((x, y) => (glyphs(x, y) ? [0x20, 0x20, 0x36] : INPUT)), /too near its background/],
  ];
  for (const [what, c, shot, fault] of cases) {
    test(what, async () => {
      const { checked, faults } = await checkControls(fakeApp(c), shot);
      assert.equal(checked.length, 1);
      if (fault) {
        assert.equal(faults.length, 1, JSON.stringify(faults));
        assert.match(faults[0], fault);
      } else assert.deepEqual(faults, []);
    });
  }
});
