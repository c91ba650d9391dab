// The local server (host/web/serve.js) against hostile and odd requests, over raw sockets: a
// table of requests with the answer each must get, then random request lines (seeded; the
// seed is printed), each of which must get an HTTP answer or a closed connection, never a
// stall or a dead server. Needs no browser.
//
//   node serve.test.js [SEED]
'use strict';
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { serve } = require('../../host/web/serve.js');

function fail(message) {
  console.error(message);
  process.exit(1);
}

// Sends `bytes` on a fresh connection; resolves to { status, headers, body } of the answer
// (status 0: the server closed without one). The request asks for the connection to close
// after the answer; a stall of 3 s is reported as one.
function exchange(port, bytes) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    const timer = setTimeout(() => {
      socket.destroy();
      resolve({ stalled: true });
    }, 3000);
    socket.on('data', (c) => chunks.push(c));
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      const all = Buffer.concat(chunks);
      const split = all.indexOf('\r\n\r\n');
      const head = (split < 0 ? all : all.subarray(0, split)).toString('latin1').split('\r\n');
      const m = /^HTTP\/1\.1 (\d{3}) /.exec(head[0] || '');
      const headers = {};
      for (const line of head.slice(1)) {
        const i = line.indexOf(':');
        if (i > 0) headers[line.slice(0, i).toLowerCase()] = line.slice(i + 1).trim();
      }
      resolve({ status: m ? Number(m[1]) : 0, headers, body: split < 0 ? Buffer.alloc(0) : all.subarray(split + 4) });
    });
    socket.write(bytes);
  });
}

function request(port, line, headers = {}) {
  const head = [line, 'Host: 127.0.0.1', 'Connection: close', ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`)];
  return exchange(port, head.join('\r\n') + '\r\n\r\n');
}

// The site: a page, a file with its precompressed forms, a hashed name, a link inside and
// one out of the site, a FIFO, a folder.
function makeSite() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'emag-serve-'));
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'emag-outside-'));
  const site = path.join(root, 'site');
  fs.mkdirSync(path.join(site, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(site, 'index.html'), '<!doctype html><title>t</title>\n');
  const text = 'abcdefghijklmnopqrstuvwxyz'.repeat(40);
  fs.writeFileSync(path.join(site, 'a.txt'), text);
  fs.writeFileSync(path.join(site, 'a.txt.br'), zlib.brotliCompressSync(text));
  fs.writeFileSync(path.join(site, 'a.txt.gz'), zlib.gzipSync(text));
  fs.writeFileSync(path.join(site, 'prog.0123456789ab.js'), 'x');
  fs.writeFileSync(path.join(outside, 'secret'), 'secret');
  fs.symlinkSync(path.join(outside, 'secret'), path.join(site, 'out'));
  fs.symlinkSync(outside, path.join(site, 'outdir'));
  fs.symlinkSync('a.txt', path.join(site, 'in'));
  require('child_process').execFileSync('mkfifo', [path.join(site, 'fifo')]);
  return { root, outside, site, text };
}

// line: the request line; headers; want: the status, and what else to check of the answer.
function cases(text) {
  const long = '/' + 'a'.repeat(5000);
  return [
    { line: 'GET / HTTP/1.1', want: 200, body: '<!doctype html><title>t</title>\n' },
    { line: 'GET /sub/ HTTP/1.1', want: 404 },
    { line: 'GET /%00 HTTP/1.1', want: 400 },
    { line: 'GET /a.txt%00.html HTTP/1.1', want: 400 },
    { line: 'GET /%zz HTTP/1.1', want: 400 },
    { line: 'GET /../etc/passwd HTTP/1.1', want: 400 },
    { line: 'GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1', want: 400 },
    { line: 'GET /sub/..%2F..%2Fetc%2Fpasswd HTTP/1.1', want: 400 },
    { line: 'GET /a.txt%5c HTTP/1.1', want: 400 },
    { line: 'GET http://example.com/ HTTP/1.1', want: 400 },
    { line: 'GET * HTTP/1.1', want: 400 },
    { line: 'GET /out HTTP/1.1', want: 404 },
    { line: 'GET /outdir/secret HTTP/1.1', want: 404 },
    { line: 'GET /in HTTP/1.1', want: 200, body: text },
    { line: 'GET /fifo HTTP/1.1', want: 404 },
    { line: 'GET /sub HTTP/1.1', want: 404 },
    { line: 'GET /missing HTTP/1.1', want: 404 },
    { line: `GET ${long} HTTP/1.1`, want: 414 },
    { line: `GET /${'a'.repeat(100000)} HTTP/1.1`, want: [400, 414, 431] },
    { line: 'POST / HTTP/1.1', want: 405 },
    { line: 'DELETE /a.txt HTTP/1.1', want: 405 },
    { line: 'BREW / HTTP/1.1', want: [400, 405] },
    { line: 'GET / HTTP/9.9', want: [400, 505] },
    { line: 'garbage', want: 400 },
    { line: 'HEAD /a.txt HTTP/1.1', want: 200, body: '' },
    { line: 'GET /a.txt HTTP/1.1', headers: { Range: 'bytes=0-9' }, want: 206, body: text.slice(0, 10) },
    { line: 'GET /a.txt HTTP/1.1', headers: { Range: 'bytes=-5' }, want: 206, body: text.slice(-5) },
    { line: 'GET /a.txt HTTP/1.1', headers: { Range: 'bytes=99999-' }, want: 416 },
    { line: 'GET /a.txt HTTP/1.1', headers: { Range: 'bytes=5-2' }, want: 416 },
    { line: 'GET /a.txt HTTP/1.1', headers: { Range: 'bytes=0-1,4-5' }, want: 200, body: text },
    { line: 'GET /a.txt HTTP/1.1', headers: { Range: 'lines=1-2' }, want: 200, body: text },
    { line: 'GET /a.txt HTTP/1.1', headers: { 'Accept-Encoding': 'gzip, br' }, want: 200, encoding: 'br' },
    { line: 'GET /a.txt HTTP/1.1', headers: { 'Accept-Encoding': 'br;q=0, gzip' }, want: 200, encoding: 'gzip' },
    { line: 'GET /a.txt HTTP/1.1', headers: { 'Accept-Encoding': 'identity' }, want: 200, body: text },
    { line: 'GET /a.txt HTTP/1.1', headers: { 'If-Modified-Since': new Date(Date.now() + 60000).toUTCString() }, want: 304 },
    { line: 'GET /a.txt HTTP/1.1', headers: { 'If-Modified-Since': 'not a date' }, want: 200 },
    { line: 'GET /a.txt HTTP/1.1', headers: { 'If-None-Match': '"nope"' }, want: 200 },
    { line: 'GET /prog.0123456789ab.js HTTP/1.1', want: 200, cache: /immutable/ },
    { line: 'GET /a.txt HTTP/1.1', want: 200, cache: /^no-cache$/ },
  ];
}

function decoded(answer) {
  if (answer.headers['content-encoding'] === 'br') return zlib.brotliDecompressSync(answer.body).toString();
  if (answer.headers['content-encoding'] === 'gzip') return zlib.gunzipSync(answer.body).toString();
  return answer.body.toString();
}

async function runTable(port, text) {
  for (const c of cases(text)) {
    const a = await request(port, c.line, c.headers);
    const what = `${c.line.slice(0, 60)} ${JSON.stringify(c.headers || {})}`;
    const wanted = [].concat(c.want);
    if (a.stalled) fail(`${what}: no answer within 3 s`);
    if (!wanted.includes(a.status)) fail(`${what}: answered ${a.status}, not ${wanted.join(' or ')}`);
    if (c.body !== undefined && decoded(a) !== c.body) fail(`${what}: the body is not what was asked for`);
    if (c.encoding && (a.headers['content-encoding'] !== c.encoding || decoded(a) !== text))
      fail(`${what}: encoding ${a.headers['content-encoding']}, not ${c.encoding} of the file`);
    if (c.cache && !c.cache.test(a.headers['cache-control'] || '')) fail(`${what}: Cache-Control ${a.headers['cache-control']}`);
  }
  // The validators a 200 gives make the next request a 304.
  const first = await request(port, 'GET /a.txt HTTP/1.1');
  const again = await request(port, 'GET /a.txt HTTP/1.1', { 'If-None-Match': first.headers.etag });
  if (again.status !== 304 || again.body.length) fail(`a request with the file's ETag answered ${again.status}`);
  const since = await request(port, 'GET /a.txt HTTP/1.1', { 'If-Modified-Since': first.headers['last-modified'] });
  if (since.status !== 304) fail(`a request with the file's Last-Modified answered ${since.status}`);
}

// A small seeded generator (mulberry32), so that a failing run can be repeated.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PIECES = ['/', '..', '.', '%', '%00', '%2e', '%2f', '%5c', '%ff', '%c0%af', '\\', 'a.txt', 'index.html', 'in', 'out',
  'outdir', 'fifo', 'sub', '?', '#', ' ', '\t', '\0', '\u00e9', '\u2028', '~', '*', 'http://x', '//', ';', '%25'];
const METHODS = ['GET', 'HEAD', 'POST', 'PUT', 'OPTIONS', 'CONNECT', 'get', '', 'G\0T'];

async function runRandom(port, seed, count) {
  const next = random(seed);
  const pick = (list) => list[Math.floor(next() * list.length)];
  for (let i = 0; i < count; i++) {
    let target = '';
    const parts = 1 + Math.floor(next() * 8);
    for (let k = 0; k < parts; k++) target += pick(PIECES);
    if (next() < 0.1) target = target.repeat(1 + Math.floor(next() * 500));
    let bytes = `${pick(METHODS)} ${target} HTTP/1.${Math.floor(next() * 3)}\r\nConnection: close\r\n`;
    if (next() < 0.3) bytes += `Range: bytes=${Math.floor(next() * 2000) - 500}-${Math.floor(next() * 2000) - 500}\r\n`;
    if (next() < 0.3) bytes += `Accept-Encoding: ${pick(['br', 'gzip', 'br;q=x', ',,,', 'gzip;q=0'])}\r\n`;
    if (next() < 0.1) bytes = Buffer.from(Array.from({ length: 1 + Math.floor(next() * 300) }, () => Math.floor(next() * 256)));
    const a = await exchange(port, typeof bytes === 'string' ? bytes + '\r\n' : Buffer.concat([bytes, Buffer.from('\r\n\r\n')]));
    if (a.stalled) fail(`seed ${seed}, request ${i}: no answer within 3 s to ${JSON.stringify(bytes.toString().slice(0, 80))}`);
    if (a.status >= 500 && a.status !== 505) fail(`seed ${seed}, request ${i}: ${a.status} for ${JSON.stringify(bytes.toString().slice(0, 80))}`);
  }
}

(async () => {
  const seed = Number(process.argv[2]) || Date.now() % 1000000;
  const { root, outside, site, text } = makeSite();
  const server = await serve(site);
  const { port } = server.address();
  try {
    await runTable(port, text);
    await runRandom(port, seed, 400);
    const still = await request(port, 'GET /a.txt HTTP/1.1');
    if (still.status !== 200 || still.body.toString() !== text) fail(`after the random requests the server answers ${still.status}`);
  } finally {
    server.close();
    fs.rmSync(root, { recursive: true, force: true });
    fs.rmSync(outside, { recursive: true, force: true });
  }
  console.log(`the table of requests answered as expected; 400 random requests (seed ${seed}) answered`);
})().catch((error) => fail(error.stack));
