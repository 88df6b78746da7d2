// The page shell in the real program under Xvfb: the loading and sign-in views drawn in the real
// window, the title bar's buttons on the real window, dragging the frameless window by its title
// bar, resizing it by its edges, and closing it. A window manager (openbox) runs on the test's display, as on a desktop.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';

import { ENGINE, launch } from './harness/index.mjs';
import { captureWindow, near } from './harness/pixels.mjs';

const haveWm = spawnSync('sh', ['-c', 'command -v openbox']).status === 0;
const noWm = haveWm ? false : 'openbox is not installed (scripts/setup.sh installs it)';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The page's rectangle of `selector`, in CSS pixels of the view.
const rect = (app, selector) =>
  app.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return {x: r.x, y: r.y, width: r.width, height: r.height}; })()`);


// The sidecar the program started: its child whose executable is bin/sidecar_bridge.
function sidecarPid(app) {
  const pid = app.pid();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
    for (const child of children) {
      try {
        if (readlinkSync(`/proc/${child}/exe`) === path.join(app.dirs.bin, 'sidecar_bridge')) return Number(child);
      } catch {
        // ended meanwhile
      }
    }
  }
  return null;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return false;
  }
};

describe('the page shell in the real window', () => {
  let app;
  let wm = null;
  let firstSeen;
  before(async () => {
    app = await launch({ sidecar: ENGINE });
    // As early as the driver lets us look, read in one step: the boot may move on between two.
    firstSeen = await app.execute(() => ({
      view: document.querySelector('.view.active')?.id ?? null,
      status: document.querySelector('#loading-status').textContent,
    }));
    if (haveWm) {
      wm = spawn('openbox', ['--sm-disable'], { env: { ...app.env, DISPLAY: app.display }, stdio: 'ignore', detached: true });
    }
  });
  after(async () => {
    if (wm) {
      try {
        process.kill(-wm.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    if (app) {
      await app.stop();
      app.remove();
    }
  });

  // The window as the X server shows it, kept as tests/artifacts/<name>.
  const capture = (name) => captureWindow(app, name);

  test('the loading view, then the sign-in view, are drawn in the window', async () => {
    // On a busy machine the boot may have reached sign-in before the driver's first look; while it
    // has not, the loading view shows one of the boot's steps.
    assert.ok(['view-loading', 'view-login'].includes(firstSeen.view), firstSeen.view);
    if (firstSeen.view === 'view-loading') {
      assert.ok(['Starting up...', 'Checking session...', 'Ready'].includes(firstSeen.status), firstSeen.status);
    }
    await app.waitFor(async () => (await app.activeView()) === 'view-login', { what: 'the sign-in view' });
    await sleep(800); // past the card's entrance
    const shot = await capture('sign-in.png');
    assert.deepEqual([shot.width, shot.height], [1200, 760]);
    const card = await rect(app, '.login-card');
    const logo = await rect(app, '.login-logo');
    const button = await rect(app, '#login-btn');
    const bar = await rect(app, '#titlebar');
    const at = (x, y) => shot.at(Math.round(x), Math.round(y));
    // Title bar background, the card's background, the accent of its logo plate and button.
    assert.ok(near(at(bar.width / 2, bar.height / 2), [0x07, 0x07, 0x0c], 14), `title bar ${at(bar.width / 2, bar.height / 2)}`);
    assert.ok(near(at(card.x + 12, card.y + card.height / 2), [0x14, 0x14, 0x1f], 14), `card ${at(card.x + 12, card.y + card.height / 2)}`);
    assert.ok(near(at(logo.x + 6, logo.y + logo.height / 2), [0x7c, 0x6a, 0xf7], 30), `logo ${at(logo.x + 6, logo.y + logo.height / 2)}`);
    assert.ok(near(at(button.x + 8, button.y + button.height / 2), [0x7c, 0x6a, 0xf7], 30), `button ${at(button.x + 8, button.y + button.height / 2)}`);
    assert.equal(await app.text('#login-version-label'), 'Alpha 2.0.2');

    // The loading view drawn in the same window (the router shows it again for a look).
    await app.evaluate("import('/js/app.js').then((m) => m.showView('loading'))");
    await sleep(300);
    const loading = await capture('loading.png');
    const plate = await rect(app, '.loading-logo');
    const px = loading.at(Math.round(plate.x + 8), Math.round(plate.y + plate.height / 2));
    assert.ok(px[2] > 150 && px[2] > px[1] + 40, `loading logo ${px}`);
    await app.evaluate("import('/js/app.js').then((m) => m.showView('login'))");
  });

  test('the maximise button maximises and restores the window', { skip: noWm }, async () => {
    const before_ = await app.waitFor(() => app.window(), { what: 'the window' });
    await app.click('#btn-maximize');
    const max = await app.waitFor(async () => {
      const w = await app.window();
      return w && w.width === app.screen.width && w.height === app.screen.height ? w : null;
    }, { what: 'a maximised window' });
    assert.deepEqual([max.x, max.y], [0, 0]);
    assert.equal(await app.text('#btn-maximize'), '\u25A7');
    assert.equal(await app.evaluate('window.__HOST__.window.getCurrentWindow().isMaximized()'), true);

    await app.click('#btn-maximize');
    const restored = await app.waitFor(async () => {
      const w = await app.window();
      return w && w.width === 1200 ? w : null;
    }, { what: 'the restored window' });
    assert.deepEqual([restored.x, restored.y, restored.height], [before_.x, before_.y, 760]);
    assert.equal(await app.text('#btn-maximize'), '\u25A1');
  });

  // Presses at a point of the page, drags by (dx, dy) in steps, and releases.
  async function drag(from, dx, dy) {
    const w = await app.window();
    const x = Math.round(w.x + from.x), y = Math.round(w.y + from.y);
    await app.xdotool('mousemove', String(x), String(y));
    await app.xdotool('mousedown', '1');
    // A first step past the drag threshold, then time for the window manager to take the move
    // over before the rest of the path, so a busy machine does not lose the early steps.
    await app.xdotool('mousemove', String(x + Math.sign(dx) * 8), String(y + Math.sign(dy) * 8));
    await sleep(400);
    for (let i = 1; i <= 10; i++) await app.xdotool('mousemove', String(x + (dx * i) / 10), String(y + (dy * i) / 10));
    await sleep(100);
    await app.xdotool('mouseup', '1');
    await sleep(300);
    return w;
  }

  test('dragging the title bar moves the window; a press on a button does not', { skip: noWm }, async () => {
    const title = await rect(app, '.titlebar-title');
    const bar = await rect(app, '#titlebar');
    // An empty stretch of the bar, and the title text inside it.
    for (const from of [{ x: bar.width / 2, y: bar.height / 2 }, { x: title.x + 5, y: title.y + title.height / 2 }]) {
      const start = await drag(from, 150, 80);
      const moved = await app.waitFor(async () => {
        const w = await app.window();
        return w && (w.x !== start.x || w.y !== start.y) ? w : null;
      }, { what: 'the window to move' });
      assert.ok(moved.x - start.x > 100 && moved.y - start.y > 50, `moved by ${moved.x - start.x}, ${moved.y - start.y}`);
    }

    // A press on a button, dragged off it: no move, and no click either (released elsewhere).
    const minimize = await rect(app, '#btn-minimize');
    const start = await drag({ x: minimize.x + minimize.width / 2, y: minimize.y + minimize.height / 2 }, -300, 120);
    await sleep(500);
    const after_ = await app.window();
    assert.deepEqual([after_.x, after_.y], [start.x, start.y]);
    assert.ok(after_.mapped !== false);
  });

  // The window's state as the program knows it, which decides what a double-click does. The
  // window manager announces the state after it has given the X window its new size, long after
  // on a busy machine; a double-click before that would maximise the window again.
  const maximized = () => app.evaluate('window.__HOST__.window.getCurrentWindow().isMaximized()');
  // A busy machine paints and answers slowly; these waits allow for it.
  const SLOW = 60000;

  test('a double-click on the title bar toggles maximise', { skip: noWm }, async () => {
    const bar = await rect(app, '#titlebar');
    const doubleClick = async () => {
      const w = await app.window();
      await app.xdotool('mousemove', String(Math.round(w.x + bar.width / 2)), String(Math.round(w.y + bar.height / 2)));
      await app.xdotool('click', '--repeat', '2', '--delay', '80', '1');
    };
    await doubleClick();
    await app.waitFor(async () => (await app.window())?.width === app.screen.width && (await maximized()),
      { what: 'a maximised window that the program knows is maximised', timeout: SLOW });
    await doubleClick();
    await app.waitFor(async () => (await app.window())?.width === 1200 && !(await maximized()),
      { what: 'the restored window, 1200 wide, that the program knows is not maximised', timeout: SLOW });
  });

  // Presses at `from` (screen pixels), moves to `to` and holds the button there until `done(window)`
  // holds: the window manager takes the resize over a moment after the press, and only the
  // motions after that count. Then releases.
  async function pressAndDrag(from, to, done, what) {
    await app.xdotool('mousemove', String(from[0]), String(from[1]));
    await app.xdotool('mousedown', '1');
    try {
      for (let i = 1; i <= 5; i++) {
        await app.xdotool('mousemove', String(Math.round(from[0] + ((to[0] - from[0]) * i) / 5)),
          String(Math.round(from[1] + ((to[1] - from[1]) * i) / 5)));
      }
      await app.waitFor(async () => {
        // A step aside and back, so that a resize that began late sees the pointer at `to`.
        await app.xdotool('mousemove', String(to[0] + 1), String(to[1] + 1));
        await app.xdotool('mousemove', String(to[0]), String(to[1]));
        return done(await app.window());
      }, { what, timeout: SLOW, interval: 100 });
    } finally {
      await app.xdotool('mouseup', '1');
    }
  }

  test('the edges and corners resize the window, never below 960 x 620, and not while maximised', { skip: noWm }, async () => {
    // Presses on the bands must not reach the page; the ones while maximised must.
    await app.evaluate(`(() => { window.__edgePresses = [];
      addEventListener('mousedown', (e) => window.__edgePresses.push([e.clientX, e.clientY]), true); })()`);
    // A test before may have left the window maximised, where it cannot be moved.
    if (await maximized()) {
      await app.click('#btn-maximize');
      await app.waitFor(async () => !(await maximized()), { what: 'the window restored before the resizing', timeout: SLOW });
    }
    const start = await app.window();
    await app.xdotool('windowmove', String(start.id), '400', '200');
    await app.waitFor(async () => {
      const w = await app.window();
      return w && w.x === 400 && w.y === 200;
    }, { what: 'the window at 400, 200', timeout: SLOW });

    const cases = [
      { name: 'the right edge', at: (w) => [w.x + w.width - 2, w.y + w.height / 2], by: [120, 0], size: [120, 0], move: [0, 0] },
      { name: 'the bottom edge', at: (w) => [w.x + w.width / 2, w.y + w.height - 2], by: [0, 90], size: [0, 90], move: [0, 0] },
      { name: 'the left edge', at: (w) => [w.x + 1, w.y + w.height / 2], by: [-70, 0], size: [70, 0], move: [-70, 0] },
      { name: 'the top-left corner', at: (w) => [w.x + 1, w.y + 1], by: [-40, -30], size: [40, 30], move: [-40, -30] },
      { name: 'the top edge, above the title bar', at: (w) => [w.x + w.width / 2, w.y + 1], by: [0, 50], size: [0, -50], move: [0, 50] },
      { name: 'the bottom-right corner', at: (w) => [w.x + w.width - 2, w.y + w.height - 2], by: [-40, -20], size: [-40, -20], move: [0, 0] },
    ];
    for (const c of cases) {
      const w = await app.window();
      const from = c.at(w).map(Math.round);
      const want = { x: w.x + c.move[0], y: w.y + c.move[1], width: w.width + c.size[0], height: w.height + c.size[1] };
      const is = (now) => now && now.x === want.x && now.y === want.y && now.width === want.width && now.height === want.height;
      await pressAndDrag(from, [from[0] + c.by[0], from[1] + c.by[1]], is, `${c.name} to resize the window to ${JSON.stringify(want)}`);
      assert.ok(is(await app.window()), `${c.name}: ${JSON.stringify(await app.window())} after the release`);
    }

    // Far inwards: the window stops at its minimum size.
    const w = await app.window();
    const corner = [w.x + w.width - 2, w.y + w.height - 2];
    await pressAndDrag(corner, [corner[0] - 700, corner[1] - 500], (now) => now && now.width === 960 && now.height === 620,
      'the bottom-right corner to shrink the window to 960 x 620');
    assert.deepEqual(await app.evaluate('window.__edgePresses'), [], 'a press on a band reached the page');

    // Maximised, the page reaches the screen's edge, and a press there is the page's.
    await app.click('#btn-maximize');
    await app.waitFor(async () => (await app.window())?.width === app.screen.width && (await maximized()),
      { what: 'a maximised window that the program knows is maximised', timeout: SLOW });
    await app.evaluate('window.__edgePresses.length = 0'); // the button's click was one
    const edge = [app.screen.width - 2, Math.round(app.screen.height / 2)];
    await app.xdotool('mousemove', String(edge[0]), String(edge[1]));
    await app.xdotool('mousedown', '1');
    await app.xdotool('mousemove', String(edge[0] - 200), String(edge[1]));
    await app.xdotool('mouseup', '1');
    const presses = await app.waitFor(async () => {
      const seen = await app.evaluate('window.__edgePresses');
      return seen.length > 0 ? seen : null;
    }, { what: "the page to get the press at the maximised window's right edge", timeout: SLOW });
    assert.deepEqual(presses, [[app.screen.width - 2, Math.round(app.screen.height / 2)]]);
    const max = await app.window();
    assert.deepEqual([max.x, max.y, max.width, max.height], [0, 0, app.screen.width, app.screen.height]);
    assert.equal(await maximized(), true);

    await app.click('#btn-maximize');
    await app.waitFor(async () => (await app.window())?.width === 960 && !(await maximized()),
      { what: 'the restored window, 960 wide', timeout: SLOW });
  });

  test('the close button stops the sidecar and closes the window', async () => {
    const sidecar = sidecarPid(app);
    assert.ok(sidecar, 'the demonstration engine runs beside the program');
    assert.equal(await app.evaluate("window.__HOST__.core.invoke('sidecar_status')"), true);
    // The click's answer may never come: the window goes away under it.
    await app.click('#btn-close').catch(() => {});
    await app.waitFor(() => !alive(sidecar), { what: 'the sidecar to end' });
    await app.waitFor(async () => (await app.window()) === null, { what: 'the window to close' });
    await app.waitFor(() => !app.running(), { what: 'the program to end' });
    assert.ok(!existsSync(`/proc/${sidecar}`) || !alive(sidecar));
  });
});
