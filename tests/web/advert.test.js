// The board advertisement in the page: the hint names the gesture for sound; a key pressed
// for it starts the sound and does not reach the program (the advertisement goes on); the
// marquee on row 24 moves one character a frame (from the frames the page draws, against
// the machine time each was drawn at); the sound output carries non-silent samples; the mute
// button mutes; the next key ends the program with its credit line under the canvas. The page
// offers no text edition for it.
//
//   node advert.test.js SITE CREDIT_FILE
'use strict';
const fs = require('fs');
const { withSite, pressKey, fail, main } = require('./page.js');

const FRAME_MS = 14.268017;   // one frame of the 70 Hz text mode
const MARQUEE_ROW = 23;       // row 24, counted from 0

main(async () => {
  const [site, creditFile] = process.argv.slice(2);
  if (!creditFile) fail('usage: node advert.test.js SITE CREDIT_FILE');
  const credit = fs.readFileSync(creditFile, 'utf8').split('\n').find((l) => l && !l.startsWith('#'));

  await withSite(site, async ({ open }) => {
    const p = await open('?program=advert');
    await p.until('the program to listen', (s) => s.listening, 20000);
    const hint = await p.page.$eval('#status', (e) => e.textContent);
    if (!/press any key, to start the sound/.test(hint)) fail(`the hint for sound says "${hint}"`);
    if (!(await p.page.$eval('#as-text', (e) => e.hidden))) fail('the advertisement\'s page offers a text edition');
    // Every drawn frame's marquee row, one number per cell (the shape of its character: the
    // columns have colours of their own), with the machine time it shows.
    await p.page.evaluate((row) => {
      window.marquee = [];
      const host = window.Module.emagHost;
      const present = host.present;
      host.present = (rgb, width, height, ms) => {
        if (rgb) {
          const cells = [];
          for (let col = 0; col < 80; col++) {
            let h = 2166136261;
            for (let y = row * 16; y < row * 16 + 16; y++)
              for (let x = col * 9; x < col * 9 + 9; x++) {
                const o = (y * width + x) * 3;
                h = Math.imul(h ^ (rgb[o] | rgb[o + 1] | rgb[o + 2] ? 1 : 0), 16777619);
              }
            cells.push(h >>> 0);
          }
          window.marquee.push({ ms, cells });
        }
        present(rgb, width, height, ms);
      };
    }, MARQUEE_ROW);
    await p.page.focus('#screen');
    await pressKey(p.page, 'Space');  // the gesture that lets the sound start

    // The advertisement runs in real time, with its sound: the marquee is watched over three
    // seconds of it (from 3 to 6 s of machine time), frame by frame as the page draws them.
    await p.page.waitForFunction(() => window.marquee.some((f) => f.ms > 6000), { timeout: 30000 });
    if ((await p.state()).ended) fail('the key that started the sound ended the advertisement');
    const frames = await p.page.evaluate(() => window.marquee.filter((f) => f.ms > 3000));
    // Pairs about 20 frames apart: the later row is the earlier one moved left by as many
    // characters as frames went by. A frame may show the row half rewritten (the program
    // writes it a character at a time), and the retrace may fall either side of a frame, so
    // a pair may be out by a character or two; over all pairs it comes out even.
    let pairs = 0, moved = 0, framesElapsed = 0;
    for (let i = 0; i < frames.length; i += 5) {
      const a = frames[i];
      const b = frames.find((f) => f.ms >= a.ms + 20 * FRAME_MS);
      if (!b) break;
      let shift = -1, best = 0;
      for (let k = 0; k < 60; k++) {
        let same = 0;
        for (let col = 0; col + k < 80; col++) same += b.cells[col] === a.cells[col + k] ? 1 : 0;
        if (same > best) [shift, best] = [k, same];
      }
      const elapsed = (b.ms - a.ms) / FRAME_MS;
      if (best < (80 - shift) / 2 || Math.abs(shift - elapsed) > 2)
        fail(`the marquee moved ${shift} characters in ${elapsed.toFixed(2)} frames`);
      moved += shift;
      framesElapsed += elapsed;
      pairs++;
    }
    if (Math.abs(moved / framesElapsed - 1) > 0.02)
      fail(`the marquee moved ${moved} characters in ${framesElapsed.toFixed(1)} frames`);
    if (pairs < 10) fail(`only ${pairs} pairs of marquee frames to compare (${frames.length} frames drawn)`);

    const sound = await p.until('sound', (s) => s.sound.started && s.sound.played > s.soundRate, 10000);
    if (!(sound.sound.peak > 0.01)) fail(`the sound output is silent (peak ${sound.sound.peak})`);
    await p.page.click('#mute');
    await p.until('muted from the button', (s) => s.muted, 5000);
    await p.page.focus('#screen');

    await pressKey(p.page, 'Space');
    const end = await p.until('the program to end', (s) => s.ended, 10000);
    if (end.exitStatus !== 0) fail(`the advertisement ended with status ${end.exitStatus}`);
    const shown = await p.page.$eval('#output', (e) => (e.hidden ? '' : e.textContent));
    if (shown.trim() !== credit.trim()) fail(`under the canvas: "${shown}", not the credit line "${credit}"`);
    console.log(`marquee: ${moved} characters in ${framesElapsed.toFixed(1)} frames (${pairs} pairs); sound peak ${sound.sound.peak.toFixed(3)}; credit shown`);
  });
});
