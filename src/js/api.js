// Account service client and the signed-in session.
import { API_BASE_URL } from './config.js';
import { keyring } from './host.js';

const SESSION_KEY = 'orquel_session';
// Set when a sign-out could not remove the stored record: it is removed before any restore.
// Holds no part of the session itself.
const REMOVAL_OWED_KEY = 'orquel_session_removal_owed';
const TIMEOUT = 10000;

const BASE_HEADERS = {
  'Content-Type': 'application/json',
  'User-Agent':
    'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 Safari/537.36',
  Accept: 'application/json, text/plain, */*',
  'Accept-Language': 'en-AU,en;q=0.9',
  // The browser sends its own Origin and Referer whatever is set here.
  Origin: API_BASE_URL,
  Referer: API_BASE_URL + '/',
};

let _token = null;
let _user = null;

// --- Protected store (the host's keyring). The token never goes to local storage. ---

const storeGet = (name) => keyring().get(name);
const storeSet = (name, value) => keyring().set(name, value);
const storeRemove = (name) => keyring().remove(name);

// Reads a record left in local storage by earlier versions, moving it into the protected store.
// It leaves local storage either way: if the store refuses it, it holds for this run only.
async function takeLegacyRecord() {
  let legacy = null;
  try {
    legacy = window.localStorage.getItem(SESSION_KEY);
  } catch {
    return null;
  }
  if (legacy === null) return null;
  try {
    await storeSet(SESSION_KEY, legacy);
  } catch (err) {
    console.warn('Could not save session:', err);
  }
  window.localStorage.removeItem(SESSION_KEY);
  return legacy;
}

function removalOwed() {
  try {
    return window.localStorage.getItem(REMOVAL_OWED_KEY) !== null;
  } catch {
    return false;
  }
}

function oweRemoval(owed) {
  try {
    if (owed) window.localStorage.setItem(REMOVAL_OWED_KEY, '1');
    else window.localStorage.removeItem(REMOVAL_OWED_KEY);
  } catch {
    // Without local storage nothing can be remembered.
  }
}

// Removes the stored record; true when it is gone.
async function removeRecord() {
  try {
    await storeRemove(SESSION_KEY);
    return true;
  } catch {
    return false;
  }
}

export async function loadSession() {
  // A session the user signed out of is never restored: while its record cannot be removed,
  // there is no session to load.
  if (removalOwed()) {
    if (!(await removeRecord())) return false;
    oweRemoval(false);
  }
  try {
    let raw = await storeGet(SESSION_KEY);
    if (raw === null || raw === undefined) raw = await takeLegacyRecord();
    if (raw !== null && raw !== undefined) {
      const record = JSON.parse(raw);
      if (record === null || typeof record !== 'object' || Array.isArray(record)) {
        throw new Error('session record is not an object');
      }
      const token = record.token;
      _token = token === undefined || token === null || token === '' ? null : token;
      _user = record.user === undefined ? null : record.user;
    }
  } catch {
    return false;
  }
  return _token !== null;
}

async function saveSession() {
  try {
    await storeSet(SESSION_KEY, JSON.stringify({ token: _token, user: _user }));
    // The new record has replaced any record of a session signed out of.
    oweRemoval(false);
  } catch (err) {
    console.warn('Could not save session:', err);
  }
}

// Removes the stored record, or remembers that it must be removed; true when it is gone.
async function clearSession() {
  if (await removeRecord()) {
    oweRemoval(false);
    return true;
  }
  oweRemoval(true);
  return false;
}

// --- HTTP helpers: never throw; answer {ok, data} or {ok: false, error[, status]}. ---

async function _request(method, path, payload, auth) {
  const headers = { ...BASE_HEADERS };
  if (auth && _token) headers.Authorization = 'Bearer ' + _token;
  const controller = new AbortController();
  // Covers the wait for the response headers only.
  const timer = setTimeout(() => controller.abort(), TIMEOUT);
  try {
    const init = { method, headers, signal: controller.signal };
    if (method === 'POST') init.body = JSON.stringify(payload);
    const res = await fetch(API_BASE_URL + path, init);
    clearTimeout(timer);
    if (res.status < 200 || res.status > 299) {
      let body = {};
      try {
        body = JSON.parse(await res.text());
      } catch {
        body = {};
      }
      const detail = body && typeof body === 'object' ? body.detail : undefined;
      const error = typeof detail === 'string' && detail !== '' ? detail : res.statusText;
      return { ok: false, error, status: res.status };
    }
    return { ok: true, data: await res.json() };
  } catch (err) {
    clearTimeout(timer);
    const error = err && err.message ? err.message : String(err);
    return { ok: false, error };
  }
}

function _get(path, auth = false) {
  return _request('GET', path, undefined, auth);
}

function _post(path, payload, auth = false) {
  return _request('POST', path, payload, auth);
}

// --- Account operations ---

export async function login(email, password) {
  const res = await _post('/api/auth/login', { email, password });
  if (!res.ok) return res;
  const token = res.data && typeof res.data === 'object' ? res.data.token : undefined;
  if (typeof token !== 'string' || token === '') {
    // An answer without a token signs nobody in.
    return { ok: false, error: 'Login failed' };
  }
  _token = token;
  const me = await _get('/api/auth/me', true);
  _user = me.ok ? me.data : { email };
  await saveSession();
  return res;
}

// Answers whether the stored record was removed. When it was not (a locked or absent keyring),
// it is removed before the next restore, so the session is never restored all the same.
export async function logout() {
  _token = null;
  _user = null;
  return clearSession();
}

export function getMe() {
  return _get('/api/auth/me', true);
}

export function isLoggedIn() {
  return _token !== null;
}

export function getUser() {
  return _user;
}

export function setUser(user) {
  _user = user;
}
