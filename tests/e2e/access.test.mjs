// The capability in the real program: window commands from the page that it grants and refuses,
// and the file-system scope on the real application-data folder.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { useProgram } from './harness/index.mjs';

// Calls `key` from the page and answers {ok, value}.
function call(app, key, args = {}) {
  return app.executeAsync(
    (k, a, done) => {
      window.__HOST_INTERNALS__.invoke(k, a).then(
        (value) => done({ ok: true, value }),
        (value) => done({ ok: false, value }),
      );
    },
    key,
    args,
  );
}

describe('access from the page of the real program', () => {
  const app = useProgram();

  test('a granted window command runs; an ungranted one is refused with the ACL text', async () => {
    const granted = await call(app, 'plugin:window|is_maximized');
    assert.deepEqual(granted, { ok: true, value: false });

    const refused = await call(app, 'plugin:window|set_title', { title: 'changed' });
    assert.deepEqual(refused, { ok: false, value: 'Command plugin:window|set_title not allowed by ACL' });
    assert.equal(await app.title(), 'Orquel');
  });

  test('the page writes inside its data folder and nowhere else', async () => {
    const inside = path.join(app.dirs.data, 'Orquel', 'e2e', 'note.txt');
    const mkdir = await call(app, 'plugin:fs|mkdir', { path: path.dirname(inside), recursive: true });
    assert.equal(mkdir.ok, true, JSON.stringify(mkdir));
    const write = await call(app, 'plugin:fs|write', { path: inside, text: 'hello' });
    assert.equal(write.ok, true, JSON.stringify(write));
    assert.equal(readFileSync(inside, 'utf8'), 'hello');

    const outside = path.join(app.dirs.home, 'escaped.txt');
    for (const p of [outside, path.join(app.dirs.data, 'Orquel', '..', '..', 'escaped.txt')]) {
      const refused = await call(app, 'plugin:fs|write', { path: p, text: 'x' });
      assert.equal(refused.ok, false);
      assert.match(refused.value, /outside the file-system scope/);
    }
    assert.equal(existsSync(outside), false);
  });

  test('a "_blank" link in the page opens with the system handler, not in the web view', async () => {
    // GIO reads the user's handler choices when it first needs one, so a recording handler set
    // up now is the one it finds.
    const record = path.join(app.dirs.root, 'opened.txt');
    const script = path.join(app.dirs.root, 'record-open');
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
    chmodSync(script, 0o755);
    mkdirSync(path.join(app.dirs.data, 'applications'), { recursive: true });
    writeFileSync(
      path.join(app.dirs.data, 'applications', 'orquel-e2e-recorder.desktop'),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n`,
    );
    writeFileSync(
      path.join(app.dirs.config, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=orquel-e2e-recorder.desktop\n',
    );

    const before = await app.url();
    await app.execute(() => {
      const a = document.createElement('a');
      a.id = 'e2e-link';
      a.href = 'https://example.com/from-the-page';
      a.target = '_blank';
      a.textContent = 'external';
      Object.assign(a.style, { position: 'fixed', left: '300px', top: '300px', zIndex: 99999, background: '#fff' });
      document.body.append(a);
    });
    await app.click('#e2e-link');
    await app.waitFor(() => existsSync(record) && readFileSync(record, 'utf8').length > 0, { what: 'the handler to run' });
    assert.equal(readFileSync(record, 'utf8'), 'https://example.com/from-the-page\n');
    assert.equal(await app.url(), before);
  });
});
