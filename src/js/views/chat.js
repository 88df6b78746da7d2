// Tamber chat: the conversation with the engine's agent about one project, with its slash
// commands, keyboard shortcuts, token pill and export.
import { send, on, off } from '../bridge.js';
import { enterView, registerView } from '../router.js';
import { sanitisedMarkdown, replyLinkHandler } from '../components/reply.js';
import { oncePerFrame } from '../components/frames.js';
import { openSettings } from '../components/settings-dialog.js';

const ENGINE_FAILURE = 'Failed to reach engine — try restarting the app.';
// The list counts as followed while the user is less than this far from its bottom.
const BOTTOM_SLACK_PX = 40;
const PREVIEW_UNITS = 80;
const INPUT_MAX_HEIGHT_PX = 160;
const HELP_TEXT = 'Commands: /clear, /new, /export, /help';
// Keys do not answer an approval dialog until it has been on screen this long.
const CONFIRM_KEY_DELAY_MS = 500;

const MARKED_OPTIONS = { breaks: true, gfm: true, mangle: false, headerIds: false };

let _projectName = '';
let _isStreaming = false;
let _currentAiBubble = null;
let _autoScroll = true;
let _sessionInputTokens = 0;
let _sessionOutputTokens = 0;
// Counts entries, so that a history answer meant for an earlier entry is not drawn into a later one.
let _entry = 0;
let _scrollBtn = null;

const $ = (id) => document.getElementById(id);

function escapeHtml(text) {
  const el = document.createElement('div');
  el.textContent = text;
  return el.innerHTML;
}

// ---- the message list -------------------------------------------------------------------------

function scrollToBottom() {
  if (!_autoScroll) return;
  const list = $('chat-messages');
  list.scrollTop = list.scrollHeight;
}

function appendToList(el) {
  $('chat-messages').appendChild(el);
  scrollToBottom();
  return el;
}

function addUserMessage(text) {
  const el = document.createElement('div');
  el.className = 'message user';
  el.textContent = text;
  return appendToList(el);
}

function createAiBubble() {
  const el = document.createElement('div');
  el.className = 'message ai';
  el._rawText = '';
  return el;
}

function addSystemMessage(text) {
  const el = document.createElement('div');
  el.className = 'message system';
  el.textContent = '─── ' + text + ' ───';
  return appendToList(el);
}

function addErrorMessage(text) {
  const el = document.createElement('div');
  el.className = 'message error';
  el.textContent = '⚠ ' + text;
  return appendToList(el);
}

function showTypingIndicator() {
  hideTypingIndicator();
  const el = document.createElement('div');
  el.className = 'typing-indicator';
  el.id = 'typing-indicator';
  el.innerHTML = '<span>◈</span><span class="typing-dots"><span></span><span></span><span></span></span>';
  appendToList(el);
}

function hideTypingIndicator() {
  const el = $('typing-indicator');
  if (el) el.remove();
}

function renderMarkdown(el, text) {
  const html = sanitisedMarkdown(text, MARKED_OPTIONS);
  if (html === null) el.textContent = text;
  else el.innerHTML = html;
}

function addToolRow(type, toolName, body) {
  const row = document.createElement('div');
  row.className = 'tool-row ' + (type === 'use' ? 'tool-use' : 'tool-result');
  const sign = type === 'use' ? '→' : '←';
  const preview = body.length > PREVIEW_UNITS ? body.slice(0, PREVIEW_UNITS) + '…' : body;
  const summary = sign + ' ' + toolName + ': ' + preview;
  row.innerHTML =
    '<div class="tool-header"><span class="arrow">▶</span><span>' + escapeHtml(summary) + '</span></div>' +
    '<div class="tool-body">' + escapeHtml(body) + '</div>';
  const arrow = row.querySelector('.arrow');
  const bodyEl = row.querySelector('.tool-body');
  row.querySelector('.tool-header').onclick = () => {
    bodyEl.classList.toggle('expanded');
    arrow.classList.toggle('expanded');
  };
  appendToList(row);
}

function setStatus(text, style) {
  const el = $('chat-status');
  el.textContent = text;
  el.className = style ? 'chat-status ' + style : 'chat-status';
}

function setStopVisible(visible) {
  $('chat-stop-btn').classList.toggle('hidden', !visible);
}

// ---- turns ------------------------------------------------------------------------------------

function resetInputHeight(input) {
  input.style.height = 'auto';
}

async function sendMessage() {
  const input = $('chat-input');
  const text = input.value.trim();
  if (!text || _isStreaming) return;

  if (text.startsWith('/')) {
    handleSlashCommand(text);
    input.value = '';
    resetInputHeight(input);
    return;
  }

  addUserMessage(text);
  input.value = '';
  resetInputHeight(input);

  _isStreaming = true;
  streamed.flush();
  _currentAiBubble = null;
  setStatus('Thinking', 'thinking');
  setStopVisible(true);
  showTypingIndicator();

  const entry = _entry;
  try {
    await send('chat.send', {
      message: text,
      project: _projectName,
      model: $('chat-model-select').value,
      autonomy: parseInt($('chat-autonomy-select').value, 10),
    });
  } catch {
    // A failure of a send from an earlier entry must not end the turn of the conversation now shown.
    if (entry !== _entry) return;
    _isStreaming = false;
    setStatus('Error', 'error');
    setStopVisible(false);
    hideTypingIndicator();
    addErrorMessage(ENGINE_FAILURE);
  }
}

async function stopAgent() {
  try {
    await send('chat.stop', {});
  } catch {
    // The turn may still be running: leave everything as it is.
    return;
  }
  _isStreaming = false;
  setStatus('Stopped', 'error');
  setStopVisible(false);
  hideTypingIndicator();
}

// ---- notifications ----------------------------------------------------------------------------

// The open bubble's raw text, shown at most once a frame: plain text while it grows; Markdown is
// parsed once, when the reply is complete. Whatever closes the bubble shows the rest first.
const streamed = oncePerFrame(() => {
  if (!_currentAiBubble) return;
  _currentAiBubble.textContent = _currentAiBubble._rawText;
  scrollToBottom();
});

function onStreamToken(params) {
  hideTypingIndicator();
  if (!_currentAiBubble) _currentAiBubble = appendToList(createAiBubble());
  const token = params.token;
  if (token !== undefined && token !== null) _currentAiBubble._rawText += String(token);
  streamed.request();
}

function onMessage(params) {
  streamed.flush();
  hideTypingIndicator();
  let text = typeof params.text === 'string' ? params.text : '';
  if (text === '' && typeof params.content === 'string') text = params.content;
  if (text === '') return;

  if (params.role === 'ai' || params.role === 'assistant') {
    if (_currentAiBubble) {
      renderMarkdown(_currentAiBubble, text);
      _currentAiBubble = null;
      scrollToBottom();
    } else {
      const bubble = createAiBubble();
      renderMarkdown(bubble, text);
      appendToList(bubble);
    }
  } else if (params.role === 'system') {
    addSystemMessage(text);
  }
}

function onActivity(params) {
  const action = params.action;
  setStatus(action ? String(action) : 'Working...', 'thinking');
}

function onToolUse(params) {
  setStatus('Running tool...', 'thinking');
  if (params.args === undefined) throw new Error('tool_use without args');
  addToolRow('use', String(params.tool ?? ''), JSON.stringify(params.args, null, 2));
}

function onToolResult(params) {
  const result = params.result;
  if (result === undefined) throw new Error('tool_result without result');
  addToolRow('result', String(params.tool ?? ''), typeof result === 'string' ? result : JSON.stringify(result));
}

function onDone() {
  streamed.flush();
  _isStreaming = false;
  if (_currentAiBubble && _currentAiBubble._rawText) {
    renderMarkdown(_currentAiBubble, _currentAiBubble._rawText);
  }
  _currentAiBubble = null;
  setStatus('Ready');
  setStopVisible(false);
  hideTypingIndicator();
  scrollToBottom();
}

function onError(params) {
  streamed.flush();
  _isStreaming = false;
  // The open bubble keeps its streamed text as it stands.
  _currentAiBubble = null;
  setStatus('Error', 'error');
  setStopVisible(false);
  hideTypingIndicator();
  const message = params.message;
  addErrorMessage(message ? String(message) : 'Unknown error');
}

function tokenCount(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function onTokens(params) {
  _sessionInputTokens += tokenCount(params.input);
  _sessionOutputTokens += tokenCount(params.output);
  updateTokenDisplay();
}

function onConfirm(params) {
  showConfirmDialog(params);
}

const NOTIFICATION_HANDLERS = [
  ['stream_token', onStreamToken],
  ['message', onMessage],
  ['tool_use', onToolUse],
  ['tool_result', onToolResult],
  ['done', onDone],
  ['error', onError],
  ['tokens', onTokens],
  ['confirm', onConfirm],
  ['activity', onActivity],
];

// ---- approval dialog --------------------------------------------------------------------------

function topConfirmOverlay() {
  const all = document.body.querySelectorAll(':scope > .confirm-overlay');
  return all.length ? all[all.length - 1] : null;
}

function showConfirmDialog(data) {
  const args = JSON.stringify(data.args, null, 2);
  const overlay = document.createElement('div');
  overlay.className = 'confirm-overlay';
  overlay.innerHTML =
    '<div class="confirm-dialog">' +
    '<div class="confirm-title">⚠ Action needs your approval</div>' +
    '<div class="confirm-body">Tamber wants to run: <strong>' + escapeHtml(String(data.tool ?? '')) + '</strong></div>' +
    '<div class="confirm-detail">' + escapeHtml(args === undefined ? '' : args) + '</div>' +
    '<div class="confirm-buttons">' +
    '<button class="confirm-btn deny" type="button">Deny</button>' +
    '<button class="confirm-btn approve" type="button">Approve</button>' +
    '</div></div>';

  let answered = false;
  const answer = (approved) => {
    if (answered) return;
    answered = true;
    document.removeEventListener('keydown', onKey);
    send('confirm_response', { id: data.id, approved }).catch(() => {});
    overlay.remove();
    // The dialog below, if any, is next in line for the keys.
    const next = topConfirmOverlay();
    if (next) next.querySelector('.confirm-btn.approve').focus();
  };
  // With several dialogs open, a key answers only the one on top.
  const onKey = (e) => {
    if (topConfirmOverlay() !== overlay) return;
    if (performance.now() - shownAt < CONFIRM_KEY_DELAY_MS) {
      // A key already on its way (Enter typed in a chat) must not answer an action not yet
      // read, not even through the focused button's own activation.
      if ((e.key === 'Enter' || e.key === ' ') && overlay.contains(e.target)) e.preventDefault();
      return;
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      answer(document.activeElement !== denyBtn);
    } else if (e.key === 'Escape') {
      answer(false);
    }
  };

  const approveBtn = overlay.querySelector('.confirm-btn.approve');
  const denyBtn = overlay.querySelector('.confirm-btn.deny');
  approveBtn.onclick = () => answer(true);
  denyBtn.onclick = () => answer(false);
  const shownAt = performance.now();
  document.addEventListener('keydown', onKey);
  document.body.appendChild(overlay);
  approveBtn.focus();
}

// ---- history ----------------------------------------------------------------------------------

async function loadHistory(project, entry) {
  let result;
  try {
    result = await send('chat.history', { project });
  } catch {
    return;
  }
  if (entry !== _entry) return;
  const history = result && Array.isArray(result.history) ? result.history : [];
  for (const item of history) {
    if (!item || typeof item.content !== 'string' || item.content === '') continue;
    if (item.role === 'user') {
      addUserMessage(item.content);
    } else if (item.role === 'assistant') {
      const bubble = createAiBubble();
      renderMarkdown(bubble, item.content);
      appendToList(bubble);
    }
  }
}

// ---- commands, export, shortcuts, token pill ----------------------------------------------------

function handleSlashCommand(text) {
  const command = text.split(' ')[0].toLowerCase();
  switch (command) {
    case '/clear':
      clearChat();
      break;
    case '/new':
      clearChat().then(() => addSystemMessage('New conversation'));
      break;
    case '/export':
      exportChat();
      break;
    case '/help':
      addSystemMessage(HELP_TEXT);
      break;
    default:
      addSystemMessage('Unknown command: ' + command);
  }
}

async function clearChat() {
  try {
    await send('chat.clear', {});
  } catch {
    // The view is cleared all the same.
  }
  $('chat-messages').replaceChildren();
  _sessionInputTokens = 0;
  _sessionOutputTokens = 0;
  updateTokenDisplay();
  addSystemMessage('Conversation cleared');
}

// Elements that stand on lines of their own in a bubble, whatever white space the Markdown
// parser left around them.
const LINE_ELEMENTS = new Set([
  'P', 'LI', 'PRE', 'UL', 'OL', 'BLOCKQUOTE', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6',
  'TABLE', 'TR', 'HR', 'DIV', 'DL', 'DT', 'DD',
]);

// A bubble's text as it reads on screen: its white space kept (the bubble preserves it), a line
// break for each `br` and around each block; the Markdown marks are long gone.
function exportedText(el) {
  let out = '';
  // Set at the edge of a block: the next text starts a line unless a line break already
  // separates them.
  let lineDue = false;
  const append = (text) => {
    if (text === '') return;
    if (lineDue && out !== '' && !out.endsWith('\n') && !text.startsWith('\n')) out += '\n';
    lineDue = false;
    out += text;
  };
  const walk = (parent) => {
    for (const node of parent.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) {
        append(node.data);
      } else if (node.nodeName === 'BR') {
        append('\n');
      } else if (node.nodeType === Node.ELEMENT_NODE) {
        const line = LINE_ELEMENTS.has(node.nodeName);
        if (line) lineDue = true;
        walk(node);
        if (line) lineDue = true;
      }
    }
  };
  walk(el);
  return out;
}

function exportEntry(el) {
  const text = exportedText(el).trim();
  if (el.classList.contains('user')) return '[You]\n' + text;
  if (el.classList.contains('ai')) return '[Tamber]\n' + text;
  if (el.classList.contains('system')) return '--- ' + text + ' ---';
  if (el.classList.contains('error')) return '[Error] ' + text;
  return null;
}

function buildExportText(now) {
  const lines = [
    'Orquel — Tamber Chat Export',
    'Project: ' + _projectName,
    'Exported: ' + new Date(now).toLocaleString(),
    '',
    '='.repeat(60),
    '',
  ];
  for (const el of $('chat-messages').querySelectorAll(':scope > .message')) {
    const entry = exportEntry(el);
    if (entry !== null) lines.push(entry, '');
  }
  // Replies may carry carriage returns; the file has line feeds only.
  return lines.join('\n').replace(/\r\n?/g, '\n') + '\n';
}

function exportChat() {
  const now = Date.now();
  const text = buildExportText(now);
  const name = 'tamber-' + _projectName + '-' + now + '.txt';
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
  addSystemMessage('Exported to ' + name);
}

function handleShortcut(e) {
  const view = $('view-chat');
  if (!view || !view.classList.contains('active')) return;
  if (e.key === 'Escape') {
    stopAgent();
  } else if (e.ctrlKey && e.key === 'k') {
    e.preventDefault();
    clearChat();
  } else if (e.ctrlKey && e.key === ',') {
    e.preventDefault();
    openSettings();
  }
}

function updateTokenDisplay() {
  const total = _sessionInputTokens + _sessionOutputTokens;
  let text = total.toLocaleString() + ' tokens';
  if ($('chat-model-select').value === 'claude' && total > 0) {
    // In millionths of a dollar ($3 and $15 per million tokens), rounded half up to whole
    // cents in decimal: binary dollars would round an exact half cent either way.
    const micros = _sessionInputTokens * 3 + _sessionOutputTokens * 15;
    const cents = Math.floor((micros + 5000) / 10000);
    // A whole number of cents over 100 prints exactly with two decimals.
    text += ' · $' + (cents / 100).toFixed(2);
  }
  $('chat-tokens').textContent = text;
}

// ---- entry ------------------------------------------------------------------------------------

function ensureScrollButton(list) {
  if (_scrollBtn) {
    _scrollBtn.classList.add('hidden');
    return;
  }
  const btn = document.createElement('button');
  btn.id = 'chat-scroll-btn';
  btn.className = 'chat-scroll-btn hidden';
  btn.type = 'button';
  btn.textContent = '↓';
  btn.title = 'Scroll to latest';
  btn.onclick = () => {
    _autoScroll = true;
    list.scrollTop = list.scrollHeight;
    btn.classList.add('hidden');
  };
  $('view-chat').appendChild(btn);
  _scrollBtn = btn;
}

export function initChat(projectName) {
  _projectName = String(projectName);
  _isStreaming = false;
  streamed.cancel();
  _currentAiBubble = null;
  _autoScroll = true;
  _sessionInputTokens = 0;
  _sessionOutputTokens = 0;
  _entry += 1;

  $('chat-project-name').textContent = _projectName;
  const list = $('chat-messages');
  list.replaceChildren();
  updateTokenDisplay();
  setStatus('Ready');

  $('chat-back-btn').onclick = () => enterView('projects', { resume: true });
  $('chat-send-btn').onclick = () => sendMessage();
  $('chat-stop-btn').onclick = () => stopAgent();
  $('chat-clear-btn').onclick = () => clearChat();
  $('chat-export-btn').onclick = () => exportChat();

  const input = $('chat-input');
  input.value = '';
  input.onkeydown = (e) => {
    if (e.key === 'Enter' && e.ctrlKey) {
      e.preventDefault();
      sendMessage();
    }
  };
  input.oninput = () => {
    input.style.height = 'auto';
    input.style.height = Math.min(input.scrollHeight, INPUT_MAX_HEIGHT_PX) + 'px';
  };

  for (const chip of $('chat-chips').querySelectorAll('.chat-chip')) {
    chip.onclick = () => {
      input.value = chip.dataset.text;
      input.focus();
    };
  }

  // A link in a reply never replaces the page.
  list.onclick = replyLinkHandler('.message.ai a');

  list.onscroll = () => {
    _autoScroll = list.scrollHeight - list.scrollTop - list.clientHeight < BOTTOM_SLACK_PX;
    if (_scrollBtn) _scrollBtn.classList.toggle('hidden', _autoScroll);
  };
  ensureScrollButton(list);

  document.removeEventListener('keydown', handleShortcut);
  document.addEventListener('keydown', handleShortcut);

  for (const [method, handler] of NOTIFICATION_HANDLERS) {
    off(method, handler);
    on(method, handler);
  }

  loadHistory(_projectName, _entry);
  addSystemMessage('Project: ' + _projectName);
}

// Entered by opening a project. It has no leave: its listeners stay while other views are shown,
// so a reply still arriving fills the hidden conversation and an approval is asked over any view.
registerView('chat', { enter: (args) => initChat(args.project) });
