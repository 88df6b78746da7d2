// A restart through the process plugin in the real program: the new program runs in the same
// process, and nothing of the old one (its sidecar, its web engine's processes) stays behind as a
// child of the new one, running or ended and unreaped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';

import { ENGINE, launch } from './harness/index.mjs';

// Every child of process `parent`, from /proc: {pid, name, start, state, exe}. `start` (ticks since
// boot) tells a process from a later one that gets the same pid.
function children(parent) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(fields[1]) !== parent) continue;
    let exe = null;
    try {
      exe = readlinkSync(`/proc/${name}/exe`);
    } catch {
      // a zombie has no executable left
    }
    found.push({ pid: Number(name), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), start: fields[19], state: fields[0], exe });
  }
  return found;
}

const same = (a, b) => a.pid === b.pid && a.start === b.start;

test('a restart ends and reaps every child of the old program before the new one starts', async () => {
  const app = await launch({ sidecar: ENGINE });
  try {
    const pid = app.pid();
    const sidecarPath = path.join(app.dirs.bin, 'sidecar_bridge');
    const isSidecar = (c) => c.exe === sidecarPath;
    const isEngine = (c) => c.exe !== null && path.basename(c.exe).startsWith('WebKit');
    // The page is up, so the web engine's processes run beside the sidecar.
    const first = await app.waitFor(() => {
      const list = children(pid);
      return list.some(isSidecar) && list.some(isEngine) ? list : null;
    }, { what: "the first program's sidecar and web engine processes", timeout: 30000 });

    // The answer comes before the loop ends, but may be lost with the page.
    await app.evaluate('window.__HOST__.process.relaunch()').catch(() => {});

    // The new program starts its sidecar once its window exists.
    const now = await app.waitFor(() => {
      const list = children(pid);
      return list.some((c) => isSidecar(c) && !first.some((o) => same(o, c))) ? list : null;
    }, { what: "the restarted program's own sidecar", timeout: 60000 });
    assert.ok(app.running(), 'the restarted program runs in the process of the first');
    assert.ok(await app.waitFor(() => app.window(), { what: "the restarted program's window", timeout: 30000 }));

    const leftOver = now.filter((c) => first.some((o) => same(o, c)));
    assert.deepEqual(leftOver, [], 'children of the old program left with the new one');
    assert.deepEqual(now.filter((c) => c.state === 'Z'), [], 'ended children nobody reaped');
    assert.equal(now.filter(isSidecar).length, 1, 'one sidecar');
    assert.match(app.stderr(), /Found sidecar at: .*\n(.|\n)*Found sidecar at: /, 'the new program started its sidecar');
  } finally {
    await app.stop();
    app.remove();
  }
});
