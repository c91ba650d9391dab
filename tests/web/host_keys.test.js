// The host's own keys in the reader's page, as on the desktop: F11 runs machine time at 8x the
// wall clock (through the opening) and again at 1x, F12 captures (the pictures and the text
// screen come as downloads, the 720x400 one as the canvas shows it, and the end names them
// without the page's inner folder), Shift-F11 mutes and unmutes, Ctrl-C twice stops with
// status 130; and the page's stop button stops as well.
//
//   node host_keys.test.js SITE
'use strict';
const fs = require('fs');
const path = require('path');
const { withSite, fail, tempDir, main } = require('./page.js');

// The names of the downloads into `dir` as the browser finishes each (its own events), and a
// wait for the three files of one capture among them, which returns their paths.
async function watchDownloads(browser, dir) {
  const cdp = await browser.target().createCDPSession();
  const names = new Map(), done = [];
  let finished = () => {};
  cdp.on('Browser.downloadWillBegin', (e) => names.set(e.guid, e.suggestedFilename));
  cdp.on('Browser.downloadProgress', (e) => {
    if (e.state !== 'completed') return;
    done.push(names.get(e.guid));
    finished();
  });
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir, eventsEnabled: true });
  const capture = () => {
    const base = done.map((n) => /^(reader-\d{4}-\d\d-\d\d-\d{6})\.png$/.exec(n)).find(Boolean);
    const files = base && [base[1] + '.png', base[1] + '-960x720.png', base[1] + '.screen'];
    return files && files.every((f) => done.includes(f)) ? files.map((f) => path.join(dir, f)) : null;
  };
  return {
    capture: () => new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        try { fail(`no whole capture among the downloads: ${done.join(' ') || 'none'}`); } catch (e) { reject(e); }
      }, 20000);
      finished = () => {
        const files = capture();
        if (files) { clearTimeout(timer); resolve(files); }
      };
      finished();
    }),
  };
}

function pngSize(file) {
  const b = fs.readFileSync(file);
  if (b.length < 24 || b.toString('latin1', 1, 4) !== 'PNG' || b.toString('latin1', 12, 16) !== 'IHDR')
    fail(`${path.basename(file)} is not a PNG`);
  return `${b.readUInt32BE(16)}x${b.readUInt32BE(20)}`;
}

// Pixels where the PNG differs from the canvas.
function differingPixels(p, file) {
  return p.page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
                                           { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const off = new OffscreenCanvas(bitmap.width, bitmap.height);
    off.getContext('2d').drawImage(bitmap, 0, 0);
    const want = off.getContext('2d').getImageData(0, 0, off.width, off.height).data;
    const canvas = document.getElementById('screen');
    const have = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let differ = 0;
    for (let o = 0; o < have.length; o += 4)
      if (want[o] !== have[o] || want[o + 1] !== have[o + 1] || want[o + 2] !== have[o + 2]) differ++;
    return differ;
  }, fs.readFileSync(file).toString('base64'));
}

// Machine time against wall time over `ms` of the page's own clock (the wall clock is what
// the speed is measured against).
function machineSpeed(p, ms) {
  return p.page.evaluate(async (ms) => {
    const m0 = window.emag.machineMs, t0 = performance.now();
    await new Promise((resolve) => setTimeout(resolve, ms));
    return (window.emag.machineMs - m0) / (performance.now() - t0);
  }, ms);
}

main(async () => {
  const [site] = process.argv.slice(2);
  if (!site) fail('usage: node host_keys.test.js SITE');
  const downloads = tempDir('emag-captures-');

  await withSite(site, async ({ browser, open }) => {
    const captures = await watchDownloads(browser, downloads);

    const p = await open('');
    await p.until('the first frame', (s) => s.presents > 0);
    await p.page.focus('#screen');

    // F11: machine time at 8x, through the opening (loose bounds: the page's clock is read per
    // frame); then at 1x again in the section menu.
    await p.page.keyboard.press('F11');
    await p.until('fast-forward', (s) => s.fastForward, 5000);
    const fast = await machineSpeed(p, 2000);
    if (!(fast > 6 && fast < 9)) fail(`fast-forward runs machine time at ${fast.toFixed(2)}x, not about 8x`);
    await p.waitForKeyWait();
    await p.page.keyboard.press('F11');
    await p.until('fast-forward off', (s) => !s.fastForward, 5000);
    const normal = await machineSpeed(p, 1000);
    if (!(normal > 0.8 && normal < 1.2)) fail(`after fast-forward machine time runs at ${normal.toFixed(2)}x`);

    // F12: the capture, downloaded; the page is left alone (the program saw nothing).
    await p.page.keyboard.press('F12');
    const [picture, scaled, screen] = await captures.capture();
    if (pngSize(picture) !== '720x400') fail(`the capture is ${pngSize(picture)}, not 720x400`);
    if (pngSize(scaled) !== '960x720') fail(`the 4:3 capture is ${pngSize(scaled)}, not 960x720`);
    if (fs.statSync(screen).size !== 4000) fail(`the text screen is ${fs.statSync(screen).size} bytes, not 4000`);
    // The cursor's cell may be in the other phase.
    const differ = await differingPixels(p, picture);
    if (differ > 9 * 16) fail(`the capture differs from the canvas in ${differ} pixels`);

    // Shift-F11 mutes and unmutes.
    for (const muted of [true, false]) {
      await p.page.keyboard.down('Shift');
      await p.page.keyboard.press('F11');
      await p.page.keyboard.up('Shift');
      await p.until(muted ? 'sound off' : 'sound on', (s, want) => s.muted === want, 5000, muted);
    }

    // Ctrl-C twice: the end, with status 130 and the host's line.
    await p.page.keyboard.down('Control');
    await p.page.keyboard.press('KeyC');
    await p.page.keyboard.press('KeyC');
    await p.page.keyboard.up('Control');
    const end = await p.until('the end', (s) => s.ended, 10000);
    if (end.exitStatus !== 130) fail(`Ctrl-C twice ended with status ${end.exitStatus}, not 130`);
    const shown = await p.page.$eval('#output', (e) => e.textContent);
    if (!shown.includes('Ctrl-C was pressed twice')) fail(`the end shows ${JSON.stringify(shown)}`);
    if (!/captured reader-\d{4}-\d\d-\d\d-\d{6}\.png/.test(shown) || shown.includes('/captures'))
      fail(`the end does not name the capture as downloaded: ${JSON.stringify(shown)}`);

    // The stop button, in a page of its own, during the opening.
    const q = await open('');
    await q.until('the first frame', (s) => s.presents > 0);
    await q.page.click('#stop');
    const stopped = await q.until('the end', (s) => s.ended, 10000);
    if (stopped.exitStatus !== 130) fail(`the stop button ended with status ${stopped.exitStatus}, not 130`);
    if (await q.page.$eval('#again', (e) => e.hidden)) fail('after the stop button there is no link to start again');
  });
  fs.rmSync(downloads, { recursive: true, force: true });
});
