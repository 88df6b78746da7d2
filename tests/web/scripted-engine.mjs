// A small in-test engine behind the scripted host's `send_to_sidecar`, shared by the page tests
// that drive views talking to the sidecar.
export const HANG = Symbol('no answer');

export class EngineError {
  constructor(message) {
    this.message = message;
  }
}

// The `send_to_sidecar` handler: records each request, refuses while `refusing()` is true, and
// answers from `answers` ({method: value | (params, request) => value}; HANG leaves a request
// unanswered, an EngineError answers with an error) through `emit(message)` a moment later, as
// the sidecar's output would.
export function engineCommand({ answers, requests, refusing, emit }) {
  return async (args) => {
    const request = JSON.parse(args.payload);
    requests.push(request);
    if (refusing()) throw 'Sidecar is not running';
    const answer = answers[request.method];
    const value = typeof answer === 'function' ? await answer(request.params, request) : answer;
    if (value !== HANG) {
      const reply = value instanceof EngineError
        ? { id: request.id, error: { message: value.message } }
        : { id: request.id, result: value === undefined ? null : value };
      setImmediate(() => emit(reply));
    }
    return null;
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The members a test reads the recorded `requests` through: requestsTo(method), and
// waitForRequest(method, count), which waits (in real time) for the count-th such request.
export function requestLog(requests) {
  const requestsTo = (method) => requests.filter((r) => r.method === method);
  return {
    requests,
    requestsTo,
    async waitForRequest(method, count = 1) {
      for (let i = 0; i < 500; i++) {
        const found = requestsTo(method);
        if (found.length >= count) return found[count - 1];
        await sleep(10);
      }
      throw new Error(`no request ${count} of ${method}; seen: ${requests.map((r) => r.method).join(', ')}`);
    },
  };
}
