// The update check and its banner in the real page, with the host's updater scripted.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { useHarness } from './harness/index.mjs';

const harness = useHarness();

const RECORD = { rid: 1, currentVersion: '0.2.0', version: '0.3.0', date: null, body: 'notes', rawJson: {} };

async function openPage(commands) {
  const h = await harness.open({ clock: true, commands: { 'plugin:keyring|get': null, ...commands } });
  await h.page.evaluate(() => import('/js/updater.js').then((m) => { window.updater = m; }));
  return h;
}

const check = (h) => h.page.evaluate(() => window.updater.checkForUpdates());
const banners = (h) => h.page.locator('#update-banner').count();
const bannerText = (h) => h.page.locator('.update-banner-text').textContent();

test('no update: no banner; an update: one banner right after the title bar', async () => {
  let answer = null;
  const h = await openPage({ 'plugin:updater|check': () => answer });
  await check(h);
  assert.equal(await banners(h), 0);

  answer = RECORD;
  await check(h);
  await check(h);
  assert.equal(await banners(h), 1);
  assert.equal(await bannerText(h), '✦ Orquel 0.3.0 is available');
  assert.equal(await h.page.evaluate(() => document.getElementById('titlebar').nextElementSibling.id), 'update-banner');
  assert.equal(await h.page.locator('#update-install-btn').textContent(), 'Install & restart');
  assert.equal(await h.page.locator('#update-dismiss-btn').textContent(), 'Later');
  await h.close();
});

test('a version text with markup is shown as text', async () => {
  const h = await openPage({
    'plugin:updater|check': { ...RECORD, version: '<img src=x onerror="window.pwned=1">' },
  });
  await check(h);
  assert.equal(await h.page.locator('#update-banner img').count(), 0);
  assert.match(await bannerText(h), /<img src=x/);
  assert.equal(await h.page.evaluate(() => window.pwned), undefined);
  await h.close();
});

test('a failed check shows nothing and leaves a debug line', async () => {
  const h = await openPage({ 'plugin:updater|check': () => { throw 'feed unreachable'; } });
  await check(h);
  assert.equal(await banners(h), 0);
  assert.ok(h.console.some((m) => m.text.includes('[updater] check skipped: feed unreachable')));
  await h.close();
});

test('"Later" fades the banner out, removes it after 300 ms, and a new check shows it again', async () => {
  const h = await openPage({ 'plugin:updater|check': RECORD });
  await check(h);
  await h.page.click('#update-dismiss-btn');
  assert.equal(await h.page.evaluate(() => document.getElementById('update-banner').style.opacity), '0');
  await h.clock.runFor(299);
  assert.equal(await banners(h), 1);
  await h.clock.runFor(1);
  assert.equal(await banners(h), 0);
  await check(h);
  assert.equal(await banners(h), 1);
  await h.close();
});

test('install: "Downloading…", then the relaunch', async () => {
  const h = await openPage({
    'plugin:updater|check': RECORD,
    'plugin:updater|download_and_install': null,
    'plugin:process|restart': null,
  });
  await check(h);
  await h.page.click('#update-install-btn');
  await h.host.waitForCall('plugin:process|restart');
  const install = h.host.callsTo('plugin:updater|download_and_install')[0];
  assert.equal(install.args.rid, 1);
  assert.equal(await h.page.locator('#update-install-btn').textContent(), 'Downloading…');
  assert.ok(await h.page.locator('#update-install-btn').isDisabled());
  await h.close();
});

test('install failure: the failure text, the button stays disabled, "Later" still works', async () => {
  const h = await openPage({
    'plugin:updater|check': RECORD,
    'plugin:updater|download_and_install': () => { throw 'the signature does not verify'; },
    'plugin:process|restart': null,
  });
  await check(h);
  await h.page.click('#update-install-btn');
  await h.page.waitForFunction(() => document.getElementById('update-install-btn').textContent.startsWith('Update failed'));
  assert.equal(await h.page.locator('#update-install-btn').textContent(), 'Update failed — try again later');
  assert.ok(await h.page.locator('#update-install-btn').isDisabled());
  assert.equal(h.host.callsTo('plugin:process|restart').length, 0);
  assert.ok(h.console.some((m) => m.type === 'error' && m.text.includes('[updater] install failed:')));
  await h.page.click('#update-dismiss-btn');
  await h.clock.runFor(300);
  assert.equal(await banners(h), 0);
  await h.close();
});

test('"Later" while downloading removes the banner and the install goes on', async () => {
  let finish;
  const h = await openPage({
    'plugin:updater|check': RECORD,
    'plugin:updater|download_and_install': () => new Promise((resolve) => { finish = resolve; }),
    'plugin:process|restart': null,
  });
  await check(h);
  await h.page.click('#update-install-btn');
  await h.host.waitForCall('plugin:updater|download_and_install');
  await h.page.click('#update-dismiss-btn');
  await h.clock.runFor(300);
  assert.equal(await banners(h), 0);
  finish(null);
  await h.host.waitForCall('plugin:process|restart');
  await h.close();
});

test('outside the host the check returns at once', async () => {
  const h = await harness.open({ host: false });
  await h.page.evaluate(() => import('/js/updater.js').then((m) => m.checkForUpdates()));
  assert.equal(await h.page.locator('#update-banner').count(), 0);
  await h.close();
});

test('with nothing after the title bar the banner becomes the first child of #app', async () => {
  const h = await openPage({ 'plugin:updater|check': RECORD });
  await h.page.evaluate(() => {
    const titlebar = document.getElementById('titlebar');
    while (titlebar.nextSibling) titlebar.nextSibling.remove();
  });
  await check(h);
  assert.deepEqual(await h.page.evaluate(() => {
    const app = document.getElementById('app');
    return [app.firstChild.id, ...[...app.children].map((e) => e.id)];
  }), ['update-banner', 'update-banner', 'titlebar']);
  await h.close();
});

test('a check that finishes during an install replaces the record and leaves the banner as it is', async () => {
  let answer = RECORD;
  const h = await openPage({
    'plugin:updater|check': () => answer,
    'plugin:updater|download_and_install': () => new Promise(() => {}),
  });
  await check(h);
  await h.page.click('#update-install-btn');
  await h.host.waitForCall('plugin:updater|download_and_install');
  answer = { ...RECORD, rid: 2, version: '0.4.0' };
  await check(h);
  assert.equal(await banners(h), 1);
  assert.equal(await bannerText(h), '✦ Orquel 0.3.0 is available');
  assert.equal(await h.page.locator('#update-install-btn').textContent(), 'Downloading…');
  assert.ok(await h.page.locator('#update-install-btn').isDisabled());
  // The next install is of the newer record.
  h.page.evaluate(() => window.updater.installUpdate()).catch(() => {}); // never settles
  await h.host.waitForCall('plugin:updater|download_and_install', { count: 2 });
  assert.deepEqual(h.host.callsTo('plugin:updater|download_and_install').map((c) => c.args.rid), [1, 2]);
  await h.close();
});
