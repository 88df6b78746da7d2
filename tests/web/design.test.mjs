// The design tokens and the shared styles, in the real page.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

import { SRC_DIR, useHarness } from './harness/index.mjs';

const TOKENS = {
  '--bg': '#0a0a0f', '--bg-dark': '#0a0a0f', '--bg-titlebar': '#07070c', '--bg-panel': '#0f0f1a',
  '--bg-card': '#14141f', '--bg-input': '#1a1a2e', '--bg-hover': '#1e1e32', '--bg-active': '#252540',
  '--border': '#1e1e32', '--border-focus': '#7c6af7', '--accent': '#7c6af7', '--accent-hover': '#9585f9',
  '--accent-dim': '#3d3570', '--accent-muted': '#2a2450', '--text-primary': '#f0f0f0',
  '--text-secondary': '#8888aa', '--text-muted': '#444466', '--text-accent': '#7c6af7',
  '--success': '#4caf72', '--warning': '#f0a500', '--error': '#e05252', '--info': '#4a9edd',
  '--bg-success': '#0a1f12', '--bg-warning': '#1f140a', '--bg-error': '#1f0a0a', '--bg-info': '#0a121f',
  '--font-family': "'Segoe UI', system-ui, -apple-system, sans-serif",
  '--font-mono': "'Consolas', 'Courier New', monospace",
  '--font-title': '22px', '--font-heading': '13px', '--font-subhead': '11px', '--font-body': '10px',
  '--font-small': '9px', '--font-tiny': '8px', '--pad': '12px', '--pad-sm': '6px', '--pad-lg': '24px',
  '--pad-xl': '40px', '--titlebar-h': '36px', '--sidebar-w': '72px', '--tile-w': '300px', '--tile-h': '220px',
};

const harness = useHarness();

const open = (options = {}) => harness.open({ commands: { 'plugin:keyring|get': null }, ...options });

describe('tokens', () => {
  test('every token is declared once, on the root, with its value', async () => {
    const styles = path.join(SRC_DIR, 'styles');
    const declared = new Map();
    for (const name of readdirSync(styles).filter((n) => n.endsWith('.css'))) {
      const css = readFileSync(path.join(styles, name), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
      for (const m of css.matchAll(/(--[a-z0-9-]+)\s*:/g)) {
        declared.set(m[1], [...(declared.get(m[1]) || []), name]);
      }
    }
    for (const token of Object.keys(TOKENS)) assert.deepEqual(declared.get(token), ['base.css'], token);

    const h = await open();
    const values = await h.page.evaluate((names) => {
      const root = getComputedStyle(document.documentElement);
      return Object.fromEntries(names.map((n) => [n, root.getPropertyValue(n).trim()]));
    }, Object.keys(TOKENS));
    assert.deepEqual(values, TOKENS);
    await h.close();
  });
});

describe('sheets', () => {
  // Shared sheets first, so that a view's own rules win where they meet; Mirl's after the chat
  // sheet whose shared classes it builds on.
  const ORDER = ['base', 'layout', 'components', 'loading', 'login', 'home', 'projects', 'chat', 'mirl', 'settings'];

  test('the page links every sheet of the styles folder once, in cascade order', async () => {
    // But the sampled animations' sheet, which the page links last when the host paints in
    // software (sampled-animations.test.mjs).
    const onDisk = readdirSync(path.join(SRC_DIR, 'styles')).filter((n) => n.endsWith('.css') && n !== 'sampled-animations.css').sort();
    assert.deepEqual(onDisk, ORDER.map((n) => n + '.css').sort());

    const h = await open();
    const linked = await h.page.evaluate(() =>
      [...document.styleSheets].map((s) => [new URL(s.href).pathname, s.cssRules.length > 0]));
    assert.deepEqual(linked, ORDER.map((n) => [`/styles/${n}.css`, true]));
    await h.close();
  });
});

describe('shared rules', () => {
  test('hidden beats any display class', async () => {
    const h = await open();
    const displays = await h.page.evaluate(() => {
      const out = [];
      for (const cls of ['flex hidden', 'flex-col hidden', 'view active hidden', 'titlebar-btn hidden', 'login-btn hidden']) {
        const el = document.createElement('div');
        el.className = cls;
        document.getElementById('titlebar').append(el);
        out.push(getComputedStyle(el).display);
      }
      const badge = document.querySelector('#titlebar .titlebar-logo:not(img)');
      badge.style.display = 'flex'; // an inline display loses to it too
      badge.classList.add('hidden');
      out.push(getComputedStyle(badge).display);
      return out;
    });
    assert.deepEqual(displays, ['none', 'none', 'none', 'none', 'none', 'none']);
    await h.close();
  });

  for (const viewport of [{ width: 320, height: 200 }, { width: 960, height: 620 }, { width: 2560, height: 1440 }]) {
    test(`the page never scrolls at ${viewport.width} x ${viewport.height}`, async () => {
      const h = await open({ viewport });
      const results = await h.page.evaluate(async () => {
        const { showView } = await import('/js/app.js');
        // Content far larger than any window.
        const tall = document.createElement('div');
        tall.style.cssText = 'height: 5000px; width: 5000px; flex: none';
        document.getElementById('view-home').append(tall);
        document.body.append(tall.cloneNode()); // even outside the shell
        const out = [];
        for (const id of ['loading', 'login', 'home', 'projects', 'chat', 'mirl']) {
          showView(id);
          const s = document.scrollingElement;
          window.scrollTo(100, 100);
          out.push([id, s.scrollTop, s.scrollLeft, document.getElementById('app').getBoundingClientRect().height === innerHeight]);
          window.scrollTo(0, 0);
        }
        return out;
      });
      for (const [id, top, left, fills] of results) {
        assert.deepEqual([top, left, fills], [0, 0, true], id);
      }
      await h.close();
    });
  }

  test('title bar: 36 px, buttons 46 px and outside the drag region', async () => {
    const h = await open();
    const got = await h.page.evaluate(() => {
      const bar = document.getElementById('titlebar');
      const btns = [...document.querySelectorAll('.titlebar-btn')].map((b) => b.getBoundingClientRect());
      const region = (el) => getComputedStyle(el).getPropertyValue('-webkit-app-region') || getComputedStyle(el).webkitAppRegion;
      return {
        height: bar.getBoundingClientRect().height,
        buttons: btns.map((r) => [r.width, r.height]),
        rightEdge: btns[2].right === innerWidth,
        bar: region(bar),
        buttonGroup: region(document.querySelector('.titlebar-buttons')),
      };
    });
    assert.deepEqual(got, {
      height: 36,
      buttons: [[46, 36], [46, 36], [46, 36]],
      rightEdge: true,
      bar: 'drag',
      buttonGroup: 'no-drag',
    });
    await h.close();
  });

  test('page text cannot be selected, input text can; a focused input shows the accent border', async () => {
    const h = await open();
    await h.page.waitForFunction(() => document.querySelector('.view.active')?.id === 'view-login');
    await h.page.bringToFront();
    await h.page.focus('#login-email');
    await h.page.waitForTimeout(300); // past the border's transition
    const got = await h.page.evaluate(() => {
      const input = document.getElementById('login-email');
      const s = getComputedStyle(input);
      return [
        getComputedStyle(document.querySelector('.login-title')).userSelect,
        s.userSelect,
        document.activeElement === input,
        s.borderTopColor,
        s.outlineStyle,
      ];
    });
    assert.deepEqual(got, ['none', 'text', true, 'rgb(124, 106, 247)', 'none']);
    await h.close();
  });
});
