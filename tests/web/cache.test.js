// The site loads once: a second visit gets nothing but 304 answers (the service worker
// answers from its cache and asks the server whether anything changed); a file of the issue
// that changed on the server is reported on the page as a newer build; and with the server
// gone the page still loads and the reader runs to its title.
//
//   node cache.test.js SITE
'use strict';
const fs = require('fs');
const path = require('path');
const { serve } = require('../../host/web/serve.js');
const { requireSite, launch, openPage, fail, sleep, tempDir, main, issueFiles } = require('./page.js');

const HASHED = /\.[0-9a-f]{12}\.[A-Za-z0-9]+$/;  // names the worker never asks for again

async function visit(browser, url, before) {
  const p = await openPage(browser, url, before);
  await p.until('the title', (s) => s.ended || (s.listening && s.waiting && s.presents >= s.presentsAtWait + 2), 30000);
  return p;
}

main(async () => {
  const [site] = process.argv.slice(2);
  if (!site) fail('usage: node cache.test.js SITE');
  requireSite(site);
  // A copy of the site, so that a file of it can change.
  const root = tempDir('emag-cache-');
  for (const f of fs.readdirSync(site)) fs.copyFileSync(path.join(site, f), path.join(root, f));
  const server = await serve(root);
  const answers = [];
  let answered = () => {};
  server.on('request', (request, response) => response.on('finish', () => {
    answers.push({ method: request.method, url: request.url, status: response.statusCode });
    answered();
  }));
  // Resolves once the server has answered every one of `urls` (path and query).
  const answeredAll = (urls) => new Promise((resolve) => {
    answered = () => { if ([...urls].every((u) => answers.some((a) => a.url === u))) resolve(); };
    answered();
  });
  const sockets = new Set();
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  const browser = await launch();
  const url = server.url + '?time=fast';
  try {
    const first = await visit(browser, url);
    await first.until('the issue kept for offline reading', (s) => s.offlineReady, 10000);
    await first.page.close();

    // What the worker answers from its cache it asks the server for again, after the page has
    // its answer: each of those questions is waited for.
    answers.length = 0;
    const fromCache = new Set();
    const second = await visit(browser, url, (page) => page.on('response', (r) => {
      const u = new URL(r.url());
      if (r.fromServiceWorker() && !HASHED.test(u.pathname)) fromCache.add(u.pathname + u.search);
    }));
    const asked = answeredAll(fromCache);
    if (!(await Promise.race([asked.then(() => true), sleep(10000).then(() => false)])))
      fail(`the worker did not ask the server again for ${[...fromCache].filter((u) => !answers.some((a) => a.url === u)).join(', ')}`);
    const fetched = answers.filter((a) => a.method === 'GET' && a.status !== 304);
    if (fetched.length) fail(`the second visit fetched ${fetched.map((a) => `${a.url} (${a.status})`).join(', ')}`);
    if (!answers.some((a) => a.status === 304)) fail('the second visit asked the server nothing');
    await second.page.close();

    // A newer build of the issue on the server: the next visit says so.
    const now = new Date(Date.now() + 5000);
    const index = issueFiles(root).index;
    for (const f of [index, index + '.br', index + '.gz']) fs.utimesSync(path.join(root, f), now, now);
    const third = await visit(browser, url);
    await third.until('the notice of a newer build', (s) => s.newerBuild, 10000);
    if (await third.page.$eval('#newer', (e) => e.hidden)) fail('the newer build is not shown on the page');
    await third.page.close();

    // Offline: the server is gone.
    server.close();
    for (const s of sockets) s.destroy();
    const offline = await visit(browser, url);
    const s = await offline.state();
    if (s.ended) fail(`offline, the reader ended: ${s.output}`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
  console.log('second visit: only 304 answers; a newer build is reported; offline the reader runs');
});
