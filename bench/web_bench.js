// The browser host's figures, run by hand after bash scripts/build-web.sh and npm ci in
// tests/web:   node bench/web_bench.js [SITE]   (SITE: build-web/site)
//
//  - what a visitor downloads for the reader (page, script, program, issue), gzip-compressed;
//  - first frame after navigation in headless Chromium (median of 5 loads);
//  - main-thread CPU while the reader waits in the section menu, over 10 s, from the DevTools
//    protocol's performance metrics (TaskDuration);
//  - machine time (of the frames presented) against wall time over 60 s of the
//    advertisement, and the audio worklet's underruns.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { withSite, pressKey, sleep, main } = require('../tests/web/page.js');

const READER_DOWNLOAD = ['index.html', 'emag.js', 'reader.js', 'reader.wasm', 'suck.me', 'hell.no', 'fuck.dat', 'reader.dat'];

main(async () => {
  const site = process.argv[2] || path.join(__dirname, '..', 'build-web', 'site');
  let raw = 0, gz = 0;
  for (const f of READER_DOWNLOAD) {
    const bytes = fs.readFileSync(path.join(site, f));
    raw += bytes.length;
    gz += zlib.gzipSync(bytes, { level: 9 }).length;
  }
  console.log(`reader download: ${(raw / 1024).toFixed(0)} KB, ${(gz / 1024).toFixed(0)} KB with gzip`);

  await withSite(site, async ({ open }) => {
    const firsts = [];
    for (let i = 0; i < 5; i++) {
      const p = await open('');
      const s = await p.until('the first frame', (st) => st.firstFrameAt !== null, 10000);
      firsts.push(s.firstFrameAt);
      await p.page.close();
    }
    firsts.sort((a, b) => a - b);
    console.log(`first frame after navigation: ${firsts[2].toFixed(0)} ms (median; ${firsts.map((t) => t.toFixed(0)).join(', ')})`);

    // Into the section menu: the title, the letter, then Esc.
    const p = await open('');
    await p.waitForKeyWait(60000);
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
    console.log(`CPU in the section menu: ${(100 * (task1 - task0) / ((wall1 - wall0) / 1000)).toFixed(2)} % of a core (main thread, 10 s)`);
    await p.page.close();

    const ad = await open('?program=advert');
    await ad.page.click('#screen');
    await ad.until('sound', (s) => s.sound.started && s.soundRate > 0, 10000);
    await sleep(2000);
    const read = () => ad.page.evaluate(() => ({ machine: emag.machineMs, wall: performance.now(), queued: emag.sound.queued,
                                                 underruns: emag.sound.underruns, dropped: emag.sound.dropped }));
    const a = await read();
    await sleep(60000);
    const b = await read();
    const machine = (b.machine - a.machine) / 1000, wall = (b.wall - a.wall) / 1000;
    console.log(`advertisement: machine ${machine.toFixed(3)} s in ${wall.toFixed(3)} s of wall time ` +
                `(${(100 * (machine - wall) / wall).toFixed(3)} %); ${b.underruns - a.underruns} underruns, ` +
                `${b.dropped - a.dropped} samples dropped; ${(1000 * b.queued).toFixed(0)} ms queued in the output`);
  });
});
