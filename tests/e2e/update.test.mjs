// An update end to end: the real program checks a loopback HTTPS feed, shows the banner, and
// "Install & restart" downloads a signed release, replaces the program file (the executable, or the
// AppImage it runs from) and relaunches it. Without a key, nothing is offered.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { BUILD_DIR, PROGRAM, launch, startFeedServer } from './harness/index.mjs';

const RELEASE = path.join(BUILD_DIR, 'tests/e2e/apps/orquel_fake_release');

let dir, feed, port;
const run = (cmd, ...args) => execFileSync(cmd, args, { cwd: dir, stdio: 'pipe' });
const base64 = (file) => readFileSync(path.join(dir, file)).toString('base64');

before(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'orquel-update-e2e-'));
  run('openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=orquel-test-ca',
      '-keyout', 'ca.key', '-out', 'ca.pem');
  run('openssl', 'req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', 'srv.key', '-out', 'srv.csr');
  writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  run('openssl', 'x509', '-req', '-in', 'srv.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
      '-days', '2', '-extfile', 'ext.cnf', '-out', 'srv.pem');
  run('minisign', '-G', '-W', '-p', 'key.pub', '-s', 'key.sec');
  run('minisign', '-S', '-s', 'key.sec', '-m', RELEASE, '-x', 'release.minisig', '-t', 'orquel 0.3.0');

  writeFileSync(path.join(dir, 'routes.json'), '{}');
  feed = await startFeedServer({ cwd: dir, cert: 'srv.pem', key: 'srv.key' });
  ({ port } = feed);
  const { url } = feed;
  writeFileSync(path.join(dir, 'routes.json'), JSON.stringify({
    '/latest.json': {
      body: JSON.stringify({
        version: 'v0.3.0',
        notes: 'A newer Orquel',
        pub_date: '2026-12-15T12:00:00Z',
        platforms: { 'linux-x86_64': { url: url('/orquel-0.3.0'), signature: base64('release.minisig') } },
      }),
    },
    '/orquel-0.3.0': { file: RELEASE },
  }));
});

after(async () => {
  await feed?.stop();
  rmSync(dir, { recursive: true, force: true });
});

// The banner's install, started from the page once the check has shown it.
async function installFromBanner(app) {
  const text = await app.executeAsync((done) => {
    import('/js/updater.js')
      .then((m) => m.checkForUpdates())
      .then(() => done(document.querySelector('#update-banner .update-banner-text')?.textContent ?? null));
  });
  assert.equal(text, '✦ Orquel 0.3.0 is available');
  await app.execute(() => document.getElementById('update-install-btn').click());
}

// The program file is what the install replaces and what the relaunch starts. An AppImage's
// runtime exports APPIMAGE and APPDIR to everything it starts, so an Orquel started from another
// AppImage inherits a pair that describes that other program; only an executable inside APPDIR is
// the AppImage's own.
const programFiles = [
  { name: 'a plain executable', appimage: null, appdir: null, replaced: 'program' },
  { name: 'an inherited pair whose APPDIR does not hold the executable', appimage: 'Launcher-x86_64.AppImage',
    appdir: () => path.join(dir, 'launcher-mount'), replaced: 'program' },
  { name: 'a genuine AppImage (the executable inside APPDIR)', appimage: 'Orquel-x86_64.AppImage',
    appdir: (dirs) => dirs.root, replaced: 'appimage' },
];

for (const c of programFiles) {
  test(`${c.name}: installing replaces the program file and the relaunch starts it`, async () => {
    const mark = path.join(dir, `relaunched-${c.replaced}-${c.appimage ?? 'none'}`);
    const appimage = c.appimage && path.join(dir, c.appimage);
    if (appimage) {
      writeFileSync(appimage, 'another AppImage');
      chmodSync(appimage, 0o755);
    }
    mkdirSync(path.join(dir, 'launcher-mount'), { recursive: true });
    const app = await launch({
      env: (dirs) => ({
        ...(appimage ? { APPIMAGE: appimage, APPDIR: c.appdir(dirs) } : {}),
        ORQUEL_TEST_CA_FILE: path.join(dir, 'ca.pem'),
        ORQUEL_TEST_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/latest.json`,
        ORQUEL_TEST_UPDATE_PUBKEY: base64('key.pub'),
        ORQUEL_TEST_RELEASE_MARK: mark,
      }),
    });
    try {
      const program = path.join(app.dirs.bin, 'orquel');
      const target = c.replaced === 'appimage' ? appimage : program;
      await installFromBanner(app);
      await app.waitFor(() => existsSync(mark), { what: 'the relaunched release', timeout: 30000 });
      assert.equal(readFileSync(mark, 'utf8').split(' ')[0].trim(), '0.3.0');
      assert.deepEqual(readFileSync(target), readFileSync(RELEASE));
      assert.ok(statSync(target).mode & 0o100, 'the new program file keeps its run bit');
      if (target !== program) assert.deepEqual(readFileSync(program), readFileSync(PROGRAM), 'the inner executable is untouched');
      if (appimage && target !== appimage) assert.equal(readFileSync(appimage, 'utf8'), 'another AppImage', 'the other AppImage is untouched');
    } finally {
      await app.stop().catch(() => {});
      app.remove();
    }
  });
}

const cache = readFileSync(path.join(BUILD_DIR, 'CMakeCache.txt'), 'utf8');
const keyless = /^ORQUEL_UPDATE_PUBKEY:STRING=$/m.test(cache) ? false : 'this build has an update key';

test('without a key the check fails with its reason, asks no feed and shows no banner', { skip: keyless }, async () => {
  const log = path.join(dir, 'routes.json.log');
  const asked = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((l) => l.startsWith('/latest.json')).length : 0);
  const before = asked();
  const app = await launch({
    env: {
      ORQUEL_TEST_CA_FILE: path.join(dir, 'ca.pem'),
      ORQUEL_TEST_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/latest.json`,
    },
  });
  try {
    const reason = await app.evaluate('window.__HOST__.updater.check().then(() => "offered", (e) => String(e))');
    assert.equal(reason, 'updates are not configured: no public key');
    const banner = await app.executeAsync((done) => {
      import('/js/updater.js')
        .then((m) => m.checkForUpdates())
        .then(() => done(document.getElementById('update-banner') !== null));
    });
    assert.equal(banner, false);
    assert.equal(asked(), before);
  } finally {
    await app.stop().catch(() => {});
    app.remove();
  }
});
