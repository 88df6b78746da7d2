// The shell plugin's and the URL opener's link handlers (host/js/links/) in a real page: which
// clicks reach which command, and which are left to the web view.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import { fixtureDir, useHarness } from './harness/index.mjs';

const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>links</title></head>
<body>
  <a id="blank-https" href="https://example.com/page?q=1" target="_blank">blank https</a>
  <a id="blank-mailto" href="mailto:someone@example.com" target="_BLANK">blank mailto</a>
  <a id="blank-nested" href="https://example.com/nested" target="_blank"><span id="inner">nested</span></a>
  <a id="blank-empty" href="" target="_blank">blank empty</a>
  <a id="blank-ftp" href="ftp://example.com/file" target="_blank">blank ftp</a>
  <a id="plain-https" href="https://example.com/plain">plain https</a>
  <a id="plain-tel" href="tel:+4912345">plain tel</a>
  <script>
    // Runs after the host's listeners: records whether they handled the click, then keeps the
    // page where it is.
    window.__clicks = [];
    window.addEventListener('click', (e) => { window.__clicks.push(e.defaultPrevented); e.preventDefault(); });
  </script>
</body></html>`;

const SHELL = 'plugin:shell|open';
const OPENER = 'plugin:opener|open_url';

describe('link handlers', () => {
  const fixture = fixtureDir({ 'index.html': PAGE });
  const harness = useHarness(fixture);
  let h;

  before(async () => {
    h = await harness.open({ root: fixture.dir, commands: { [SHELL]: () => null, [OPENER]: () => null } });
  });

  // Clicks `selector`, then waits for a probe call behind any call the click made (calls arrive in
  // order), and answers the link commands it caused and whether a host handler marked it handled.
  async function click(selector, options = {}) {
    h.host.calls.length = 0;
    const clicksBefore = await h.page.evaluate(() => window.__clicks.length);
    await h.page.click(selector, options);
    await h.page.evaluate(() => window.__HOST_INTERNALS__.invoke('probe').catch(() => {}));
    await h.host.waitForCall('probe');
    const clicks = await h.page.evaluate(() => window.__clicks);
    return {
      calls: h.host.calls.filter((c) => c.cmd === SHELL || c.cmd === OPENER).map((c) => [c.cmd, c.args]),
      handled: clicks.length > clicksBefore ? clicks[clicks.length - 1] : null,
    };
  }

  const cases = [
    ['a "_blank" https link goes to the shell once; the opener finds it handled', '#blank-https', {},
      [[SHELL, { path: 'https://example.com/page?q=1' }]], true],
    ['a "_blank" mailto link goes to the shell', '#blank-mailto', {},
      [[SHELL, { path: 'mailto:someone@example.com' }]], true],
    ['a click inside a "_blank" link counts for the link', '#inner', {},
      [[SHELL, { path: 'https://example.com/nested' }]], true],
    ['Ctrl on a link without target goes to the opener', '#plain-https', { modifiers: ['Control'] },
      [[OPENER, { url: 'https://example.com/plain' }]], true],
    ['Shift on a tel link goes to the opener', '#plain-tel', { modifiers: ['Shift'] },
      [[OPENER, { url: 'tel:+4912345' }]], true],
    ['Ctrl with Alt does nothing', '#plain-https', { modifiers: ['Control', 'Alt'] }, [], false],
    ['Ctrl with Meta does nothing', '#plain-https', { modifiers: ['Control', 'Meta'] }, [], false],
    ['a plain click on a link without target is the web view\'s', '#plain-https', {}, [], false],
    ['a "_blank" link with an empty address does nothing', '#blank-empty', {}, [], false],
    ['a "_blank" ftp link is left to the web view', '#blank-ftp', {}, [], false],
  ];
  for (const [name, selector, options, calls, handled] of cases) {
    test(name, async () => {
      const got = await click(selector, options);
      assert.deepEqual(got.calls, calls);
      assert.equal(got.handled, handled);
    });
  }

  test('a secondary-button click reaches neither handler', async () => {
    const got = await click('#plain-https', { button: 'right', modifiers: ['Control'] });
    assert.deepEqual(got.calls, []);
    const blank = await click('#blank-https', { button: 'right' });
    assert.deepEqual(blank.calls, []);
  });

  test('a refused open is reported on the console and the page stays', async () => {
    h.host.handle(SHELL, () => {
      throw 'Refused to open';
    });
    const got = await click('#blank-https');
    assert.equal(got.calls.length, 1);
    const reported = () => h.console.some((m) => m.type === 'error' && m.text.includes('Refused to open'));
    for (let i = 0; i < 100 && !reported(); i++) await new Promise((r) => setTimeout(r, 20));
    assert.ok(reported(), JSON.stringify(h.console));
    assert.equal(new URL(h.page.url()).pathname, '/index.html');
    assert.deepEqual(h.errors, []);
  });
});
