// A loopback HTTPS release feed for the updater's tests. Usage:
//   node feed_server.mjs <cert.pem> <key.pem> <routes.json>
// Prints the port it listens on, then serves the routes: each path maps to
// {status, body?, file?, location?, stall?, endless?}. The routes file is read on every request,
// so a test may rewrite it between calls; every request is logged to <routes.json>.log.
import https from 'node:https';
import fs from 'node:fs';

const [cert, key, routesFile] = process.argv.slice(2);
const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, (req, res) => {
  const routes = JSON.parse(fs.readFileSync(routesFile, 'utf8'));
  fs.appendFileSync(`${routesFile}.log`, `${req.url}\t${req.headers.accept ?? ''}\t${req.headers['user-agent'] ?? ''}\n`);
  const route = routes[req.url.split('?')[0]];
  if (!route) { res.writeHead(404); res.end(); return; }
  const headers = {};
  if (route.location) headers.location = route.location;
  if (route.stall) { res.writeHead(route.status ?? 200, headers); res.write('x'); return; }
  if (route.endless) {
    res.writeHead(route.status ?? 200, headers);
    const chunk = Buffer.alloc(64 * 1024, 0x41);
    const pump = () => { while (res.write(chunk)) {} res.once('drain', pump); };
    res.on('error', () => {});
    pump();
    return;
  }
  const body = route.file ? fs.readFileSync(route.file) : Buffer.from(route.body ?? '');
  res.writeHead(route.status ?? 200, headers);
  res.end(body);
});
server.listen(0, '127.0.0.1', () => { process.stdout.write(`${server.address().port}\n`); });
