// The session store when no Secret Service answers: reads find nothing, so the boot still moves a
// session record left in local storage by earlier versions out of it (keeping it for this run).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { PROGRAM, launch } from './harness/index.mjs';

test('with a keyring that refuses, the boot leaves no orquel_session in local storage', async (t) => {
  // The program on a session bus where nothing listens: the Secret Service cannot be reached.
  const dir = mkdtempSync(path.join(tmpdir(), 'orquel-keyring-e2e-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const wrapper = path.join(dir, 'orquel');
  writeFileSync(wrapper, `#!/bin/sh\nDBUS_SESSION_BUS_ADDRESS=unix:path=${dir}/no-bus exec "${PROGRAM}" "$@"\n`);
  chmodSync(wrapper, 0o755);
  const app = await launch({ program: wrapper });
  try {
    const record = JSON.stringify({ token: 'legacy-token', user: { email: 'a@example.com' } });
    await app.execute((text) => window.localStorage.setItem('orquel_session', text), record);
    assert.equal(await app.evaluate("window.__HOST__.keyring.get('orquel_session')"), null);
    await app.execute(() => window.location.reload());
    await app.waitFor(
      () => app.execute(() => document.readyState === 'complete' && window.localStorage.getItem('orquel_session') === null),
      { what: 'the legacy session record to leave local storage' },
    );
    const refused = await app.evaluate(
      "window.__HOST__.keyring.set('orquel_session', 'x').then(() => 'stored', (e) => String(e))",
    );
    assert.match(refused, /Secret Service unavailable/);
  } finally {
    await app.stop().catch(() => {});
    app.remove();
  }
});
