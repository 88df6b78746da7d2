// The demonstration account service: HTTPS on loopback with one account, answering what the
// page's account client sends (sign-in, the current user, the preflights of both) and the two
// pages its sign-in links open. Tokens live in memory for the service's run.
import { randomBytes, timingSafeEqual } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const DEMO_ACCOUNT = Object.freeze({
  email: 'demo@orquel.test',
  password: 'orquel-demo',
  user: Object.freeze({ id: 1, email: 'demo@orquel.test', firstName: 'Demo', lastName: 'User' }),
});

// The certificate pair that scripts/setup.sh makes once.
export const TLS_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), 'tls');
export const CERT_FILE = path.join(TLS_DIR, 'cert.pem');
export const KEY_FILE = path.join(TLS_DIR, 'key.pem');

const MAX_BODY = 64 * 1024;

function sameText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && timingSafeEqual(x, y);
}

const LINK_PAGE = (what) => `<!doctype html><meta charset="utf-8"><title>${what}</title>
<p>This is the demonstration account service. It has one account, ${DEMO_ACCOUNT.email} with the
password ${DEMO_ACCOUNT.password}; ${what.toLowerCase()} is not offered here.</p>\n`;

// Starts the service; resolves once it listens. Options: url (its https address on this machine;
// port 0 picks a free one), cert and key (PEM texts; default the set-up pair), onRequest (sees every request's method,
// url, authorization header and body).
export async function startAccountService({ url, cert, key, onRequest }) {
  const address = new URL(url);
  const tokens = new Set();
  const server = createServer(
    { cert: cert ?? readFileSync(CERT_FILE), key: key ?? readFileSync(KEY_FILE) },
    (req, res) => {
      const chunks = [];
      let size = 0;
      req.on('data', (c) => {
        size += c.length;
        if (size <= MAX_BODY) chunks.push(c);
      });
      req.on('end', () => {
        const body = Buffer.concat(chunks).toString('utf8');
        onRequest?.({ method: req.method, url: req.url, auth: req.headers.authorization ?? null, body });
        // The page runs on the program's own origin; let it, and only what it sends, through.
        const cors = {
          'Access-Control-Allow-Origin': req.headers.origin || '*',
          'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] || 'Content-Type, Authorization',
          'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
          Vary: 'Origin',
        };
        const reply = (status, json) => {
          res.writeHead(status, { ...cors, 'Content-Type': 'application/json' });
          res.end(JSON.stringify(json));
        };
        const route = req.url.split('?')[0];
        if (size > MAX_BODY) return reply(413, { detail: 'Request body too large' });
        if (req.method === 'OPTIONS') {
          res.writeHead(204, cors);
          return res.end();
        }
        if (req.method === 'POST' && route === '/api/auth/login') {
          let credentials;
          try {
            credentials = JSON.parse(body);
          } catch {
            credentials = null;
          }
          if (!credentials || typeof credentials.email !== 'string' || typeof credentials.password !== 'string') {
            return reply(422, { detail: 'Email and password are required' });
          }
          const known = sameText(credentials.email.trim().toLowerCase(), DEMO_ACCOUNT.email);
          if (!known || !sameText(credentials.password, DEMO_ACCOUNT.password)) {
            return reply(401, { detail: 'Invalid email or password' });
          }
          const token = randomBytes(24).toString('base64url');
          tokens.add(token);
          return reply(200, { token });
        }
        if (req.method === 'GET' && route === '/api/auth/me') {
          const m = /^Bearer (\S+)$/.exec(req.headers.authorization ?? '');
          if (m && tokens.has(m[1])) return reply(200, DEMO_ACCOUNT.user);
          return reply(401, { detail: 'Not signed in' });
        }
        if (req.method === 'GET' && (route === '/forgot' || route === '/register')) {
          res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
          return res.end(LINK_PAGE(route === '/forgot' ? 'Resetting a password' : 'Creating an account'));
        }
        return reply(404, { detail: 'Not found' });
      });
    },
  );
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(address.port || 443), address.hostname, () => {
      server.off('error', reject);
      resolve();
    });
  });
  return {
    url: `https://${address.hostname}:${server.address().port}`,
    // Resolves once every connection is closed.
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
