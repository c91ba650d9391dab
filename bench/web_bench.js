// The browser host's figures, run by hand after bash scripts/build-web.sh and npm ci in
// tests/web:   node bench/web_bench.js [SITE]   (SITE: build-web/site)
//
//  - what a visitor downloads for the reader on a first visit: the files' brotli copies
//    (page, script, program, issue, service worker), and the bytes the server sent to
//    Chromium (which asks for brotli over HTTPS only, so gzip here);
//  - what a second visit costs over the network: the bytes the server sent (the service
//    worker answers from its cache and revalidates);
//  - first frame after navigation, cold cache (a fresh browser context each time), median of
//    5, unthrottled and on a 1.6 Mbit/s link with 150 ms latency;
//  - main-thread CPU while the reader waits in the section menu, over 10 s, from the DevTools
//    protocol's performance metrics (TaskDuration);
//  - machine time (of the frames presented) against wall time over 60 s of the
//    advertisement, and the audio worklet's underruns (--advert; it takes a minute).
'use strict';
const fs = require('fs');
const path = require('path');
const { serve } = require('../host/web/serve.js');
const { siteManifest } = require('../host/web/finish_site.js');
const { requireSite, launch, openPage, pressKey, sleep, main } = require('../tests/web/page.js');

// The site's own files a first visit of the reader fetches, by their names in this build.
function readerFiles(site) {
  const manifest = siteManifest(site);
  const issue = [...Object.values(manifest.issueFiles), 'issue.json'];
  return ['index.html', 'sw.js', ...['emag.js', 'reader.js', 'reader.wasm'].map((n) => manifest.files[n].name), ...issue]
    .filter((n) => fs.existsSync(path.join(site, n)));
}

function brotliBytes(site, names) {
  let raw = 0, br = 0;
  for (const n of names) {
    const file = path.join(site, n);
    raw += fs.statSync(file).size;
    br += fs.statSync(fs.existsSync(file + '.br') ? file + '.br' : file).size;
  }
  return { raw, br };
}

// The server's bytes written, and its answers, from here on.
function watchServer(server) {
  const sockets = new Set();
  let closedBytes = 0;
  const answers = [];
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => { closedBytes += s.bytesWritten; sockets.delete(s); });
  });
  server.on('request', (request, response) => response.on('finish', () =>
    answers.push({ url: request.url, status: response.statusCode, encoding: response.getHeader('Content-Encoding') })));
  const total = () => closedBytes + [...sockets].reduce((sum, s) => sum + s.bytesWritten, 0);
  return { total, answers };
}

async function toTitle(p) {
  return p.until('the title', (s) => s.listening && s.waiting && s.presents >= s.presentsAtWait + 2, 60000);
}

async function firstFrames(browser, url, conditions) {
  const times = [];
  for (let i = 0; i < 5; i++) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    if (conditions) {
      const cdp = await page.createCDPSession();
      await cdp.send('Network.emulateNetworkConditions', { offline: false, ...conditions });
    }
    await page.goto(url);
    await page.waitForFunction(() => window.emag && window.emag.firstFrameAt !== null, { timeout: 60000, polling: 20 });
    times.push(await page.evaluate(() => window.emag.firstFrameAt));
    await context.close();
  }
  times.sort((a, b) => a - b);
  return `${times[2].toFixed(0)} ms (median; ${times.map((t) => t.toFixed(0)).join(', ')})`;
}

async function menuCpu(browser, url) {
  const p = await openPage(browser, url);
  await toTitle(p);
  await pressKey(p.page, 'Space');
  await p.waitForKeyWait(60000);
  await pressKey(p.page, 'Esc');
  await p.waitForKeyWait(60000);
  await sleep(1000);
  const cdp = await p.page.target().createCDPSession();
  await cdp.send('Performance.enable');
  const metric = async (name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
  const task0 = await metric('TaskDuration'), wall0 = Date.now();
  await sleep(10000);
  const task1 = await metric('TaskDuration'), wall1 = Date.now();
  await p.page.close();
  return (100 * (task1 - task0) / ((wall1 - wall0) / 1000)).toFixed(2);
}

async function advertTiming(browser, url) {
  const ad = await openPage(browser, url + '?program=advert');
  await ad.until('the program to listen', (s) => s.listening, 20000);
  await ad.page.click('#screen');
  await ad.until('sound', (s) => s.sound.started && s.soundRate > 0, 10000);
  await sleep(2000);
  const read = () => ad.page.evaluate(() => ({ machine: emag.machineMs, wall: performance.now(), queued: emag.sound.queued,
                                               underruns: emag.sound.underruns, dropped: emag.sound.dropped }));
  const a = await read();
  await sleep(60000);
  const b = await read();
  const machine = (b.machine - a.machine) / 1000, wall = (b.wall - a.wall) / 1000;
  return `machine ${machine.toFixed(3)} s in ${wall.toFixed(3)} s of wall time ` +
         `(${(100 * (machine - wall) / wall).toFixed(3)} %); ${b.underruns - a.underruns} underruns, ` +
         `${b.dropped - a.dropped} samples dropped; ${(1000 * b.queued).toFixed(0)} ms queued in the output`;
}

main(async () => {
  const args = process.argv.slice(2);
  const site = args.find((a) => !a.startsWith('--')) || path.join(__dirname, '..', 'build-web', 'site');
  requireSite(site);
  const files = brotliBytes(site, readerFiles(site));
  console.log(`reader download, first visit: ${(files.br / 1024).toFixed(0)} KB with brotli (${(files.raw / 1024).toFixed(0)} KB raw)`);

  const server = await serve(site);
  const watch = watchServer(server);
  const browser = await launch();
  try {
    const url = server.url;
    const first = await openPage(browser, url);
    await toTitle(first);
    await first.until('the issue kept for offline reading', (s) => s.offlineReady, 10000);
    await sleep(500);
    const firstBytes = watch.total();
    const firstAnswers = watch.answers.length;
    const encodings = [...new Set(watch.answers.map((a) => a.encoding).filter(Boolean))].join(', ');
    await first.page.close();
    const second = await openPage(browser, url);
    await toTitle(second);
    await sleep(1000);
    const secondBytes = watch.total() - firstBytes;
    const statuses = watch.answers.slice(firstAnswers).map((a) => `${a.url} ${a.status}`);
    console.log(`first visit over the network: ${(firstBytes / 1024).toFixed(0)} KB (${encodings || 'uncompressed'})`);
    console.log(`second visit over the network: ${secondBytes} bytes (${statuses.join(', ')})`);
    await second.page.close();

    console.log(`first frame, cold cache, unthrottled: ${await firstFrames(browser, url)}`);
    const slow = { latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 0.75e6 / 8 };
    console.log(`first frame, cold cache, 1.6 Mbit/s and 150 ms: ${await firstFrames(browser, url, slow)}`);
    console.log(`CPU in the section menu: ${await menuCpu(browser, url)} % of a core (main thread, 10 s)`);
    if (args.includes('--advert')) console.log(`advertisement: ${await advertTiming(browser, url)}`);
  } finally {
    await browser.close();
    server.close();
  }
});
