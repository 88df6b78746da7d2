// Sign-in view.
import { login } from '../api.js';
import { enterView, registerView } from '../router.js';
import { formatVersion, getApiBaseUrl, openExternal } from '../shared.js';

let _busy = false;

function setReady(btn) {
  btn.disabled = false;
  btn.textContent = 'Sign in';
}

async function attempt() {
  if (_busy) return;
  const emailEl = document.getElementById('login-email');
  const passwordEl = document.getElementById('login-password');
  const errorEl = document.getElementById('login-error');
  const btn = document.getElementById('login-btn');

  const email = emailEl.value.trim();
  const password = passwordEl.value;
  if (!email || !password) {
    errorEl.textContent = 'Email and password are required';
    return;
  }

  _busy = true;
  errorEl.textContent = '';
  btn.disabled = true;
  btn.textContent = 'Signing in...';
  try {
    const res = await login(email, password);
    if (res.ok) {
      enterView('home');
    } else {
      errorEl.textContent = res.error || 'Login failed';
      setReady(btn);
    }
  } finally {
    _busy = false;
  }
}

// notice: a text for the error line, such as what a sign-out could not do.
export function initLogin({ notice } = {}) {
  document.getElementById('login-version-label').textContent = formatVersion();
  if (notice) document.getElementById('login-error').textContent = notice;
  const btn = document.getElementById('login-btn');
  setReady(btn);
  setTimeout(() => document.getElementById('login-email').focus(), 50);

  // Assigned, not added: entering the view again never stacks handlers.
  btn.onclick = attempt;
  document.getElementById('login-password').onkeydown = (e) => {
    if (e.key === 'Enter') attempt();
  };
  document.getElementById('login-forgot').onclick = (e) => {
    e.preventDefault();
    openExternal(getApiBaseUrl() + '/forgot');
  };
  document.getElementById('login-create').onclick = (e) => {
    e.preventDefault();
    openExternal(getApiBaseUrl() + '/register');
  };
}

// Entered after the boot and a sign-out.
registerView('login', { enter: initLogin });
