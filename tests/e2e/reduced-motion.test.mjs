// GTK's animation switch reaches the page: with gtk-enable-animations=false in the user's GTK
// settings, WebKitGTK answers prefers-reduced-motion: reduce and the sign-in view runs no
// animation; without it the view animates as before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { launch } from './harness/index.mjs';

const STATE = `(async () => {
  await new Promise((r) => { const wait = () => document.querySelector('#view-login.active') ? r() : setTimeout(wait, 50); wait(); });
  return {
    reduce: matchMedia('(prefers-reduced-motion: reduce)').matches,
    running: document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName ?? a.transitionProperty).sort(),
  };
})()`;

for (const animations of [false, true]) {
  test(`gtk-enable-animations=${animations}`, async () => {
    const config = mkdtempSync(path.join(tmpdir(), 'orquel-gtk-'));
    mkdirSync(path.join(config, 'gtk-3.0'));
    writeFileSync(path.join(config, 'gtk-3.0/settings.ini'), `[Settings]\ngtk-enable-animations=${animations}\n`);
    const app = await launch({ env: { XDG_CONFIG_HOME: config } });
    try {
      const state = await app.evaluate(STATE);
      if (animations) {
        assert.equal(state.reduce, false);
        assert.deepEqual(state.running.filter((n) => n !== 'card-appear'), ['logo-glow', 'logo-glow', 'twinkle-a', 'twinkle-b']);
      } else {
        assert.deepEqual(state, { reduce: true, running: [] });
      }
    } finally {
      await app.stop();
      app.remove();
      rmSync(config, { recursive: true, force: true });
    }
  });
}
