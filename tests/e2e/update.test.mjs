// An update end to end: the real program checks a loopback HTTPS feed, shows the banner, and
// "Install & restart" downloads a signed release, replaces the program file and relaunches it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { once } from 'node:events';

import { BUILD_DIR, launch } from './harness/index.mjs';

const REPO = path.resolve(import.meta.dirname, '../..');
const FEED_SERVER = path.join(REPO, 'tests/cpp/updater/feed_server.mjs');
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
  feed = spawn('node', [FEED_SERVER, 'srv.pem', 'srv.key', 'routes.json'], { cwd: dir, stdio: ['ignore', 'pipe', 'inherit'] });
  const [chunk] = await once(feed.stdout, 'data');
  port = Number(String(chunk).trim());
  const url = (p) => `https://127.0.0.1:${port}${p}`;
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

after(() => {
  feed?.kill();
  rmSync(dir, { recursive: true, force: true });
});

test('the banner offers 0.3.0; installing replaces the program and the relaunch starts the new file', async () => {
  const mark = path.join(dir, 'relaunched');
  const app = await launch({
    env: {
      ORQUEL_TEST_CA_FILE: path.join(dir, 'ca.pem'),
      ORQUEL_TEST_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/latest.json`,
      ORQUEL_TEST_UPDATE_PUBKEY: base64('key.pub'),
      ORQUEL_TEST_RELEASE_MARK: mark,
    },
  });
  try {
    const text = await app.executeAsync((done) => {
      import('/js/updater.js')
        .then((m) => m.checkForUpdates())
        .then(() => done(document.querySelector('#update-banner .update-banner-text')?.textContent ?? null));
    });
    assert.equal(text, '✦ Orquel 0.3.0 is available');

    const program = path.join(app.dirs.bin, 'orquel');
    await app.execute(() => document.getElementById('update-install-btn').click());
    await app.waitFor(() => existsSync(mark), { what: 'the relaunched release', timeout: 30000 });
    assert.equal(readFileSync(mark, 'utf8').split(' ')[0].trim(), '0.3.0');
    assert.deepEqual(readFileSync(program), readFileSync(RELEASE));
    assert.ok(statSync(program).mode & 0o100, 'the new program file keeps its run bit');
  } finally {
    await app.stop().catch(() => {});
    app.remove();
  }
});
