// One chat turn, for Tamber and Mirl alike: the user's message goes out, the engine's reply comes
// back as notifications and is drawn into the view, and the turn ends with done or error. A view
// makes one turn with what differs in it (its elements and bubbles, how a reply shows while it
// streams, its send key, its tool rows, approvals) and enters and leaves it with the view.
//
// Notifications carry no view, so a turn listens only while its view is entered: a reply is
// drawn into the view that shows it and into no hidden one.
import { send, on, off } from '../bridge.js';
import { byId, escapeHtml } from '../shared.js';
import { createEntries } from './entries.js';
import { oncePerFrame } from './frames.js';
import { canRenderMarkdown, fillingIn, finishMarkdownIn, replyLinkHandler, showMarkdown, stopMarkdown, stopMarkdownIn } from './reply.js';

// How long one slice of a history replay may hold the page, so that a frame still fits beside it.
const REPLAY_SLICE_MS = 10;

const count = (value) => {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
};

// `look`, what the view decides (members marked * may be left out):
//   ids: { list, status, stop, input, send }    the view's elements
//   requests: { send, stop }                    the sidecar methods; sendParams(text) their params
//   sends(e)                                    the input's key-down sends the message
//   afterKey(input)*                            after every key-down in the input
//   resetInput(input)                           the emptied input's height after a send
//   command(text)*                              true when the view ran the text as its own command
//   userBubble(text), replyBubble()             new elements; replyBody(bubble)* where a reply's
//                                               text goes (the bubble itself when left out)
//   streamsMarkdown                             true: a streaming reply is shown rendered, false:
//                                               as plain text, rendered once complete
//   markedOptions*, plainBreaks                 Markdown options; without the parser the text is
//                                               shown with <br> line breaks (true) or as text
//   keepsRawText                                the reply's text also stands in the body's data-raw
//   messageText(params), replyRoles             a message's text, and the roles that carry a reply
//   systemLine(text)*                           a role "system" message becomes this line
//   messageClosesReply                          any message closes the open reply, whatever its role
//   errorLine(text), unknownError               an error's element, and its text without a message
//   engineStopped                               the error line of a turn whose engine ended
//   failedSend(err), failedSendStatus*          the error text of a failed send, and the status then
//   toolStatus*, toolUse(params)                the status while a tool runs; the row of a use
//   toolResult(params, list)                    the row of a result, or null when none is added
//   statusStyles                                the status takes the styles thinking and error
//   startStatus*, typingIndicator               shown from a send until the reply begins
//   disablesInput                               input and send button are disabled while it runs
//   stopEndsTurn                                the answered stop ends the turn in the view
//   followSlackPx*, onFollow(following)*        the list follows new content only while the user is
//                                               this near its bottom (always when left out)
//   showTokens(input, output)                   the token pill
//   linkSelector                                the links of replies
//   approve(params)*                            answers the engine's confirm notifications
export function createTurn(look) {
  const { ids } = look;
  const entries = createEntries();
  let attached = false;
  let running = false;
  let turnsBegun = 0;
  // The open reply: the bubble that receives streamed pieces, and its text so far.
  let open = null;
  let text = '';
  let following = true;
  let inputTokens = 0;
  let outputTokens = 0;

  const list = () => byId(ids.list);

  // ---- the list --------------------------------------------------------------------------------

  // Where the list last took itself to its bottom: a scroll event for that is no sign that the
  // user left the bottom, though content may have grown below it since.
  let ownScrollTop = -1;
  function toBottom(el) {
    el.scrollTop = el.scrollHeight;
    ownScrollTop = el.scrollTop;
  }

  function scrollToBottom() {
    if (following) toBottom(list());
  }

  // A message away from the viewport is skipped (see chat.css) and laid out again as it comes
  // near it, so its height may change at any frame: then the list keeps to its bottom while followed, and
  // otherwise keeps in place what the user reads below the message. A reply still being put in
  // grows at every slice; it takes the list to its bottom itself once it is all in (or, while
  // streaming, at each frame), since following it at every slice would repaint the whole list
  // at every slice.
  const heights = new WeakMap();
  const resized = new ResizeObserver((records) => {
    const el = list();
    const top = el.getBoundingClientRect().top;
    let shift = 0;
    let settled = false;
    for (const record of records) {
      const height = record.borderBoxSize[0].blockSize;
      const before = heights.get(record.target);
      heights.set(record.target, height);
      if (before !== undefined && record.target.getBoundingClientRect().top < top) shift += height - before;
      if (!fillingIn(record.target)) settled = true;
    }
    if (following) {
      if (settled) toBottom(el);
    } else if (shift !== 0) el.scrollTop += shift;
  });

  function append(el) {
    list().appendChild(el);
    resized.observe(el);
    scrollToBottom();
    return el;
  }

  function setStatus(statusText, style) {
    const el = byId(ids.status);
    el.textContent = statusText;
    if (look.statusStyles) el.className = style ? 'chat-status ' + style : 'chat-status';
  }

  function showTypingIndicator() {
    hideTypingIndicator();
    const el = document.createElement('div');
    el.className = 'typing-indicator';
    el.id = 'typing-indicator';
    el.innerHTML = '<span>◈</span><span class="typing-dots"><span></span><span></span><span></span></span>';
    append(el);
  }

  function hideTypingIndicator() {
    if (!look.typingIndicator) return;
    const el = list().querySelector('#typing-indicator');
    if (el) el.remove();
  }

  // ---- reply text ------------------------------------------------------------------------------

  // The one place where a reply's text is put into its bubble: rendered as Markdown once complete
  // (and while streaming where the view wants it), else as plain text. A long reply is rendered
  // in slices (reply.js); answers true when a streaming reply has work left for the next frame.
  // fresh: the text replaces what the bubble showed, even where it begins the same.
  function showReply(bubble, replyText, complete, fresh = false) {
    const body = look.replyBody ? look.replyBody(bubble) : bubble;
    if (look.keepsRawText) body.dataset.raw = replyText;
    const markdown = complete || look.streamsMarkdown;
    if (!markdown || !canRenderMarkdown()) {
      stopMarkdown(body);
      // Without the parser or the sanitiser the reply is shown as text, never as unsanitised HTML.
      if (markdown && look.plainBreaks) body.innerHTML = escapeHtml(replyText).replace(/\n/g, '<br>');
      else body.textContent = replyText;
      return false;
    }
    return showMarkdown(body, replyText, { markedOptions: look.markedOptions, complete, fresh, onShown: scrollToBottom });
  }

  // A complete reply's bubble, its text shown in it.
  function replyElement(replyText) {
    const bubble = look.replyBubble();
    showReply(bubble, replyText, true);
    return bubble;
  }

  function appendReply(replyText) {
    return append(replyElement(replyText));
  }

  // ---- history ---------------------------------------------------------------------------------

  // A long history shown in one go would hold the page for seconds. So it is shown a slice at
  // once and then one a frame, each slice as much as fits in the budget (at least one message),
  // newest first: the end of the conversation, which the list shows, comes first, and the older
  // messages go in above it, off screen, where they are not laid out until the user scrolls to
  // them. What this entry adds meanwhile stays below the history. The replay belongs to its
  // entry: leaving, entering again or clearing the list ends it.
  let replaying = null;

  const historyElement = (item) => (item.user ? look.userBubble(item.text) : replyElement(item.text));

  function stopReplay() {
    if (!replaying) return;
    replaying.slices.cancel();
    replaying = null;
  }

  function replaySlice(budgetMs) {
    const run = replaying;
    const el = list();
    const start = performance.now();
    const shown = [];
    do shown.push(historyElement(run.items[--run.left]));
    while (run.left > 0 && performance.now() - start < budgetMs);
    shown.reverse();
    // Messages put in above what the user reads would push it down: it stays where it was.
    const below = el.scrollHeight - el.scrollTop;
    const slice = document.createDocumentFragment();
    slice.append(...shown);
    el.insertBefore(slice, run.first);
    run.first = shown[0];
    for (const message of shown) resized.observe(message);
    if (following) toBottom(el);
    else el.scrollTop = el.scrollHeight - below;
    if (run.left > 0) run.slices.request();
    else stopReplay();
  }

  // items: [{ user, text }], oldest first.
  function replay(items) {
    stopReplay();
    if (items.length === 0) return;
    // Where the history goes: before whatever this entry adds once the replay has begun.
    const marker = document.createComment('history');
    list().appendChild(marker);
    replaying = { items, left: items.length, first: marker, slices: oncePerFrame(() => replaySlice(REPLAY_SLICE_MS)) };
    // The first slice at once: a short history is shown whole without waiting for a frame.
    replaySlice(REPLAY_SLICE_MS);
    marker.remove();
  }

  // The rest of the history, and the rest of every complete reply, at once: for whoever needs
  // all of it now (an export).
  function finishShowing() {
    if (replaying) replaySlice(Infinity);
    finishMarkdownIn(list());
  }

  // Showing the whole reply again for each piece would cost the square of its length, so it is
  // shown at most once a frame, and only its last block is parsed again. Whatever closes the
  // reply shows the rest first.
  const streamed = oncePerFrame(() => {
    if (!open) return;
    if (showReply(open, text, false)) streamed.request();
    scrollToBottom();
  });

  // The open reply is shown as complete: rendered where the view renders while it streams.
  function closeRendered() {
    streamed.cancel();
    showReply(open, text, true);
  }

  // The open reply is complete: shown rendered, and closed.
  function finishReply() {
    if (open) {
      if (look.streamsMarkdown) {
        closeRendered();
      } else {
        streamed.cancel();
        if (text !== '') showReply(open, text, true);
      }
    }
    open = null;
  }

  // The open reply is closed as it stands.
  function closeReply() {
    if (open && look.streamsMarkdown) closeRendered();
    else streamed.flush();
    open = null;
  }

  // The open reply's text is replaced: what waits for the frame is not shown first.
  function replaceReply(replyText) {
    streamed.cancel();
    showReply(open, replyText, true, true);
    open = null;
  }

  // ---- turns -----------------------------------------------------------------------------------

  function setRunning(value) {
    running = value;
    byId(ids.stop).classList.toggle('hidden', !value);
    if (!look.disablesInput) return;
    const input = byId(ids.input);
    input.disabled = value;
    byId(ids.send).disabled = value;
    if (!value) input.focus();
  }

  // The one place where a turn starts.
  function beginTurn() {
    turnsBegun += 1;
    closeReply();
    setRunning(true);
    if (look.startStatus) setStatus(look.startStatus, 'thinking');
    if (look.typingIndicator) showTypingIndicator();
  }

  // The one place where a turn ends. reply: 'finish' renders the open reply as complete, 'keep'
  // closes it as it stands, left out it stays open. status: the new status text, if any; line:
  // an error line to append, if any.
  function endTurn({ reply, status, style, line } = {}) {
    if (reply === 'finish') finishReply();
    else if (reply === 'keep') closeReply();
    setRunning(false);
    if (status !== undefined) setStatus(status, style);
    hideTypingIndicator();
    if (line !== undefined) append(look.errorLine(line));
    if (reply === 'finish') scrollToBottom();
  }

  async function submit() {
    const input = byId(ids.input);
    const message = input.value.trim();
    if (message === '' || running) return;
    const ranCommand = look.command ? look.command(message) : false;
    input.value = '';
    look.resetInput(input);
    if (ranCommand) return;

    append(look.userBubble(message));
    beginTurn();
    const answer = await entries.request(look.requests.send, look.sendParams(message));
    if (answer && !answer.ok) {
      endTurn({ status: look.failedSendStatus, style: 'error', line: look.failedSend(answer.error) });
    }
  }

  async function stop() {
    if (!look.stopEndsTurn) {
      // Only asks: the turn runs until the engine ends it.
      send(look.requests.stop, {}).catch(() => {});
      return;
    }
    const stopping = turnsBegun;
    const answer = await entries.request(look.requests.stop, {});
    // A failed stop leaves the turn running as it was; a stop answered once another turn has
    // begun does not end that one.
    if (answer && answer.ok && stopping === turnsBegun) endTurn({ status: 'Stopped', style: 'error' });
  }

  // ---- notifications ---------------------------------------------------------------------------

  function onStreamToken(params) {
    hideTypingIndicator();
    if (!open) {
      open = look.replyBubble();
      text = '';
      if (look.keepsRawText) (look.replyBody ? look.replyBody(open) : open).dataset.raw = '';
      append(open);
    }
    if (params.token !== undefined && params.token !== null) text += String(params.token);
    streamed.request();
  }

  function onMessage(params) {
    hideTypingIndicator();
    const messageText = look.messageText(params);
    if (open && look.messageClosesReply) {
      if (messageText !== '') replaceReply(messageText);
      else closeReply();
      scrollToBottom();
      return;
    }
    if (messageText !== '' && look.replyRoles.includes(params.role)) {
      if (open) {
        replaceReply(messageText);
        scrollToBottom();
      } else {
        streamed.flush();
        appendReply(messageText);
      }
      return;
    }
    streamed.flush();
    if (messageText !== '' && params.role === 'system' && look.systemLine) append(look.systemLine(messageText));
  }

  function onActivity(params) {
    const action = params.action == null ? '' : String(params.action);
    setStatus(action !== '' ? action : 'Working...', 'thinking');
  }

  function onToolUse(params) {
    if (look.toolStatus) setStatus(look.toolStatus, 'thinking');
    append(look.toolUse(params));
  }

  function onToolResult(params) {
    const row = look.toolResult(params, list());
    if (row) append(row);
  }

  function onDone() {
    endTurn({ reply: 'finish', status: 'Ready' });
  }

  function onError(params) {
    const message = params.message == null ? '' : String(params.message);
    endTurn({ reply: 'keep', status: 'Error', style: 'error', line: message !== '' ? message : look.unknownError });
  }

  // The engine ended (crashed or was killed): nothing more comes for a running turn, so it ends
  // here and the input is free again; a send now fails at once and says so.
  function onEngineExit() {
    if (!running) return;
    endTurn({ reply: 'keep', status: 'Error', style: 'error', line: look.engineStopped });
  }

  function onTokens(params) {
    inputTokens += count(params.input);
    outputTokens += count(params.output);
    look.showTokens(inputTokens, outputTokens);
  }

  const LISTENERS = [
    ['stream_token', onStreamToken],
    ['message', onMessage],
    ['tool_use', onToolUse],
    ['tool_result', onToolResult],
    ['done', onDone],
    ['error', onError],
    ['tokens', onTokens],
    ['activity', onActivity],
    ['sidecar_exited', onEngineExit],
  ];

  function attach() {
    if (attached) return;
    attached = true;
    for (const [method, handler] of LISTENERS) on(method, handler);
  }

  function detach() {
    if (!attached) return;
    attached = false;
    for (const [method, handler] of LISTENERS) off(method, handler);
  }

  // An action waiting for approval holds the engine's turn until it is answered, so approvals are
  // answered over whatever view is shown, from the first entry on.
  let approving = false;
  function listenForApprovals() {
    if (approving || !look.approve) return;
    approving = true;
    on('confirm', look.approve);
  }

  const onListClick = replyLinkHandler(look.linkSelector);

  // ---- entry -----------------------------------------------------------------------------------

  function resetTokens() {
    inputTokens = 0;
    outputTokens = 0;
    look.showTokens(0, 0);
  }

  // A new entry: an empty list, no turn, no open reply, no tokens; the turn listens from now on.
  function enter() {
    entries.next();
    stopReplay();
    resized.disconnect();
    running = false;
    streamed.cancel();
    open = null;
    text = '';
    following = true;

    const el = list();
    stopMarkdownIn(el);
    el.replaceChildren();
    resetTokens();
    setStatus('Ready');

    byId(ids.send).onclick = () => submit();
    byId(ids.stop).onclick = () => stop();
    const input = byId(ids.input);
    input.value = '';
    input.onkeydown = (e) => {
      if (look.sends(e)) {
        e.preventDefault();
        submit();
      }
      if (look.afterKey) look.afterKey(input);
    };
    // A link in a reply never replaces the page.
    el.onclick = onListClick;
    if (look.followSlackPx !== undefined) {
      el.onscroll = () => {
        if (following && el.scrollTop >= ownScrollTop) return;
        following = el.scrollHeight - el.scrollTop - el.clientHeight < look.followSlackPx;
        if (look.onFollow) look.onFollow(following);
      };
    }

    attach();
    listenForApprovals();
  }

  // The view is left: its turn hears nothing until the next entry. A turn still running goes on
  // in the engine, and the next entry shows the conversation as the engine then holds it.
  function leave() {
    entries.next();
    stopReplay();
    detach();
    stopMarkdownIn(list());
  }

  return {
    enter,
    leave,
    // Sends a request of this entry: null once the entry has ended (see entries.js).
    request: entries.request,
    // The present entry's number, for what the view itself waits on (see entries.js).
    entry: entries.current,
    submit,
    stop,
    list,
    append,
    appendReply,
    replay,
    finishShowing,
    // The list is emptied, and a replay still under way ends.
    clearList() {
      stopReplay();
      resized.disconnect();
      list().replaceChildren();
    },
    scrollToBottom,
    // The user asks to follow the list again (the scroll button).
    follow() {
      following = true;
      toBottom(list());
    },
    resetTokens,
  };
}
