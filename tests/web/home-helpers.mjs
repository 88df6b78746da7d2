// Shared set-up of the home, settings and Mirl page tests: the real page with a scripted host
// whose send_to_sidecar is answered by a small in-test engine, an in-memory keyring and a
// scripted account service.
import { keyringDouble } from './harness/index.mjs';
import { EngineError, HANG, engineCommand, requestLog } from './scripted-engine.mjs';

export { EngineError, HANG };

export const USER = { id: 7, email: 'ada@example.com', firstName: 'Ada' };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// engine: {method: value | (params, request) => value}; HANG leaves the request unanswered, an
// EngineError answers with an error. Unlisted methods answer null. refuse: the host refuses
// every send as with no sidecar running (a function: refuse while it returns true).
// user: the account record that /api/auth/me answers and the page starts signed in with.
// beforeLoad: (page, context) before the page loads.
export async function openPage(harness, { engine = {}, refuse = false, clock = true, user = USER, beforeLoad } = {}) {
  const requests = [];
  let h = null;
  const sidecarEvent = (msg) => h.host.emit('sidecar-event', { jsonrpc: '2.0', ...msg });
  const answers = { ...engine };
  const refusing = () => (typeof refuse === 'function' ? refuse() : refuse);

  const commands = {
    send_to_sidecar: engineCommand({ answers, requests, refusing: refusing, emit: sidecarEvent }),
    ...keyringDouble().commands,
  };

  h = await harness.open({
    commands,
    clock,
    beforeLoad,
    api: (api) => api.on('POST', '/api/auth/login', { json: { token: 'tok' } }).on('GET', '/api/auth/me', { json: user }),
  });
  if (clock) await h.clock.runFor(1000); // the boot's pause before the sign-in view
  await h.page.waitForSelector('#view-login.active');

  const p = {
    ...h,
    ...requestLog(requests),
    answers,
    notify: (method, params = {}) => sidecarEvent({ method, params }),
    respond: (request, result = null) => sidecarEvent({ id: request.id, result }),
    respondError: (request, message) => sidecarEvent({ id: request.id, error: { message } }),
    // Lets queued host messages and promise callbacks in the page run.
    async settle() {
      await sleep(30);
      await h.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
      await sleep(10);
    },
    // Signs in as `u` without the sign-in form and enters home, as the boot does.
    async enterHome(u = user) {
      await h.page.evaluate(async (rec) => {
        const [{ setUser }, { initHome }, { showView }] = await Promise.all([
          import('/js/api.js'), import('/js/views/home.js'), import('/js/app.js'),
        ]);
        setUser(rec);
        initHome();
        showView('home');
      }, u);
    },
    // Enters Mirl as the page does, once it has asked for its history and that answer is in.
    async enterMirl() {
      const count = p.requestsTo('mirl.history').length;
      await h.page.evaluate(async () => {
        const [{ initMirl }, { showView }] = await Promise.all([import('/js/views/mirl.js'), import('/js/app.js')]);
        initMirl();
        showView('mirl');
      });
      await p.waitForRequest('mirl.history', count + 1);
      await p.settle();
    },
    // Signs in through the form.
    async signIn() {
      await h.page.fill('#login-email', user.email);
      await h.page.fill('#login-password', 'secret');
      await h.page.click('#login-btn');
      await h.page.waitForSelector('#view-home.active');
    },
    activeView: () => h.page.$eval('.view.active', (e) => e.id),
    count: (selector) => h.page.$$eval(selector, (els) => els.length),
    text: (selector) => h.page.$eval(selector, (e) => e.textContent),
    texts: (selector) => h.page.$$eval(selector, (els) => els.map((e) => e.textContent)),
    evaluate: (fn, arg) => h.page.evaluate(fn, arg),
  };
  return p;
}
