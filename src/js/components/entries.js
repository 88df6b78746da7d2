// A view's entries. An entry lasts from the view's set-up until it is left or set up again; the
// answer to a request belongs to the entry that sent it and changes the view only while that
// entry lasts, so a late answer (or a time-out) never acts on a conversation or view shown since.
import { send } from '../bridge.js';

export function createEntries() {
  let current = 0;
  return {
    // The view is set up, or left: requests sent before belong to an entry that has ended.
    next() {
      current += 1;
    },
    current: () => current,
    // Sends one request of the present entry. Resolves with { ok: true, result } or
    // { ok: false, error } while that entry lasts, and with null once it has ended.
    async request(method, params) {
      const sentIn = current;
      let answer;
      try {
        answer = { ok: true, result: await send(method, params) };
      } catch (error) {
        answer = { ok: false, error };
      }
      return sentIn === current ? answer : null;
    },
  };
}

// The text of a failed request: the engine's message, or the host's own text.
export function failureText(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string') return error.message;
  return String(error);
}
