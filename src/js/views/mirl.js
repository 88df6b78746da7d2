// Mirl: one assistant conversation for documents, research and operations. The conversation
// lives in the engine; the view asks for it again at every entry.
import { enterView, registerView } from '../router.js';
import { byId as $, escapeHtml } from '../shared.js';
import { createTurn } from '../components/turn.js';

const MIRL_COLOUR = '#4a9edd';
const INPUT_MAX_HEIGHT_PX = 200;
const ARGS_PREVIEW_UNITS = 80;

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

function textBubble(className, text) {
  const bubble = document.createElement('div');
  bubble.className = 'chat-bubble ' + className;
  bubble.innerHTML = '<div class="bubble-content">' + escapeHtml(text) + '</div>';
  return bubble;
}

function assistantBubble() {
  const bubble = document.createElement('div');
  bubble.className = 'chat-bubble assistant';
  const icon = document.createElement('div');
  icon.className = 'bubble-icon';
  icon.style.background = 'rgba(74,158,221,0.15)';
  icon.style.color = MIRL_COLOUR;
  icon.textContent = '\u25CE';
  const content = document.createElement('div');
  content.className = 'bubble-content';
  bubble.append(icon, content);
  return bubble;
}

function toolRow(params) {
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
  return row;
}

// A result marks the last row still running as done; it adds no row.
function markToolDone(params, list) {
  const running = list.querySelectorAll('.tool-row.running');
  if (running.length > 0) {
    const row = running[running.length - 1];
    row.classList.remove('running');
    row.classList.add('done');
  }
  return null;
}

function _autoResize() {
  const input = $('mirl-input');
  input.style.height = 'auto';
  input.style.height = Math.min(input.scrollHeight, INPUT_MAX_HEIGHT_PX) + 'px';
}

const turn = createTurn({
  ids: { list: 'mirl-messages', status: 'mirl-status', stop: 'mirl-stop-btn', input: 'mirl-input', send: 'mirl-send-btn' },
  requests: { send: 'mirl.send', stop: 'mirl.stop' },
  sendParams: (message) => ({ message }),
  sends: (e) => e.key === 'Enter' && !e.shiftKey,
  afterKey: _autoResize,
  resetInput: _autoResize,
  userBubble: (text) => {
    removeWelcome();
    return textBubble('user', text);
  },
  replyBubble: assistantBubble,
  replyBody: (bubble) => bubble.querySelector('.bubble-content'),
  // Rendered as Markdown while it streams, with the library's defaults.
  streamsMarkdown: true,
  plainBreaks: true,
  keepsRawText: true,
  messageText: (params) => (typeof params.text === 'string' ? params.text : ''),
  replyRoles: ['assistant'],
  messageClosesReply: true,
  errorLine: (text) => textBubble('error', text),
  unknownError: 'An error occurred.',
  engineStopped: 'The engine stopped. Restart the app to go on with Mirl.',
  failedSend: (err) => 'Could not reach Mirl: ' + (err && typeof err === 'object' && err.message ? err.message : err),
  toolUse: toolRow,
  toolResult: markToolDone,
  statusStyles: false,
  typingIndicator: false,
  disablesInput: true,
  stopEndsTurn: false,
  showTokens: (input, output) => {
    $('mirl-tokens').textContent = (input + output).toLocaleString() + ' tokens';
  },
  linkSelector: '.chat-bubble.assistant a',
});

function blockText(blocks, onlyText) {
  return blocks
    .filter((b) => b !== null && typeof b === 'object' && (!onlyText || b.type === 'text'))
    .map((b) => (typeof b.text === 'string' ? b.text : ''))
    .join('');
}

function replay(history) {
  const items = [];
  for (const entry of history) {
    if (entry === null || typeof entry !== 'object') continue;
    const { role, content } = entry;
    if (role === 'user') {
      const text = typeof content === 'string' ? content : Array.isArray(content) ? blockText(content, false) : '';
      if (text !== '') items.push({ user: true, text });
    } else if (role === 'assistant') {
      const text = typeof content === 'string' ? content : Array.isArray(content) ? blockText(content, true) : '';
      if (text !== '') items.push({ user: false, text });
    }
  }
  turn.replay(items);
}

async function loadHistory() {
  const answer = await turn.request('mirl.history', {});
  if (!answer || !answer.ok) return;
  const result = answer.result;
  const history = result && Array.isArray(result.history) ? result.history : [];
  if (history.length === 0) return;
  turn.clearList();
  replay(history);
}

async function clear() {
  // A failure clears the view all the same.
  if (!(await turn.request('mirl.clear', {}))) return;
  turn.clearList();
  turn.resetTokens();
  showWelcome();
}

export function initMirl() {
  turn.enter();

  $('mirl-stop-btn').classList.add('hidden');
  const input = $('mirl-input');
  input.disabled = false;
  $('mirl-send-btn').disabled = false;
  _autoResize();

  showWelcome();
  loadHistory();

  $('mirl-back-btn').onclick = () => enterView('home', { resume: true });
  $('mirl-clear-btn').onclick = () => clear();
  input.oninput = () => _autoResize();
  for (const chip of $('mirl-chips').querySelectorAll('.chat-chip')) {
    chip.onclick = () => {
      input.value = chip.dataset.text;
      input.focus();
      _autoResize();
    };
  }
}

// While the view is left, the sidecar's notifications do not reach it.
export function cleanupMirl() {
  turn.leave();
}

// Whoever asks the router for another view leaves Mirl through cleanupMirl.
registerView('mirl', { enter: initMirl, leave: cleanupMirl });
