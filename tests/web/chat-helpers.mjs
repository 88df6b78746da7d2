// Shared set-up of the chat's page tests: the real page with a scripted host whose
// `send_to_sidecar` is answered by a small in-test engine, entered into the chat view.
import { EngineError, HANG, engineCommand, requestLog } from './scripted-engine.mjs';

export { EngineError, HANG };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// engine: {method: value | (params, request) => value}; a value of HANG leaves the request
// unanswered, an EngineError answers with an error. chat.history answers an empty history unless
// given. refuse: the host refuses every send as with no sidecar running.
export async function openChat(harness, { project = 'demo', engine = {}, clock = false, refuse = false } = {}) {
  const requests = [];
  const answers = { 'chat.history': { history: [] }, ...engine };
  let h = null;
  const sidecarEvent = (msg) => h.host.emit('sidecar-event', { jsonrpc: '2.0', ...msg });

  const commands = {
    send_to_sidecar: engineCommand({ answers, requests, refusing: () => refuse, emit: sidecarEvent }),
  };

  h = await harness.open({ commands, clock });
  // Without a stored session the boot ends on the sign-in view; enter the chat after that.
  if (clock) await h.clock.runFor(1000);
  await h.page.waitForSelector('#view-login.active');

  const chat = {
    ...h,
    ...requestLog(requests),
    notify: (method, params = {}) => sidecarEvent({ method, params }),
    respond: (request, result = null) => sidecarEvent({ id: request.id, result }),
    enter: (name) =>
      h.page.evaluate(async (n) => {
        const [{ initChat }, { showView }] = await Promise.all([import('/js/views/tamber.js'), import('/js/app.js')]);
        initChat(n);
        showView('chat');
      }, name),
    showView: (name) =>
      h.page.evaluate(async (n) => (await import('/js/app.js')).showView(n), name),
    // [className, textContent] of each child of the message list, in order.
    list: () =>
      h.page.$$eval('#chat-messages > *', (els) => els.map((e) => [e.className, e.textContent])),
    texts: (selector) => h.page.$$eval(selector, (els) => els.map((e) => e.textContent)),
    status: () =>
      h.page.$eval('#chat-status', (e) => ({ text: e.textContent, className: e.className })),
    stopShown: () => h.page.$eval('#chat-stop-btn', (e) => !e.classList.contains('hidden')),
    typing: () => h.page.$$eval('#typing-indicator', (els) => els.length),
    // Types text into the input and sends it with Ctrl+Enter.
    async sendText(text) {
      await h.page.fill('#chat-input', text);
      await h.page.press('#chat-input', 'Control+Enter');
    },
  };
  await chat.enter(project);
  await chat.waitForRequest('chat.history');
  return chat;
}

// Lets queued host messages and promise callbacks in the page run.
export async function settle(chat) {
  await sleep(30);
  await chat.page.evaluate(() => Promise.resolve());
}
