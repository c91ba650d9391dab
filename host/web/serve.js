// A static file server for the site (build-web/site, or a shelf `issue publish` made):
// `node host/web/serve.js DIR [PORT]` serves DIR on 127.0.0.1 and prints the address (bash
// run.sh --web uses it). PORT 0 takes a free one. The browser tests use serve() from here too.
//
// What it serves and how:
//  - GET and HEAD only; only regular files inside DIR, reached without leaving it (a symbolic
//    link that points out of DIR, a FIFO, a device or a folder is "not found"); a path with a
//    NUL, a control character, a backslash or a ".." part is refused.
//  - Files whose name carries a content hash (NAME.0123456789ab.EXT) are `immutable`; every
//    other file is revalidated (ETag and Last-Modified, 304 when unchanged).
//  - FILE.br and FILE.gz beside FILE (made at build time) are served for FILE when the request
//    accepts that encoding.
//  - One byte range (`Range: bytes=A-B`) of an uncompressed answer; anything else in a Range
//    header is ignored and the whole file sent.
// A request the handler cannot make sense of gets a 4xx answer; nothing a client sends stops
// the server.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8', '.png': 'image/png', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.svg': 'image/svg+xml', '.tar': 'application/x-tar', '.gz': 'application/gzip',
  '.zip': 'application/zip', '.webmanifest': 'application/manifest+json',
};
// A content hash in the name: the file never changes under that name.
const HASHED = /\.[0-9a-f]{12}\.[A-Za-z0-9]+$/;
const MAX_URL = 4096;
const ENCODINGS = [['br', '.br'], ['gzip', '.gz']];

function isHashed(name) { return HASHED.test(name); }

// The path of the request inside the site ("/a/b.html"), or an HTTP status to answer with.
function requestPath(url) {
  if (typeof url !== 'string' || url.length > MAX_URL) return 414;
  if (!url.startsWith('/')) return 400;
  let name;
  try {
    name = decodeURIComponent(url.replace(/[?#].*$/s, ''));
  } catch (e) {
    return 400;
  }
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f\\]/.test(name)) return 400;
  if (name.split('/').some((part) => part === '..')) return 400;
  if (name.endsWith('/')) name += 'index.html';
  return name;
}

// The encodings the request accepts, from its Accept-Encoding header (q=0 refuses one).
function acceptedEncodings(header) {
  const accepted = new Set();
  for (const part of String(header || '').split(',')) {
    const [token, ...params] = part.trim().toLowerCase().split(';');
    const q = params.map((p) => /^\s*q=([0-9.]+)\s*$/.exec(p)).find(Boolean);
    if (token && !(q && Number(q[1]) === 0)) accepted.add(token);
  }
  return accepted;
}

// Opens `file` for reading when it is a regular file inside `root` (both real paths); the
// descriptor and its stat, or null. O_NONBLOCK keeps a FIFO from holding the open up.
async function openRegular(root, file) {
  let real;
  try {
    real = await fs.promises.realpath(file);
  } catch (e) {
    return null;
  }
  if (!real.startsWith(root + path.sep)) return null;
  let handle;
  try {
    handle = await fs.promises.open(real, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    const stat = await handle.stat();
    if (stat.isFile()) return { handle, stat };
  } catch (e) {
    // Unreadable: as if it were not there.
  }
  if (handle) await handle.close().catch(() => {});
  return null;
}

// The file to send for `file`: a precompressed one where the request accepts it, else the file.
async function chooseVariant(root, file, request) {
  const accepted = acceptedEncodings(request.headers['accept-encoding']);
  for (const [encoding, suffix] of ENCODINGS) {
    if (!accepted.has(encoding)) continue;
    const opened = await openRegular(root, file + suffix);
    if (opened) return { ...opened, encoding };
  }
  const opened = await openRegular(root, file);
  return opened && { ...opened, encoding: null };
}

function entityTag(stat, encoding) {
  return `"${stat.size.toString(16)}-${Math.floor(stat.mtimeMs).toString(16)}${encoding ? '-' + encoding : ''}"`;
}

function notModified(request, tag, stat) {
  const match = request.headers['if-none-match'];
  if (match !== undefined) return match.split(',').some((t) => t.trim() === tag || t.trim() === '*');
  const since = Date.parse(request.headers['if-modified-since'] || '');
  return !Number.isNaN(since) && Math.floor(stat.mtimeMs / 1000) * 1000 <= since;
}

// One satisfiable range [start, end] of `size` bytes, 'unsatisfiable', or null (whole file).
function byteRange(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(String(header || '').trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  let start, end;
  if (m[1] === '') {
    start = Math.max(0, size - Number(m[2]));
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  }
  if (!Number.isSafeInteger(start) || start >= size || end < start) return 'unsatisfiable';
  return [start, end];
}

function answer(response, status, headers = {}) {
  for (const [name, value] of Object.entries({ 'Content-Type': 'text/plain; charset=utf-8', ...headers })) response.setHeader(name, value);
  response.writeHead(status);
  response.end(status >= 400 ? `${http.STATUS_CODES[status] || 'error'}\n` : undefined);
}

async function handle(root, request, response) {
  if (request.method !== 'GET' && request.method !== 'HEAD') return answer(response, 405, { Allow: 'GET, HEAD' });
  const name = requestPath(request.url);
  if (typeof name === 'number') return answer(response, name);
  const file = path.join(root, name);
  const variant = await chooseVariant(root, file, request);
  if (!variant) return answer(response, 404);
  const { handle: fileHandle, stat, encoding } = variant;
  let streaming = false;
  try {
    const tag = entityTag(stat, encoding);
    const headers = {
      'Content-Type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
      'Cache-Control': isHashed(name) ? 'public, max-age=31536000, immutable' : 'no-cache',
      ETag: tag,
      'Last-Modified': stat.mtime.toUTCString(),
      Vary: 'Accept-Encoding',
      'X-Content-Type-Options': 'nosniff',
    };
    if (encoding) headers['Content-Encoding'] = encoding;
    else headers['Accept-Ranges'] = 'bytes';
    // A 304 carries only what it must (the validators and the caching), being most of what a
    // second visit costs.
    if (notModified(request, tag, stat)) {
      response.writeHead(304, { ETag: tag, 'Cache-Control': headers['Cache-Control'], Vary: headers.Vary });
      return response.end();
    }
    const range = encoding ? null : byteRange(request.headers.range, stat.size);
    if (range === 'unsatisfiable') return answer(response, 416, { 'Content-Range': `bytes */${stat.size}` });
    const [start, end] = range || [0, stat.size - 1];
    if (range) headers['Content-Range'] = `bytes ${start}-${end}/${stat.size}`;
    headers['Content-Length'] = String(Math.max(0, end - start + 1));
    for (const [header, value] of Object.entries(headers)) response.setHeader(header, value);
    response.writeHead(range ? 206 : 200);
    if (request.method === 'HEAD' || stat.size === 0) return response.end();
    const stream = fileHandle.createReadStream({ start, end, autoClose: true });
    streaming = true;
    stream.on('error', () => response.destroy());
    stream.pipe(response);
  } finally {
    if (!streaming) await fileHandle.close().catch(() => {});
  }
}

// Resolves to the listening server; its address is server.url.
function serve(root, port = 0) {
  const realRoot = fs.realpathSync(path.resolve(root));
  const server = http.createServer((request, response) => {
    handle(realRoot, request, response).catch(() => {
      if (!response.headersSent) answer(response, 500);
      else response.destroy();
    });
  });
  // A request line or header Node's parser refuses: a plain 400, and the connection goes.
  server.on('clientError', (error, socket) => {
    if (socket.writable && !socket.writableEnded) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
    else socket.destroy();
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.url = `http://127.0.0.1:${server.address().port}/`;
      resolve(server);
    });
  });
}

module.exports = { serve, requestPath, isHashed };

if (require.main === module) {
  const [root, port] = process.argv.slice(2);
  if (!root || !fs.existsSync(path.join(root, 'index.html'))) {
    console.error('usage: node serve.js SITE_DIR [PORT]  (SITE_DIR holds index.html)');
    process.exit(64);
  }
  serve(root, Number(port || 0)).then((server) => {
    console.log(`The site is at ${server.url} (Ctrl-C stops the server)`);
  }, (error) => {
    console.error(`cannot serve on port ${port}: ${error.message}`);
    process.exit(1);
  });
}
