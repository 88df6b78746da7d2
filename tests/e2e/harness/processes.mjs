// The processes a test starts (program, driver, D-Bus session, Xvfb, engines, servers), so that
// none outlives the test: each is ended by its owner (stop() in an after hook), and whatever is
// still running when the test file's process ends (a failed test, a runner that timed the file
// out or was interrupted) is killed then, with everything it started.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// pid -> {group}: a group entry is a process group of its own (spawned detached).
const tracked = new Map();

export function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return false;
  }
}

function childrenOf(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
  } catch {
    return [];
  }
}

// Every process below `pid`, also those that left its process group (a sidecar in a group of its
// own is still the program's child).
export function descendants(pid) {
  return childrenOf(pid).flatMap((c) => [c, ...descendants(c)]);
}

function kill(pid, signal, group) {
  try {
    process.kill(group ? -pid : pid, signal);
  } catch {
    // already gone
  }
}

// Starts a process that ends with the test: detached (the default here) it leads a process group
// of its own, which stop ends as a whole. `keepsAlive: false` lets the test file's process end
// while it runs (the safety net below then kills it); use it for servers a test never waits on.
export function spawnTracked(command, args, { keepsAlive = true, ...options } = {}) {
  const child = spawn(command, args, { detached: true, ...options });
  track(child, { group: options.detached !== false });
  if (!keepsAlive) {
    child.unref();
    for (const stream of [child.stdin, child.stdout, child.stderr, ...(child.stdio?.slice(3) ?? [])]) stream?.unref?.();
  }
  return child;
}

export function track(child, { group = false } = {}) {
  if (child.pid === undefined) return child; // it did not start; its 'error' event says why
  tracked.set(child.pid, { group });
  // A group may outlive its leader; a single process is done with once it has ended.
  if (!group) child.once('exit', () => tracked.delete(child.pid));
  return child;
}

const ended = (child) => child.exitCode !== null || child.signalCode !== null;
const exited = (child, ms) => (ended(child) ? Promise.resolve(true) : Promise.race([
  new Promise((r) => child.once('exit', () => r(true))),
  sleep(ms).then(() => ended(child)),
]));

// Ends `child` (its group, when it leads one) and everything below it: SIGTERM, then after
// `grace` ms SIGKILL. Throws, naming `what`, only when even SIGKILL left it running.
export async function stopProcess(child, { what = `process ${child.pid}`, grace = 3000 } = {}) {
  const entry = tracked.get(child.pid);
  if (!entry) return;
  const below = descendants(child.pid);
  kill(child.pid, 'SIGTERM', entry.group);
  if (!(await exited(child, grace))) kill(child.pid, 'SIGKILL', entry.group);
  for (const pid of below) if (alive(pid)) kill(pid, 'SIGKILL', false);
  const gone = await exited(child, 5000);
  tracked.delete(child.pid);
  if (!gone) throw new Error(`${what} (pid ${child.pid}) still runs after SIGKILL`);
}

// Kills whatever is still tracked, at once; safe to call when the process is ending.
export function killAll() {
  for (const [pid, { group }] of tracked) {
    const below = descendants(pid);
    kill(pid, 'SIGKILL', group);
    for (const p of below) kill(p, 'SIGKILL', false);
  }
  tracked.clear();
}

// The safety net. The runner times a file out with SIGTERM and Ctrl+C sends SIGINT; the
// processes above are in groups of their own and would not hear either.
process.on('exit', killAll);
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
  process.on(signal, () => {
    killAll();
    process.exit(128 + number);
  });
}
