// Local HTTPS server for tests only, standing in for the tunnel client's release host.
//   node release_server.mjs KEY CERT ROUTES REQUESTS READY
// ROUTES is a JSON file read on every request, mapping "host/path" to
// {"status": 200, "location": "...", "file": "...", "cut_after": bytes, "delay_ms": ms,
// "hold_until": path}; a path with no route answers 404, with delay_ms the answer begins that much
// later, and with hold_until once that file exists. Each request appends "host/path" to REQUESTS.
// READY is written once listening.
import fs from 'node:fs';
import https from 'node:https';

const [key, cert, routesFile, requestsFile, readyFile] = process.argv.slice(2);

function answer(res, route) {
  const body = route.file ? fs.readFileSync(route.file) : Buffer.alloc(0);
  const headers = { 'Content-Length': body.length };
  if (route.location) headers.Location = route.location;
  res.writeHead(route.status ?? 200, headers);
  if (route.cut_after !== undefined) {
    // Half a body, then the connection goes away.
    res.write(body.subarray(0, route.cut_after), () => res.socket.destroy());
    return;
  }
  res.end(body);
}

const server = https.createServer(
  { key: fs.readFileSync(key), cert: fs.readFileSync(cert) },
  (req, res) => {
    const where = `${(req.headers.host ?? '').split(':')[0]}${req.url}`;
    fs.appendFileSync(requestsFile, `${where}\n`);
    let routes = {};
    try {
      routes = JSON.parse(fs.readFileSync(routesFile, 'utf8'));
    } catch {}
    const route = routes[where];
    if (!route) {
      res.writeHead(404, { 'Content-Length': 0 });
      res.end();
      return;
    }
    const held = () => route.hold_until && !fs.existsSync(route.hold_until);
    const answerWhenFree = () => (held() ? setTimeout(answerWhenFree, 50) : answer(res, route));
    setTimeout(answerWhenFree, route.delay_ms ?? 0);
  },
);
server.listen(443, '127.0.0.1', () => fs.writeFileSync(readyFile, 'ready'));
