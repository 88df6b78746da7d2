// Tamber chat: the conversation with the engine's agent about one project, with its slash
// commands, keyboard shortcuts, token pill and export.
import { enterView, registerView } from '../router.js';
import { byId as $, escapeHtml } from '../shared.js';
import { showApprovalDialog } from '../components/approval-dialog.js';
import { openSettings } from '../components/settings-dialog.js';
import { createTurn } from '../components/turn.js';
import { listen, reportsDownloads } from '../host.js';

const ENGINE_FAILURE = 'Failed to reach engine — try restarting the app.';
// The list counts as followed while the user is less than this far from its bottom.
const BOTTOM_SLACK_PX = 40;
const PREVIEW_UNITS = 80;
const INPUT_MAX_HEIGHT_PX = 160;
const HELP_TEXT = 'Commands: /clear, /new, /export, /help';

let _projectName = '';
let _scrollBtn = null;

// ---- the message list -------------------------------------------------------------------------

function messageElement(className, text) {
  const el = document.createElement('div');
  el.className = 'message ' + className;
  el.textContent = text;
  return el;
}

function systemLine(text) {
  return messageElement('system', '─── ' + text + ' ───');
}

function addSystemMessage(text) {
  return turn.append(systemLine(text));
}

function errorLine(text) {
  return messageElement('error', '⚠ ' + text);
}

function toolRow(type, toolName, body) {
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
  return row;
}

// ---- the turn ---------------------------------------------------------------------------------

const turn = createTurn({
  ids: { list: 'chat-messages', status: 'chat-status', stop: 'chat-stop-btn', input: 'chat-input', send: 'chat-send-btn' },
  requests: { send: 'chat.send', stop: 'chat.stop' },
  sendParams: (message) => ({
    message,
    project: _projectName,
    model: $('chat-model-select').value,
    autonomy: parseInt($('chat-autonomy-select').value, 10),
  }),
  sends: (e) => e.key === 'Enter' && e.ctrlKey,
  resetInput: (input) => {
    input.style.height = 'auto';
  },
  command: (text) => {
    if (!text.startsWith('/')) return false;
    handleSlashCommand(text);
    return true;
  },
  userBubble: (text) => messageElement('user', text),
  replyBubble: () => messageElement('ai', ''),
  // Plain text while it grows; Markdown is parsed once, when the reply is complete.
  streamsMarkdown: false,
  markedOptions: { breaks: true, gfm: true, mangle: false, headerIds: false },
  plainBreaks: false,
  keepsRawText: false,
  messageText: (params) => {
    const text = typeof params.text === 'string' ? params.text : '';
    return text === '' && typeof params.content === 'string' ? params.content : text;
  },
  replyRoles: ['ai', 'assistant'],
  systemLine,
  messageClosesReply: false,
  errorLine,
  unknownError: 'Unknown error',
  engineStopped: 'The engine stopped — try restarting the app.',
  failedSend: () => ENGINE_FAILURE,
  failedSendStatus: 'Error',
  toolStatus: 'Running tool...',
  toolUse: (params) => {
    if (params.args === undefined) throw new Error('tool_use without args');
    return toolRow('use', String(params.tool ?? ''), JSON.stringify(params.args, null, 2));
  },
  toolResult: (params) => {
    const result = params.result;
    if (result === undefined) throw new Error('tool_result without result');
    return toolRow('result', String(params.tool ?? ''), typeof result === 'string' ? result : JSON.stringify(result));
  },
  statusStyles: true,
  startStatus: 'Thinking',
  typingIndicator: true,
  disablesInput: false,
  stopEndsTurn: true,
  followSlackPx: BOTTOM_SLACK_PX,
  onFollow: (following) => {
    if (_scrollBtn) _scrollBtn.classList.toggle('hidden', following);
  },
  showTokens: updateTokenDisplay,
  linkSelector: '.message.ai a',
  approve: showApprovalDialog,
});

// ---- history ----------------------------------------------------------------------------------

async function loadHistory(project) {
  const answer = await turn.request('chat.history', { project });
  if (!answer || !answer.ok) return;
  const result = answer.result;
  const history = result && Array.isArray(result.history) ? result.history : [];
  const items = [];
  for (const item of history) {
    if (!item || typeof item.content !== 'string' || item.content === '') continue;
    if (item.role === 'user') items.push({ user: true, text: item.content });
    else if (item.role === 'assistant') items.push({ user: false, text: item.content });
  }
  turn.replay(items);
}

// ---- commands, export, shortcuts, token pill ----------------------------------------------------

function handleSlashCommand(text) {
  const command = text.split(' ')[0].toLowerCase();
  switch (command) {
    case '/clear':
      clearChat();
      break;
    case '/new':
      clearChat().then((cleared) => {
        if (cleared) addSystemMessage('New conversation');
      });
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

// Answers whether the view was cleared: not when the chat shows another entry by then.
async function clearChat() {
  // A failure clears the view all the same.
  if (!(await turn.request('chat.clear', {}))) return false;
  turn.clearList();
  turn.resetTokens();
  addSystemMessage('Conversation cleared');
  return true;
}

// Elements that stand on lines of their own in a bubble.
const LINE_ELEMENTS = new Set([
  'P', 'LI', 'PRE', 'UL', 'OL', 'BLOCKQUOTE', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6',
  'TABLE', 'TR', 'HR', 'DIV', 'DL', 'DT', 'DD',
]);
const CELLS = new Set(['TD', 'TH']);
const CELL_SEPARATOR = ' | ';
const trailingLineFeeds = (text) => text.length - text.replace(/\n+$/, '').length;
const leadingLineFeeds = (text) => text.length - text.replace(/^\n+/, '').length;

// A bubble's text as it reads on screen: its white space kept (the bubble preserves it), a line
// break for each `br` and around each block; the Markdown marks are long gone. In a rendered
// reply (`reply`) the blocks of the reply itself stand apart by one blank line, a table row is
// one line with its cells separated by " | ", and no more than one blank line ever stands in a
// row outside code, whose text stays exact.
function exportedText(el, reply) {
  let out = '';
  // Line feeds the next text needs before it: 1 starts a line, 2 leaves a blank line too.
  let due = 0;
  const append = (text, exact) => {
    if (text === '') return;
    const loose = reply && !exact;
    if (loose) text = text.replace(/\n{3,}/g, '\n\n');
    if (out !== '') {
      const have = trailingLineFeeds(out);
      if (loose) text = text.replace(/^\n+/, (feeds) => '\n'.repeat(Math.max(0, Math.min(feeds.length, 2 - have))));
      const needed = due - have - leadingLineFeeds(text);
      if (needed > 0) out += '\n'.repeat(needed);
    }
    due = 0;
    out += text;
  };
  const walk = (parent, top, exact) => {
    for (const node of parent.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) {
        append(node.data, exact);
      } else if (node.nodeName === 'BR') {
        append('\n', exact);
      } else if (node.nodeType === Node.ELEMENT_NODE) {
        const gap = LINE_ELEMENTS.has(node.nodeName) ? (top && reply ? 2 : 1) : 0;
        due = Math.max(due, gap);
        if (CELLS.has(node.nodeName) && node.previousElementSibling) append(CELL_SEPARATOR, exact);
        walk(node, false, exact || node.nodeName === 'PRE');
        due = Math.max(due, gap);
      }
    }
  };
  walk(el, true, false);
  return out;
}

function exportEntry(el) {
  const reply = el.classList.contains('ai');
  const text = exportedText(el, reply).trim();
  if (el.classList.contains('user')) return '[You]\n' + text;
  if (reply) return '[Tamber]\n' + text;
  if (el.classList.contains('system')) return '--- ' + text + ' ---';
  if (el.classList.contains('error')) return '[Error] ' + text;
  return null;
}

function buildExportText(now) {
  // A history still being shown is exported whole.
  turn.finishShowing();
  const lines = [
    'Orquel — Tamber Chat Export',
    'Project: ' + _projectName,
    'Exported: ' + new Date(now).toLocaleString(),
    '',
    '='.repeat(60),
    '',
  ];
  for (const el of turn.list().querySelectorAll(':scope > .message')) {
    const entry = exportEntry(el);
    if (entry !== null) lines.push(entry, '');
  }
  // Replies may carry carriage returns; the file has line feeds only.
  return lines.join('\n').replace(/\r\n?/g, '\n') + '\n';
}

// Exports whose download the host has not yet reported, by the object address of their file.
const pendingExports = new Map();
let downloadsHeard = null;

// Subscribes once to the host's reports of ended downloads; resolves to whether it is in place.
function hearDownloads() {
  if (!downloadsHeard) {
    downloadsHeard = listen('download-finished', exportEnded).then(
      () => true,
      () => {
        downloadsHeard = null;
        return false;
      },
    );
  }
  return downloadsHeard;
}

function exportEnded(outcome) {
  const url = outcome && typeof outcome.url === 'string' ? outcome.url : null;
  const pending = url !== null ? pendingExports.get(url) : undefined;
  // Some other download of the page.
  if (!pending) return;
  pendingExports.delete(url);
  // Made in an entry that has ended: nothing shown now is its.
  if (pending.entry !== turn.entry()) return;
  if (outcome.error == null) addSystemMessage('Exported to ' + pending.name);
  else turn.append(errorLine('Export of ' + pending.name + ' failed: ' + String(outcome.error)));
}

async function exportChat() {
  const entry = turn.entry();
  const now = Date.now();
  const text = buildExportText(now);
  const name = 'tamber-' + _projectName + '-' + now + '.txt';
  // A full disk or a missing folder fails the download after the click: where the host reports
  // how it ended, the line waits for that. Elsewhere nothing more is ever learnt.
  const waits = reportsDownloads() && (await hearDownloads());
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  if (waits) pendingExports.set(url, { name, entry });
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
  if (!waits) addSystemMessage('Exported to ' + name);
}

function handleShortcut(e) {
  const view = $('view-chat');
  if (!view || !view.classList.contains('active')) return;
  if (e.key === 'Escape') {
    turn.stop();
  } else if (e.ctrlKey && e.key === 'k') {
    e.preventDefault();
    clearChat();
  } else if (e.ctrlKey && e.key === ',') {
    e.preventDefault();
    openSettings();
  }
}

function updateTokenDisplay(inputTokens, outputTokens) {
  const total = inputTokens + outputTokens;
  let text = total.toLocaleString() + ' tokens';
  if ($('chat-model-select').value === 'claude' && total > 0) {
    // In millionths of a dollar ($3 and $15 per million tokens), rounded half up to whole
    // cents in decimal: binary dollars would round an exact half cent either way.
    const micros = inputTokens * 3 + outputTokens * 15;
    const cents = Math.floor((micros + 5000) / 10000);
    // A whole number of cents over 100 prints exactly with two decimals.
    text += ' · $' + (cents / 100).toFixed(2);
  }
  $('chat-tokens').textContent = text;
}

// ---- entry ------------------------------------------------------------------------------------

function ensureScrollButton() {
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
    turn.follow();
    btn.classList.add('hidden');
  };
  $('view-chat').appendChild(btn);
  _scrollBtn = btn;
}

export function initChat(projectName) {
  _projectName = String(projectName);
  $('chat-project-name').textContent = _projectName;
  turn.enter();

  $('chat-back-btn').onclick = () => enterView('projects', { resume: true });
  $('chat-clear-btn').onclick = () => clearChat();
  $('chat-export-btn').onclick = () => exportChat();

  const input = $('chat-input');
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
  ensureScrollButton();

  document.removeEventListener('keydown', handleShortcut);
  document.addEventListener('keydown', handleShortcut);

  loadHistory(_projectName);
  addSystemMessage('Project: ' + _projectName);
}

// Entered by opening a project. While another view is shown the chat hears no reply; approvals
// are still asked over any view, and the shortcuts act only while the chat is shown.
registerView('chat', { enter: (args) => initChat(args.project), leave: () => turn.leave() });
