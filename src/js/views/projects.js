// Tamber's project list: the projects the sidecar keeps, a name filter, creation and opening.

import { createEntries, failureText } from '../components/entries.js';
import { openSettings } from '../components/settings-dialog.js';
import { enterView, registerView } from '../router.js';

let _projects = [];
// A request's answer acts only on the entry that sent it: not after the user went on to another view.
const entries = createEntries();

function placeholder(grid, colour, text, asHtml = false) {
  const div = document.createElement('div');
  div.style.cssText = `color: var(${colour}); font-size: 12px; padding: 12px;`;
  if (asHtml) div.innerHTML = text;
  else div.textContent = text;
  grid.appendChild(div);
}

function formatAge(dateStr) {
  if (!dateStr) return '';
  const time = new Date(dateStr).getTime();
  if (Number.isNaN(time)) return '';
  const diff = Date.now() - time;
  if (diff < 0) return 'just now';
  const mins = Math.floor(diff / 60000);
  if (mins < 1) return 'just now';
  if (mins < 60) return `${mins}m ago`;
  const hours = Math.floor(mins / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

function nameOf(project) {
  return project.name == null ? '' : String(project.name);
}

function projectCard(project) {
  const name = nameOf(project);
  const card = document.createElement('div');
  card.className = 'project-card';

  const nameEl = document.createElement('div');
  nameEl.className = 'project-card-name';
  nameEl.textContent = name;

  const desc = document.createElement('div');
  desc.className = 'project-card-desc';
  desc.textContent = project.description ? String(project.description) : 'No description';

  const meta = document.createElement('div');
  meta.className = 'project-card-meta';
  const age = document.createElement('span');
  age.textContent = formatAge(project.last_used || project.modified);
  meta.appendChild(age);

  card.append(nameEl, desc, meta);
  card.onclick = async () => {
    // A second click while this project opens (a double click) must not open it twice.
    if (card.hasAttribute('data-opening')) return;
    card.setAttribute('data-opening', '1');
    try {
      await openProject(name);
    } finally {
      card.removeAttribute('data-opening');
    }
  };
  return card;
}

function renderProjects(filter) {
  const grid = document.getElementById('projects-grid');
  grid.innerHTML = '';
  const shown = filter ? _projects.filter((p) => nameOf(p).toLowerCase().includes(filter)) : _projects;
  if (shown.length === 0) {
    if (filter) placeholder(grid, '--text-muted', 'No projects match that search.');
    else placeholder(grid, '--text-secondary', 'No projects yet — click <strong>+ New project</strong> to create one.', true);
    return;
  }
  for (const project of shown) grid.appendChild(projectCard(project));
}

async function loadProjects() {
  const grid = document.getElementById('projects-grid');
  grid.innerHTML = '';
  placeholder(grid, '--text-muted', 'Loading projects...');
  const answer = await entries.request('project.list', {});
  if (!answer) return;
  const result = answer.ok ? answer.result : null;
  const list = result && Array.isArray(result.projects) ? result.projects : [];
  // A record that is not an object has no name to show or open.
  _projects = list.filter((p) => p !== null && typeof p === 'object');
  renderProjects('');
}

async function openProject(name) {
  // The chat opens even when the sidecar could not be told, but not over a view the user went on to.
  if (!(await entries.request('project.open', { name }))) return;
  enterView('chat', { project: name });
}

function showError(text) {
  const line = document.getElementById('projects-error');
  line.textContent = text;
  line.classList.toggle('hidden', text === '');
}

async function createProject() {
  const answer = window.prompt('New project name:');
  if (answer == null) return;
  const name = answer.trim();
  if (!name) return;
  showError('');
  const created = await entries.request('project.create', { name, description: '' });
  if (!created) return;
  // The engine says why (a name that exists, say); the list stays as it is.
  if (!created.ok) {
    showError(failureText(created.error));
    return;
  }
  loadProjects();
}

export function initProjects() {
  entries.next();
  showError('');
  loadProjects();
  document.getElementById('projects-back-btn').onclick = () => enterView('home', { resume: true });
  document.getElementById('projects-settings-btn').onclick = () => openSettings();
  document.getElementById('projects-new-btn').onclick = () => createProject();
  const search = document.getElementById('projects-search');
  search.oninput = () => renderProjects(search.value.trim().toLowerCase());
}

// Entered from the Tamber tile; the chat's back button resumes it, so the list comes back as it
// was drawn.
registerView('projects', { enter: initProjects, leave: () => entries.next() });
