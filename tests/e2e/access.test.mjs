// The capability in the real program: window commands from the page that it grants and refuses,
// and the file-system scope on the real application-data folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { launch } from './harness/index.mjs';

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
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => {
    if (app) {
      await app.stop();
      app.remove();
    }
  });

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
});
