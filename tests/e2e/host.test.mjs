// The real program under Xvfb: its window seen from outside, the page it serves, the start-up
// order, the page's command and event roads, and the start-up failures.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { BUILD_DIR, parseNormalHints, runProgram, useProgram } from './harness/index.mjs';

// A sidecar that records, when the start-up hook starts it, which "Orquel" windows exist and the
// environment it inherited from the program, then behaves as a silent engine.
const probeDir = mkdtempSync(path.join(tmpdir(), 'orquel-probe-'));
const probe = path.join(probeDir, 'probe-sidecar');
writeFileSync(
  probe,
  `#!/bin/sh
xdotool search --name '^Orquel$' > "$HOME/windows-at-sidecar-start" 2>/dev/null
cat /proc/$$/environ > "$HOME/sidecar-environ"
echo "$PPID" > "$HOME/sidecar-parent"
exec cat > /dev/null
`,
);
chmodSync(probe, 0o755);

const environ = (text) => text.split('\0').filter(Boolean).sort();

describe('the program', () => {
  const app = useProgram({ sidecar: probe }, async () => rmSync(probeDir, { recursive: true, force: true }));

  test('one window "Orquel", 1200 x 760, centred, without decorations, at least 960 x 620, no maximum', async () => {
    const win = await app.waitFor(() => app.window('Orquel'), { what: 'the window "Orquel"' });
    assert.equal(win.width, 1200);
    assert.equal(win.height, 760);
    assert.equal(win.x, (app.screen.width - 1200) / 2);
    assert.equal(win.y, (app.screen.height - 760) / 2);

    const hints = parseNormalHints(await app.xprop(win.id, 'WM_NORMAL_HINTS'));
    assert.equal(hints.minWidth, 960);
    assert.equal(hints.minHeight, 620);
    assert.equal(hints.maxWidth, undefined);
    assert.equal(hints.maxHeight, undefined);

    // Motif hints: flags bit 2 says the decorations field counts, and it is 0 (none).
    const motif = await app.xprop(win.id, '_MOTIF_WM_HINTS');
    const fields = motif.split('=')[1].split(',').map((s) => Number(s.trim()));
    assert.ok(fields[0] & 2, motif);
    assert.equal(fields[2], 0, motif);

    const title = await app.xprop(win.id, '_NET_WM_NAME');
    assert.match(title, /= "Orquel"$/m);
  });

  test('the page comes from the asset table with the global API object', async () => {
    assert.equal(await app.evaluate('document.title'), 'Orquel');
    assert.equal(await app.evaluate('typeof window.__HOST__'), 'object');
    assert.equal(await app.text('#titlebar .titlebar-title'), 'Orquel');
    const png = await app.screenshot();
    assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
    const url = new URL(await app.url());
    assert.ok(!['http:', 'https:', 'file:'].includes(url.protocol), `served by the host's own scheme, not ${url.href}`);
    assert.equal(url.pathname, '/index.html');
    // The module scripts of the page ran: the entry module is served as JavaScript.
    const type = await app.evaluate("fetch('js/app.js').then((r) => r.headers.get('content-type'))");
    assert.match(type, /^text\/javascript/);
    const css = await app.evaluate("fetch('styles/base.css').then((r) => r.headers.get('content-type'))");
    assert.match(css, /^text\/css/);
  });

  test('the start-up hook runs after the window exists and leaves the environment as it was', async () => {
    const home = app.dirs.home;
    await app.waitFor(() => existsSync(path.join(home, 'sidecar-environ')), { what: 'the sidecar to start' });
    const windows = readFileSync(path.join(home, 'windows-at-sidecar-start'), 'utf8').trim();
    assert.notEqual(windows, '', 'the window existed when the hook started the sidecar');

    // What the sidecar inherited is the program's environment after start-up; the program's
    // initial environment is in /proc.
    const pid = app.pid();
    assert.equal(Number(readFileSync(path.join(home, 'sidecar-parent'), 'utf8')), pid);
    const before_ = environ(readFileSync(`/proc/${pid}/environ`, 'utf8'));
    const after_ = environ(readFileSync(path.join(home, 'sidecar-environ'), 'utf8'));
    assert.deepEqual(after_, before_);
  });

  test('command round trip: answers, host errors and refusals reach the page unchanged', async () => {
    assert.equal(await app.evaluate("window.__HOST__.core.invoke('sidecar_status')"), true);
    const reject = (expr) => app.evaluate(`(${expr}).then(() => 'resolved', (e) => e)`);
    assert.match(await reject("window.__HOST__.core.invoke('no_such_command', {})"), /no_such_command/);
    assert.equal(
      await reject("window.__HOST__.core.invoke('plugin:window|set_title', {title: 'x'})"),
      'Command plugin:window|set_title not allowed by ACL',
    );
    // Argument errors name the command and the key.
    const argError = await reject("window.__HOST__.core.invoke('send_to_sidecar', {})");
    assert.match(argError, /send_to_sidecar/);
    assert.match(argError, /payload/);
    assert.equal(await app.evaluate("window.__HOST__.window.getCurrentWindow().isMaximized()"), false);
  });

  test('event round trip: plugin:event|emit reaches the page\'s own listener, in order', async () => {
    const got = await app.evaluate(`new Promise(async (resolve) => {
      const seen = [];
      const un = await window.__HOST__.event.listen('e2e-ping', (e) => {
        seen.push(e.payload);
        if (seen.length === 3) { un(); resolve(seen); }
      });
      for (const n of [1, 2, 3]) await window.__HOST__.event.emit('e2e-ping', { n });
    })`);
    assert.deepEqual(got, [{ n: 1 }, { n: 2 }, { n: 3 }]);
  });
});

describe('start-up failures', () => {
  const failing = path.join(BUILD_DIR, 'tests/e2e/apps/orquel_failing_app');
  const skip = existsSync(failing) ? false : `no ${failing} (a test build makes it)`;

  test('a plugin that fails to initialise ends the program with 101 before any window', { skip }, async () => {
    const r = await runProgram({ program: failing, env: { ORQUEL_FAIL: 'plugin' } });
    assert.equal(r.code, 101, r.stderr);
    assert.match(r.stderr, /^error while running Orquel: .*the refusing plugin does not start/m);
    assert.deepEqual(r.windows, []);
  });

  test('a context thread that cannot start, or a record that fails to build, ends the program with 101 before any window', { skip }, async () => {
    const cases = [
      ['thread', /^unable to create thread with 8MiB stack: .+ \(os error \d+\)$/m],
      ['context', /^the application context could not be built: the record failed on purpose\nfailed to create the generated context$/m],
    ];
    for (const [mode, text] of cases) {
      const r = await runProgram({ program: failing, env: { ORQUEL_FAIL: mode } });
      assert.equal(r.code, 101, `${mode}: ${r.stderr}`);
      assert.match(r.stderr, text, mode);
      assert.deepEqual(r.windows, [], mode);
    }
  });

  test('a failing start-up hook ends the program with 101 after "Failed to setup app: "', { skip }, async () => {
    const r = await runProgram({ program: failing, env: { ORQUEL_FAIL: 'setup' } });
    assert.equal(r.code, 101, r.stderr);
    assert.match(r.stderr, /^Failed to setup app: .*the start-up hook failed on purpose/m);
  });
});
