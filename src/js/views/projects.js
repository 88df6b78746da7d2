// Tamber's project list: the projects the sidecar keeps, a name filter, creation and opening.

import { send } from '../bridge.js';
import { openSettings } from '../components/settings-dialog.js';
import { enterView, registerView } from '../router.js';

let _projects = [];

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
  try {
    const result = await send('project.list');
    const list = result && Array.isArray(result.projects) ? result.projects : [];
    // A record that is not an object has no name to show or open.
    _projects = list.filter((p) => p !== null && typeof p === 'object');
  } catch {
    _projects = [];
  }
  renderProjects('');
}

async function openProject(name) {
  try {
    await send('project.open', { name });
  } catch {
    // The chat opens even when the sidecar could not be told.
  }
  enterView('chat', { project: name });
}

async function createProject() {
  const answer = window.prompt('New project name:');
  if (answer == null) return;
  const name = answer.trim();
  if (!name) return;
  try {
    await send('project.create', { name, description: '' });
  } catch {
    return;
  }
  loadProjects();
}

export function initProjects() {
  loadProjects();
  document.getElementById('projects-back-btn').onclick = () => enterView('home', { resume: true });
  document.getElementById('projects-settings-btn').onclick = () => openSettings();
  document.getElementById('projects-new-btn').onclick = () => createProject();
  const search = document.getElementById('projects-search');
  search.oninput = () => renderProjects(search.value.trim().toLowerCase());
}

// Entered from the Tamber tile; the chat's back button resumes it, so the list comes back as it
// was drawn.
registerView('projects', { enter: initProjects });
