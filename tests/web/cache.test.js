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
const { requireSite, launch, openPage, fail, sleep, tempDir, main } = require('./page.js');

async function visit(browser, url) {
  const p = await openPage(browser, url);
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
  server.on('request', (request, response) =>
    response.on('finish', () => answers.push({ method: request.method, url: request.url, status: response.statusCode })));
  const sockets = new Set();
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  const browser = await launch();
  const url = server.url + '?time=fast';
  try {
    const first = await visit(browser, url);
    await first.until('the issue kept for offline reading', (s) => s.offlineReady, 10000);
    await first.page.close();

    answers.length = 0;
    const second = await visit(browser, url);
    await sleep(500);  // the worker's questions to the server, after the page has its answers
    const fetched = answers.filter((a) => a.method === 'GET' && a.status !== 304);
    if (fetched.length) fail(`the second visit fetched ${fetched.map((a) => `${a.url} (${a.status})`).join(', ')}`);
    if (!answers.some((a) => a.status === 304)) fail('the second visit asked the server nothing');
    await second.page.close();

    // A newer build of the issue on the server: the next visit says so.
    const now = new Date(Date.now() + 5000);
    for (const f of ['hell.no', 'hell.no.br', 'hell.no.gz']) fs.utimesSync(path.join(root, f), now, now);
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
