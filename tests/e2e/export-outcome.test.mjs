// The chat's export in the real program, saved into a Downloads folder on a tiny tmpfs: while
// there is room the file is written and the chat says so; on the full disk the chat says that the
// export failed and why, and never that it was exported. Mounting needs root; without it the
// suite is skipped.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { ENGINE, launch } from './harness/index.mjs';

const PROJECT = 'Disk';
const SCRIPT = { projects: [{ name: PROJECT, description: 'exports' }], histories: { [PROJECT]: [] } };

const downloads = mkdtempSync(path.join(tmpdir(), 'orquel-downloads-'));
let mounted = false;
let skip = false;
try {
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k,mode=0700', 'tmpfs', downloads], { stdio: 'pipe', timeout: 10000 });
  mounted = true;
} catch (err) {
  skip = `cannot mount a tmpfs as the Downloads folder (needs root): ${String(err.stderr || err.message).trim()}`;
}

function unmount() {
  if (mounted) {
    try {
      execFileSync('umount', [downloads], { stdio: 'pipe', timeout: 10000 });
    } catch {
      // Still busy: detach it now, the kernel lets go once nothing holds it.
      execFileSync('umount', ['-l', downloads], { stdio: 'pipe', timeout: 10000 });
    }
    mounted = false;
  }
  rmSync(downloads, { recursive: true, force: true });
}
// A runner's time-out ends the file without its finally blocks; the harness's own exit handler,
// registered first, has ended the program by then.
process.on('exit', () => {
  try {
    unmount();
  } catch {
    // nothing more can be done as the process ends
  }
});

// Fills the file system of `dir` to its last byte.
function fill(dir) {
  const fd = openSync(path.join(dir, 'filler'), 'w');
  const block = Buffer.alloc(4096, 1);
  try {
    for (;;) writeSync(fd, block);
  } catch (err) {
    if (err.code !== 'ENOSPC') throw err;
  } finally {
    closeSync(fd);
  }
}

const exports = () => readdirSync(downloads).filter((n) => n.startsWith(`tamber-${PROJECT}-`));

describe('export into a Downloads folder on a tiny tmpfs', { skip }, () => {
  test('saved while there is room; on the full disk the chat says it failed and why', async () => {
    let app = null;
    try {
      app = await launch({
        sidecar: ENGINE,
        // GLib takes the Downloads folder from the user's XDG folder settings.
        env: (dirs) => {
          writeFileSync(path.join(dirs.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
          return { ORQUEL_ENGINE_SCENARIO: `protocol ${JSON.stringify(SCRIPT)}\n` };
        },
      });
      await app.waitView('view-login');
      await app.executeAsync((done) => {
        Promise.all([import('./js/views/projects.js'), import('./js/app.js')]).then(([projects, shell]) => {
          projects.initProjects();
          shell.showView('projects');
          done(true);
        });
      });
      await app.waitFor(async () => (await app.evaluate('document.querySelectorAll(".project-card").length')) === 1, {
        what: 'the project card',
      });
      await app.click('.project-card');
      await app.waitView('view-chat');

      // Exports through the button and answers the line the chat adds about it.
      const exportOnce = async () => {
        const before = await app.evaluate('document.querySelectorAll("#chat-messages > .message").length');
        await app.click('#chat-export-btn');
        return app.waitFor(
          () =>
            app.execute((n) => {
              const added = [...document.querySelectorAll('#chat-messages > .message')].slice(n);
              const line = added.find((e) => e.textContent.includes('Export'));
              return line ? { className: line.className, text: line.textContent, added: added.length } : null;
            }, before),
          { what: 'the line about the export', timeout: 15000 },
        );
      };

      const saved = await exportOnce();
      const [name] = exports();
      assert.ok(name, 'the exported file');
      assert.deepEqual(saved, { className: 'message system', text: `─── Exported to ${name} ───`, added: 1 });
      const text = readFileSync(path.join(downloads, name), 'utf8');
      assert.match(text, new RegExp(`^Orquel — Tamber Chat Export\nProject: ${PROJECT}\nExported: \\S.*\n\n={60}\n\n`));
      assert.ok(text.endsWith(`\n--- ─── Project: ${PROJECT} ─── ---\n\n`), text);

      fill(downloads);
      const failed = await exportOnce();
      assert.equal(failed.className, 'message error');
      assert.match(failed.text, new RegExp(`^⚠ Export of tamber-${PROJECT}-\\d+\\.txt failed: .*No space left on device`));
      assert.equal(failed.added, 1, 'one line, and no "Exported to"');
      assert.deepEqual(exports(), [name], 'nothing of the failed export is left');
      // The conversation is as it was, the earlier line included.
      assert.equal(await app.evaluate('[...document.querySelectorAll("#chat-messages .message.system")].filter((e) => e.textContent.includes("Exported to")).length'), 1);
    } finally {
      try {
        if (app) {
          await app.stop();
          app.remove();
        }
      } finally {
        unmount();
      }
    }
  });
});
