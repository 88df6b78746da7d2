// The capability in the real program: window commands from the page that it grants and refuses,
// and the file-system scope on the real application-data folder.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, closeSync, constants, existsSync, mkdirSync, openSync, readFileSync, writeFileSync } from 'node:fs';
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

// Points the program's https handler at a script that records each address it is given, one to
// a line, and answers the record's path. GIO reads the user's handler choices when it first needs
// one, so this must come before the program's first open; it may come again.
function recordOpened(app) {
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
  return record;
}

const recorded = (record) => (existsSync(record) ? readFileSync(record, 'utf8') : '');

// A link with `target="_blank"` to `href`, placed where a click reaches it.
function addBlankLink(app, id, href) {
  return app.execute(
    (linkId, address) => {
      const a = document.createElement('a');
      a.id = linkId;
      a.href = address;
      a.target = '_blank';
      a.textContent = 'external';
      Object.assign(a.style, { position: 'fixed', left: '300px', top: '300px', zIndex: 99999, background: '#fff' });
      document.body.append(a);
    },
    id,
    href,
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
    const record = recordOpened(app);
    const earlier = recorded(record);
    const before = await app.url();
    await addBlankLink(app, 'e2e-link', 'https://example.com/from-the-page');
    await app.click('#e2e-link');
    await app.waitFor(() => recorded(record).length > earlier.length, { what: 'the handler to run' });
    assert.equal(recorded(record).slice(earlier.length), 'https://example.com/from-the-page\n');
    assert.equal(await app.url(), before);
  });

  test('an address of 60,024 bytes opens from shell open and from a "_blank" link; a longer one than a handler takes is refused', async () => {
    const record = recordOpened(app);
    const earlier = recorded(record);
    const head = 'https://example.com/';
    const called = head + 'a'.repeat(60024 - head.length);
    const clicked = head + 'b'.repeat(60024 - head.length);
    assert.deepEqual(await call(app, 'plugin:shell|open', { path: called }), { ok: true, value: null });
    await addBlankLink(app, 'e2e-long-link', clicked);
    await app.click('#e2e-long-link');
    await app.waitFor(() => recorded(record).split('\n').length - earlier.split('\n').length === 2, { what: 'both addresses to reach the handler' });
    assert.deepEqual(recorded(record).slice(earlier.length).split('\n').filter(Boolean).sort(), [called, clicked]);

    const overLong = head + 'c'.repeat(131072 - head.length);
    assert.deepEqual(await call(app, 'plugin:shell|open', { path: overLong }), {
      ok: false,
      value: 'Refused to open an address of 131072 bytes: the longest a handler takes is 131071',
    });
    assert.equal(app.running(), true);
    assert.equal(await app.evaluate("window.__HOST__.core.invoke('sidecar_status')"), false);
  });
});

describe('files the page cannot hold the program with', () => {
  const app = useProgram();

  test('a FIFO in the data folder is refused at once, the calls after it are answered, and the program ends with its window', { timeout: 120000 }, async () => {
    const dir = path.join(app.dirs.data, 'Orquel', 'e2e');
    mkdirSync(dir, { recursive: true });
    const fifo = path.join(dir, 'fifo');
    execFileSync('mkfifo', [fifo]);
    // A call that still waited for the FIFO's other end (as one did before such files were
    // refused) gets one after a while, so the test fails instead of hanging.
    const release = setTimeout(() => {
      try {
        closeSync(openSync(fifo, constants.O_RDWR | constants.O_NONBLOCK));
      } catch {}
    }, 20000);
    try {
      for (const command of ['read_text_file_lines', 'read_text_file', 'read_file']) {
        assert.deepEqual(await call(app, `plugin:fs|${command}`, { path: fifo }), { ok: false, value: `cannot read ${fifo}: not a regular file` }, command);
      }
      assert.deepEqual(await call(app, 'plugin:fs|write', { path: fifo, text: 'x' }), { ok: false, value: `cannot write ${fifo}: not a regular file` });
      const note = path.join(dir, 'note.txt');
      assert.deepEqual(await call(app, 'plugin:fs|write', { path: note, text: 'after' }), { ok: true, value: null });
      assert.deepEqual(await call(app, 'plugin:fs|read_text_file', { path: note }), { ok: true, value: 'after' });
    } finally {
      clearTimeout(release);
    }
    // The close's answer may never come: the window goes away under it.
    await app.execute(() => {
      window.__HOST_INTERNALS__.invoke('plugin:window|close', { label: 'main' }).catch(() => {});
    }).catch(() => {});
    // The wrapper notes the exit code a moment after the program has ended.
    await app.waitFor(() => app.exitCode() !== null, { what: 'the program to end after its window closed, with its exit code noted' });
    assert.equal(app.exitCode(), 0);
  });
});
