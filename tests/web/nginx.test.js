// The shipped nginx example (host/web/nginx.conf) serving a copy of the site: nginx runs in
// the foreground on a free port with that server block (its root and port changed), and the
// answers must carry what the local server's carry: application/wasm, immutable caching for
// hashed names and revalidation (304) for the rest, the gzip copies, no symbolic links and
// no hidden files. Skipped without nginx.
//
//   node nginx.test.js SITE NGINX_CONF
'use strict';
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const NGINX = ['/usr/sbin/nginx', '/usr/bin/nginx'].find((f) => fs.existsSync(f));

function fail(message) {
  console.error(message);
  process.exit(1);
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function get(port, file, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: file, headers }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

// Resolves once nginx has written `pidFile`, which it does after its sockets listen; fails
// when nginx ends first.
function listening(nginx, pidFile) {
  return new Promise((resolve) => {
    const ended = (code) => fail(`nginx ended (${code}) before it listened`);
    const watcher = fs.watch(path.dirname(pidFile), () => written());
    const written = () => {
      if (!fs.existsSync(pidFile)) return;
      watcher.close();
      nginx.off('exit', ended);
      resolve();
    };
    nginx.once('exit', ended);
    written();
  });
}

(async () => {
  const [site, conf] = process.argv.slice(2);
  if (!conf) fail('usage: node nginx.test.js SITE NGINX_CONF');
  if (!NGINX) {
    console.log('skipped: no nginx (bash scripts/install-deps.sh installs nginx-light)');
    process.exit(77);
  }
  if (!fs.existsSync(path.join(site, 'index.html'))) {
    console.log(`skipped: no web build in ${site} (bash scripts/build-web.sh; bash test.sh does it)`);
    process.exit(77);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'emag-nginx-'));
  const root = path.join(dir, 'site');
  fs.mkdirSync(root);
  for (const f of fs.readdirSync(site)) fs.copyFileSync(path.join(site, f), path.join(root, f));
  fs.symlinkSync('/etc/hostname', path.join(root, 'out'));
  fs.writeFileSync(path.join(root, '.hidden'), 'x');
  const port = await freePort();
  const server = fs.readFileSync(conf, 'utf8').replace(/listen \[::\]:80;\n/, '')
    .replace('listen 80;', `listen 127.0.0.1:${port};`).replace('root /srv/emag;', `root ${root};`);
  fs.writeFileSync(path.join(dir, 'server.conf'), server);
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `daemon off; master_process off; pid ${dir}/nginx.pid;
error_log ${dir}/error.log; events {}
http { access_log off; client_body_temp_path ${dir}/body; proxy_temp_path ${dir}/proxy;
fastcgi_temp_path ${dir}/fastcgi; uwsgi_temp_path ${dir}/uwsgi; scgi_temp_path ${dir}/scgi;
include ${dir}/server.conf; }
`);
  const check = spawnSync(NGINX, ['-t', '-p', dir, '-c', path.join(dir, 'nginx.conf')], { encoding: 'utf8' });
  if (check.status !== 0) fail(`nginx refuses the example: ${check.stderr}`);
  fs.rmSync(path.join(dir, 'nginx.pid'), { force: true });  // the check leaves one
  const nginx = spawn(NGINX, ['-p', dir, '-c', path.join(dir, 'nginx.conf')], { stdio: 'inherit' });
  try {
    await listening(nginx, path.join(dir, 'nginx.pid'));
    const page = await get(port, '/');
    if (page.status !== 200) fail(`the page answered ${page && page.status}`);
    if (page.headers['cache-control'] !== 'no-cache') fail(`the page's Cache-Control is ${page.headers['cache-control']}`);
    const again = await get(port, '/', { 'If-None-Match': page.headers.etag });
    if (again.status !== 304) fail(`the page with its ETag answered ${again.status}`);
    const wasm = fs.readdirSync(root).find((f) => /^reader\.[0-9a-f]{12}\.wasm$/.test(f));
    const program = await get(port, '/' + wasm, { 'Accept-Encoding': 'gzip' });
    if (program.headers['content-type'] !== 'application/wasm') fail(`${wasm} comes as ${program.headers['content-type']}`);
    if (!/immutable/.test(program.headers['cache-control'] || '')) fail(`${wasm} has Cache-Control ${program.headers['cache-control']}`);
    if (program.headers['content-encoding'] !== 'gzip') fail(`${wasm} came without its gzip copy`);
    for (const f of ['/out', '/.hidden']) {
      const a = await get(port, f);
      if (a.status !== 403 && a.status !== 404) fail(`${f} answered ${a.status}`);
    }
  } finally {
    nginx.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log('the nginx example serves the site as the local server does');
})().catch((error) => fail(error.stack));
