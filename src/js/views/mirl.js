// Mirl: one assistant conversation for documents, research and operations. The conversation
// lives in the engine; the view asks for it again at every entry.
import { send, on, off } from '../bridge.js';
import { enterView, registerView } from '../router.js';
import { sanitisedMarkdown, replyLinkHandler } from '../components/reply.js';
import { oncePerFrame } from '../components/frames.js';

const MIRL_COLOUR = '#4a9edd';
const INPUT_MAX_HEIGHT_PX = 200;
const ARGS_PREVIEW_UNITS = 80;

let _totalTokens = 0;
let _streaming = false;
let _streamBubble = null;
// The open bubble's text so far; its data-raw and content follow at most once a frame.
let _streamText = '';
// Counts entries, so that an answer meant for an earlier entry changes nothing in a later one.
let _entry = 0;

const $ = (id) => document.getElementById(id);

function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function _renderMarkdown(content, text) {
  const html = sanitisedMarkdown(text);
  // Without the parser or the sanitiser the reply is shown as escaped text.
  content.innerHTML = html ?? escapeHtml(text).replace(/\n/g, '<br>');
}

function scrollToBottom() {
  const list = $('mirl-messages');
  list.scrollTop = list.scrollHeight;
}

function append(node) {
  $('mirl-messages').appendChild(node);
  scrollToBottom();
  return node;
}

function showWelcome() {
  const block = document.createElement('div');
  block.className = 'chat-welcome';
  block.innerHTML =
    `<div class="chat-welcome-icon" style="color: ${MIRL_COLOUR}">\u25CE</div>` +
    '<div class="chat-welcome-title">Mirl</div>' +
    '<div class="chat-welcome-sub">Documents, research &amp; operations</div>' +
    '<div class="chat-welcome-hints">' +
    '<div class="hint-item">Drop a file path to summarise a document</div>' +
    '<div class="hint-item">Ask me to research any topic on the web</div>' +
    '<div class="hint-item">Request a drafted report, SOP, or proposal</div>' +
    '</div>';
  $('mirl-messages').appendChild(block);
}

function removeWelcome() {
  const block = $('mirl-messages').querySelector('.chat-welcome');
  if (block) block.remove();
}

function appendUserBubble(text) {
  const bubble = document.createElement('div');
  bubble.className = 'chat-bubble user';
  bubble.innerHTML = '<div class="bubble-content">' + escapeHtml(text) + '</div>';
  return append(bubble);
}

function appendAssistantBubble(text) {
  const bubble = document.createElement('div');
  bubble.className = 'chat-bubble assistant';
  const icon = document.createElement('div');
  icon.className = 'bubble-icon';
  icon.style.background = 'rgba(74,158,221,0.15)';
  icon.style.color = MIRL_COLOUR;
  icon.textContent = '\u25CE';
  const content = document.createElement('div');
  content.className = 'bubble-content';
  content.dataset.raw = text;
  if (text !== '') _renderMarkdown(content, text);
  bubble.append(icon, content);
  return append(bubble);
}

function appendErrorBubble(text) {
  const bubble = document.createElement('div');
  bubble.className = 'chat-bubble error';
  bubble.innerHTML = '<div class="bubble-content">' + escapeHtml(text) + '</div>';
  return append(bubble);
}

function setRaw(bubble, text) {
  const content = bubble.querySelector('.bubble-content');
  content.dataset.raw = text;
  _renderMarkdown(content, text);
}

function setStatus(text) {
  $('mirl-status').textContent = text;
}

function showTokens() {
  $('mirl-tokens').textContent = _totalTokens.toLocaleString() + ' tokens';
}

function _setRunning(running) {
  _streaming = running;
  const input = $('mirl-input');
  input.disabled = running;
  $('mirl-send-btn').disabled = running;
  $('mirl-stop-btn').classList.toggle('hidden', !running);
  if (!running) input.focus();
}

function _autoResize() {
  const input = $('mirl-input');
  input.style.height = 'auto';
  input.style.height = Math.min(input.scrollHeight, INPUT_MAX_HEIGHT_PX) + 'px';
}

function blockText(blocks, onlyText) {
  return blocks
    .filter((b) => b !== null && typeof b === 'object' && (!onlyText || b.type === 'text'))
    .map((b) => (typeof b.text === 'string' ? b.text : ''))
    .join('');
}

function replay(history) {
  for (const entry of history) {
    if (entry === null || typeof entry !== 'object') continue;
    const { role, content } = entry;
    if (role === 'user') {
      const text = typeof content === 'string' ? content : Array.isArray(content) ? blockText(content, false) : '';
      if (text !== '') appendUserBubble(text);
    } else if (role === 'assistant') {
      const text = typeof content === 'string' ? content : Array.isArray(content) ? blockText(content, true) : '';
      if (text !== '') appendAssistantBubble(text);
    }
  }
  scrollToBottom();
}

async function loadHistory(entry) {
  let answer;
  try {
    answer = await send('mirl.history', {});
  } catch {
    return;
  }
  if (entry !== _entry) return;
  const history = answer && Array.isArray(answer.history) ? answer.history : [];
  if (history.length === 0) return;
  $('mirl-messages').replaceChildren();
  replay(history);
}

async function _sendMessage() {
  const input = $('mirl-input');
  const text = input.value.trim();
  if (text === '' || _streaming) return;
  input.value = '';
  _autoResize();
  removeWelcome();
  appendUserBubble(text);
  _setRunning(true);
  const entry = _entry;
  try {
    await send('mirl.send', { message: text });
  } catch (err) {
    if (entry !== _entry) return;
    const reason = err && typeof err === 'object' && err.message ? err.message : err;
    appendErrorBubble('Could not reach Mirl: ' + reason);
    _setRunning(false);
  }
}

function stop() {
  send('mirl.stop', {}).catch(() => {});
}

async function clear() {
  const entry = _entry;
  try {
    await send('mirl.clear', {});
  } catch {
    // cleared in the view all the same
  }
  if (entry !== _entry) return;
  $('mirl-messages').replaceChildren();
  _totalTokens = 0;
  showTokens();
  showWelcome();
}

// ---- notifications ----------------------------------------------------------------------------

// Rendering the whole reply again for each piece would cost the square of its length, so it is
// rendered at most once a frame. Whatever closes the bubble renders the rest first.
const streamed = oncePerFrame(() => {
  if (!_streamBubble) return;
  setRaw(_streamBubble, _streamText);
  scrollToBottom();
});

function onStreamToken(params) {
  if (!_streamBubble) {
    _streamBubble = appendAssistantBubble('');
    _streamText = '';
  }
  _streamText += params.token == null ? '' : String(params.token);
  streamed.request();
}

function onMessage(params) {
  const text = typeof params.text === 'string' ? params.text : '';
  // A message with text replaces the streamed text, so what waits for the frame is not rendered.
  if (_streamBubble && text !== '') streamed.cancel();
  else streamed.flush();
  if (_streamBubble) {
    if (text !== '') setRaw(_streamBubble, text);
    _streamBubble = null;
  } else if (params.role === 'assistant' && text !== '') {
    appendAssistantBubble(text);
  }
  scrollToBottom();
}

function onToolUse(params) {
  const row = document.createElement('div');
  row.className = 'tool-row running';
  const name = params.tool == null ? '' : String(params.tool);
  let args = '';
  if (params.args !== undefined) {
    args = (JSON.stringify(params.args) ?? '').slice(0, ARGS_PREVIEW_UNITS);
  }
  row.innerHTML =
    '<span class="tool-row-icon">\u25C6</span>' +
    '<span class="tool-row-name">' + escapeHtml(name) + '</span>' +
    '<span class="tool-row-args">' + escapeHtml(args) + '</span>';
  append(row);
}

function onToolResult() {
  const running = $('mirl-messages').querySelectorAll('.tool-row.running');
  if (running.length === 0) return;
  const row = running[running.length - 1];
  row.classList.remove('running');
  row.classList.add('done');
}

function onActivity(params) {
  const action = params.action == null ? '' : String(params.action);
  setStatus(action !== '' ? action : 'Working...');
}

function onDone() {
  streamed.flush();
  _streamBubble = null;
  _setRunning(false);
  setStatus('Ready');
}

function onError(params) {
  streamed.flush();
  const message = params.message == null ? '' : String(params.message);
  appendErrorBubble(message !== '' ? message : 'An error occurred.');
  _streamBubble = null;
  _setRunning(false);
  setStatus('Error');
}

function count(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function onTokens(params) {
  _totalTokens += count(params.input) + count(params.output);
  showTokens();
}

const LISTENERS = [
  ['stream_token', onStreamToken],
  ['message', onMessage],
  ['tool_use', onToolUse],
  ['tool_result', onToolResult],
  ['activity', onActivity],
  ['done', onDone],
  ['error', onError],
  ['tokens', onTokens],
];

// A link in a reply never replaces the page.
const onListClick = replyLinkHandler('.chat-bubble.assistant a');

export function initMirl() {
  _entry += 1;
  _totalTokens = 0;
  _streaming = false;
  streamed.cancel();
  _streamBubble = null;

  const list = $('mirl-messages');
  list.replaceChildren();
  setStatus('Ready');
  showTokens();

  $('mirl-stop-btn').classList.add('hidden');
  const input = $('mirl-input');
  input.disabled = false;
  $('mirl-send-btn').disabled = false;
  input.value = '';
  _autoResize();

  showWelcome();
  loadHistory(_entry);

  $('mirl-back-btn').onclick = () => enterView('home', { resume: true });
  $('mirl-clear-btn').onclick = () => clear();
  $('mirl-stop-btn').onclick = () => stop();
  $('mirl-send-btn').onclick = () => _sendMessage();
  input.onkeydown = (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      _sendMessage();
    }
    _autoResize();
  };
  input.oninput = () => _autoResize();
  for (const chip of $('mirl-chips').querySelectorAll('.chat-chip')) {
    chip.onclick = () => {
      input.value = chip.dataset.text;
      input.focus();
      _autoResize();
    };
  }
  list.onclick = onListClick;

  // Removed before they are added: entering again without leaving never doubles them.
  for (const [method, handler] of LISTENERS) {
    off(method, handler);
    on(method, handler);
  }
}

// While the view is left, the sidecar's notifications do not reach it.
function cleanupMirl() {
  for (const [method, handler] of LISTENERS) off(method, handler);
}

// Whoever asks the router for another view leaves Mirl through cleanupMirl.
registerView('mirl', { enter: initMirl, leave: cleanupMirl });
