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
const { withSite, pressKey, fail, tempDir, main, checkCheckpoint } = require('./page.js');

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

const BAR_KEYS = { Up: 'ArrowUp', Down: 'ArrowDown', Esc: 'Escape', F1: 'F1' };

async function swipe(page, up) {
  const box = await (await page.$('#screen')).boundingBox();
  const x = box.x + box.width / 2, from = box.y + box.height * (up ? 0.7 : 0.3), to = box.y + box.height * (up ? 0.3 : 0.7);
  await page.touchscreen.touchStart(x, from);
  for (let i = 1; i <= 4; i++) await page.touchscreen.touchMove(x, from + (to - from) * i / 4);
  await page.touchscreen.touchEnd();
}

async function touchKey(page, name) {
  if (name === 'Space' || name === 'Enter') return page.tap('#screen');
  if (name === 'PgDn' || name === 'PgUp') return swipe(page, name === 'PgDn');
  if (name === 'Alt-x') {
    await page.tap('#more');
    await page.tap('[data-keys="AltLeft KeyX"]');
    return page.tap('#more');
  }
  if (!BAR_KEYS[name]) fail(`no touch for the script's key "${name}"`);
  return page.tap(`[data-keys="${BAR_KEYS[name]}"]`);
}

main(async () => {
  const [site, reader, issueDir, script] = process.argv.slice(2).filter((a) => a !== '--touch');
  const touch = process.argv.includes('--touch');
  if (!script) fail('usage: node tour.test.js SITE NATIVE_READER ISSUE_DIR SCRIPT');
  const expected = tempDir('emag-tour-');
  const native = spawnSync(path.resolve(reader), ['--headless', '--script', path.resolve(script), '--out', expected],
                           { cwd: issueDir, encoding: 'latin1' });
  if (native.error || !fs.existsSync(path.join(expected, 'end.png')))
    fail(`the native headless tour did not run: ${native.error || native.stderr}`);

  await withSite(site, async ({ open }) => {
    const phone = (page) => page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
    const p = await open('?time=fast', touch ? phone : undefined);
    let checked = 0;
    for (const step of loadSteps(script)) {
      const s = await p.waitForKeyWait(90000);
      if (s.ended) fail(`the program ended before ${step.key ? 'key ' + step.key : 'checkpoint ' + step.snap}`);
      if (step.key) {
        await (touch ? touchKey : pressKey)(p.page, step.key);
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
