// The tour (tests/tour/tour.script) typed into the reader's page: at each checkpoint the
// canvas, read back at 720x400, equals the native headless host's picture of the same
// checkpoint pixel for pixel, but for blinking cells and the cursor, which may be in either
// phase. The run then ends on the closing picture as the headless one does.
//
//   node tour.test.js SITE NATIVE_READER ISSUE_DIR SCRIPT
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { withSite, pressKey, fail, tempDir, main } = require('./page.js');

// The script's steps the page can follow: keys, and checkpoints at key waits. A checkpoint
// "at once" (snap now) has no moment a browser can meet, so it is left out.
function loadSteps(file) {
  const steps = [];
  fs.readFileSync(file, 'utf8').split('\n').forEach((raw, i) => {
    const words = raw.replace(/#.*/, '').trim().split(/\s+/).filter(Boolean);
    if (!words.length) return;
    if (words[0] === 'key') words.slice(1).forEach((name) => steps.push({ key: name }));
    else if (words[0] === 'snap' && words[1] === 'now') return;
    else if (words[0] === 'snap' && words.length === 2) steps.push({ snap: words[1] });
    else fail(`${file}:${i + 1}: the browser tour follows key and snap only`);
  });
  return steps;
}

// Cells (column, row, attribute) where the canvas differs from the PNG.
async function differingCells(p, pngFile, screenFile) {
  const png = fs.readFileSync(pngFile).toString('base64');
  const screen = fs.readFileSync(screenFile).toString('base64');
  return p.page.evaluate(async (pngBase64, screenBase64) => {
    const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes(pngBase64)], { type: 'image/png' }),
                                           { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const canvas = document.getElementById('screen');
    if (bitmap.width !== canvas.width || bitmap.height !== canvas.height)
      return { size: `${bitmap.width}x${bitmap.height} against ${canvas.width}x${canvas.height}` };
    const off = new OffscreenCanvas(bitmap.width, bitmap.height);
    const offContext = off.getContext('2d');
    offContext.drawImage(bitmap, 0, 0);
    const want = offContext.getImageData(0, 0, off.width, off.height).data;
    const have = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const screen = bytes(screenBase64);
    const cells = new Map();
    for (let y = 0; y < canvas.height; y++) {
      for (let x = 0; x < canvas.width; x++) {
        const o = (y * canvas.width + x) * 4;
        if (want[o] === have[o] && want[o + 1] === have[o + 1] && want[o + 2] === have[o + 2]) continue;
        const col = Math.floor(x / 9), row = Math.floor(y / 16);
        cells.set(row * 80 + col, { col, row, attribute: screen[(row * 80 + col) * 2 + 1] });
      }
    }
    return { cells: [...cells.values()] };
  }, png, screen);
}

async function checkCheckpoint(p, dir, name) {
  const result = await differingCells(p, path.join(dir, name + '.png'), path.join(dir, name + '.screen'));
  if (result.size) fail(`${name}: the picture is ${result.size}`);
  // Blinking cells may be in the other phase, and one cell may differ by the cursor.
  const steady = result.cells.filter((c) => !(c.attribute & 0x80));
  if (steady.length > 1) {
    const where = steady.slice(0, 8).map((c) => `(${c.col},${c.row})`).join(' ');
    fail(`${name}: the canvas differs from the headless host's picture in ${steady.length} cells: ${where}`);
  }
}

main(async () => {
  const [site, reader, issueDir, script] = process.argv.slice(2);
  if (!script) fail('usage: node tour.test.js SITE NATIVE_READER ISSUE_DIR SCRIPT');
  const expected = tempDir('emag-tour-');
  const native = spawnSync(path.resolve(reader), ['--headless', '--script', path.resolve(script), '--out', expected],
                           { cwd: issueDir, encoding: 'latin1' });
  if (native.error || !fs.existsSync(path.join(expected, 'end.png')))
    fail(`the native headless tour did not run: ${native.error || native.stderr}`);

  await withSite(site, async ({ open }) => {
    const p = await open('?time=fast');
    let checked = 0;
    for (const step of loadSteps(script)) {
      const s = await p.waitForKeyWait(90000);
      if (s.ended) fail(`the program ended before ${step.key ? 'key ' + step.key : 'checkpoint ' + step.snap}`);
      if (step.key) {
        await pressKey(p.page, step.key);
      } else {
        await checkCheckpoint(p, expected, step.snap);
        checked++;
      }
    }
    const end = await p.until('the program to end', (s) => s.ended, 60000);
    if (end.exitStatus !== native.status) fail(`the page's run ended with ${end.exitStatus}, the headless one with ${native.status}`);
    await p.until('the last frame', (s) => s.presents > 0);
    await checkCheckpoint(p, expected, 'end');
    console.log(`${checked + 1} checkpoints equal the headless host's pictures`);
  });
  fs.rmSync(expected, { recursive: true, force: true });
});
