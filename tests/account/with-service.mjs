#!/usr/bin/env node
// Runs a program with the demonstration account service beside it:
//   node tests/account/with-service.mjs --url https://127.0.0.1:PORT -- PROGRAM [ARGS...]
// The service stops when the program ends, and this ends with the program's exit code (128 + the
// signal's number when a signal ended it). SIGINT, SIGTERM and SIGHUP are passed on to the
// program, so the program decides when both end.
import { spawn } from 'node:child_process';
import { constants } from 'node:os';

import { DEMO_ACCOUNT, startAccountService } from './service.mjs';

const args = process.argv.slice(2);
let url = null;
while (args.length && args[0] !== '--') {
  const option = args.shift();
  if (option === '--url' && args.length) url = args.shift();
  else {
    console.error(`with-service: unknown option ${option}`);
    process.exit(2);
  }
}
args.shift();
if (!url || !args.length) {
  console.error('usage: with-service.mjs --url URL -- PROGRAM [ARGS...]');
  process.exit(2);
}

let service;
try {
  service = await startAccountService({ url });
} catch (err) {
  console.error(`[demo account] cannot serve ${url}: ${err.message}`);
  process.exit(1);
}
console.error(`[demo account] ${service.url}: sign in as ${DEMO_ACCOUNT.email}, password ${DEMO_ACCOUNT.password}`);

const program = spawn(args[0], args.slice(1), { stdio: 'inherit' });
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => program.kill(signal));
}
const ended = await new Promise((resolve) => {
  program.once('error', (err) => {
    console.error(`[demo account] cannot start ${args[0]}: ${err.message}`);
    resolve(127);
  });
  program.once('exit', (code, signal) => resolve(code ?? 128 + (constants.signals[signal] ?? 0)));
});
await service.close();
process.exit(ended);
