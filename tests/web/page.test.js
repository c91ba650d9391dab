// The reader's page as visitors meet it, in Chromium:
//  - keys typed while it loads are dropped, and it says when it listens;
//  - it opens no audio context and asks for no gesture (the reader makes no sound);
//  - it is headed with the magazine's name and the issue's number, from the issue's own data,
//    and links its text edition and its download;
//  - Tab leaves the picture (which shows a focus ring) and Shift-Tab comes back, the program
//    seeing neither;
//  - deep links (#article=N, #section=K) open the reader where the headless host's tour shows
//    that article or section, and the visitor's keys count from there;
//  - a hidden page stands still and goes on where it was;
//  - at every size from 320x240 up the picture keeps 4:3 and the controls stay in view, also
//    after a stop; at desktop sizes the picture is a whole number of pixels per card pixel;
//  - axe-core finds no accessibility violation in the page or the text edition.
//
//   node page.test.js SITE NATIVE_READER ISSUE_DIR TOUR_SCRIPT
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { withSite, pressKey, fail, sleep, tempDir, main, checkCheckpoint } = require('./page.js');

async function listening(p) {
  return p.until('the program to listen', (s) => s.ended || (s.listening && s.waiting && s.presents >= s.presentsAtWait + 2));
}

async function keysWhileLoading({ open }) {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const p = await open('?time=fast', async (page) => {
    await page.setRequestInterception(true);
    page.on('request', async (request) => {
      if (/reader\.[0-9a-f]{12}\.wasm$/.test(request.url())) await held;
      request.continue();
    });
  });
  await p.page.focus('#screen');
  for (const key of ['Space', 'Esc', 'Esc']) await pressKey(p.page, key);
  release();
  const s = await listening(p);
  if (s.ended || s.keyWaits !== 1) fail(`keys typed while loading reached the reader (${s.keyWaits} waits, ended: ${s.ended})`);
  const status = await p.page.$eval('#status', (e) => e.textContent);
  if (!/^Listening/.test(status)) fail(`at its first wait the page says "${status}"`);
  await p.page.close();
}

async function noSound({ open }) {
  const p = await open('?time=fast', (page) => page.evaluateOnNewDocument(() => {
    window.audioContexts = 0;
    const Real = window.AudioContext;
    window.AudioContext = function (...args) { window.audioContexts++; return new Real(...args); };
  }));
  await listening(p);
  await p.page.click('#screen');
  await pressKey(p.page, 'Space');
  await p.waitForKeyWait();
  const found = await p.page.evaluate(() => ({
    contexts: window.audioContexts, mute: document.getElementById('mute').hidden,
    status: document.getElementById('status').textContent,
  }));
  if (found.contexts !== 0) fail(`the reader's page opened ${found.contexts} audio contexts`);
  if (!found.mute) fail('the reader\'s page offers to mute');
  if (/sound/i.test(found.status)) fail(`the reader's page says "${found.status}"`);
  await p.page.close();
}

async function tabOut({ open }, tour) {
  const p = await open('?time=fast');
  const before = await listening(p);
  const named = await p.page.evaluate(() => ({
    heading: document.getElementById('heading').textContent, title: document.title,
    text: document.getElementById('as-text').hidden ? '' : document.getElementById('as-text').getAttribute('href'),
    download: document.getElementById('download').hidden ? '' : document.getElementById('download').getAttribute('href'),
  }));
  if (named.heading !== 'GLOWTUBE, issue 5' || !named.title.startsWith('GLOWTUBE, issue 5'))
    fail(`the page is headed "${named.heading}", titled "${named.title}"`);
  if (!/issue\.html$/.test(named.text) || !/issue\.tar$/.test(named.download))
    fail(`the page links the text edition "${named.text}" and the download "${named.download}"`);
  await p.page.focus('#screen');
  const ring = await p.page.$eval('#screen', (e) => getComputedStyle(e).outlineStyle);
  if (ring === 'none') fail('the focused canvas shows no focus ring');
  await p.page.keyboard.press('Tab');
  const away = await p.page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
  if (away === 'screen') fail('Tab stayed on the canvas');
  await p.page.keyboard.down('Shift');
  await p.page.keyboard.press('Tab');
  await p.page.keyboard.up('Shift');
  const back = await p.page.evaluate(() => document.activeElement.id);
  if (back !== 'screen') fail(`Shift-Tab from ${away} went to ${back}, not the canvas`);
  // Down after them: alone it ends the title (which takes one byte of it) and the letter shows
  // its first line lit; after a Tab or Shift-Tab that reached the program it moves the line.
  await pressKey(p.page, 'Down');
  const after = await p.until('the letter', (s, waits) => s.keyWaits > waits && s.waiting && s.presents >= s.presentsAtWait + 2,
                              60000, before.keyWaits);
  if (after.keyWaits !== before.keyWaits + 1) fail('the program saw Tab or Shift-Tab');
  await checkCheckpoint(p, tour, 'letter');
  await p.page.close();
}

// hash: the link; shot: the tour's checkpoint showing that place.
const LINKS = [
  { hash: '#article=9', shot: 'art225' },
  { hash: '#article=2', shot: 'art1' },
  { hash: '#section=5', shot: 'list5' },
];

async function deepLinks({ open }, tour) {
  for (const link of LINKS) {
    const p = await open(link.hash);
    const s = await p.until(`${link.hash} to arrive`, (st) => st.ended || (st.arrived && st.waiting && st.presents >= st.presentsAtWait + 2));
    if (s.ended) fail(`${link.hash}: the reader ended on the way`);
    if (s.fastTime) fail(`${link.hash}: machine time still runs fast on arrival`);
    await checkCheckpoint(p, tour, link.shot);
    await p.page.close();
  }
  // The visitor's keys count on arrival: Esc from the article goes back to its list.
  const p = await open('#article=2');
  await p.until('the article', (st) => st.arrived && st.waiting && st.presents >= st.presentsAtWait + 2);
  await p.page.focus('#screen');
  await pressKey(p.page, 'Esc');
  await p.until('the list again', (st) => st.waiting && st.presents >= st.presentsAtWait + 2);
  await checkCheckpoint(p, tour, 'list1-back');
  await p.page.close();
}

async function hiddenPauses({ browser, open }) {
  const p = await open('?time=fast');  // to the title fast; its key wait runs at the wall's pace
  await listening(p);
  const other = await browser.newPage();
  await other.bringToFront();
  await p.until('the page to be hidden', () => true);
  if (!(await p.page.evaluate(() => document.hidden))) fail('bringing another tab to the front did not hide the page');
  const m0 = (await p.state()).machineMs;
  await sleep(1500);  // wall-clock time is what a hidden page must not turn into machine time
  const m1 = (await p.state()).machineMs;
  if (m1 - m0 > 50) fail(`machine time went on ${(m1 - m0).toFixed(0)} ms while the page was hidden`);
  await p.page.bringToFront();
  await other.close();
  const t0 = Date.now();
  await p.until('machine time to go on', (s, m) => s.machineMs > m + 200, 5000, m1);
  const m2 = (await p.state()).machineMs;
  if (m2 - m1 > Date.now() - t0 + 100) fail(`machine time jumped ${(m2 - m1).toFixed(0)} ms on showing again`);
  await p.page.close();
}

// viewport; touch: a phone's; whole: the picture at a whole number of pixels per card pixel.
const SIZES = [
  { width: 320, height: 240 }, { width: 400, height: 300 }, { width: 1280, height: 800, whole: true },
  { width: 1920, height: 1080, whole: true }, { width: 390, height: 844, touch: true, widthFilled: true },
  { width: 844, height: 390, touch: true, heightFilled: true },
];

async function checkLayout(p, size, when) {
  const at = await p.page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect();
    const shown = [...document.querySelectorAll('#bar button, #bar a, #bar label, #touch-keys button')]
      .filter((e) => e.offsetParent !== null).map((e) => ({ id: e.id || e.textContent.trim(), ...box(e).toJSON() }));
    return { canvas: box(document.getElementById('screen')).toJSON(), shown, scale: window.emag.scale };
  });
  const what = `${size.width}x${size.height}${when}`;
  const { canvas } = at;
  if (Math.abs(canvas.width * 3 - canvas.height * 4) > 4) fail(`${what}: the picture is ${canvas.width}x${canvas.height}, not 4:3`);
  for (const e of [...at.shown, { id: 'the picture', ...canvas }])
    if (e.left < 0 || e.top < 0 || e.right > size.width + 0.5 || e.bottom > size.height + 0.5)
      fail(`${what}: ${e.id} is not in view (${e.left.toFixed(0)},${e.top.toFixed(0)} to ${e.right.toFixed(0)},${e.bottom.toFixed(0)})`);
  if (size.whole && at.scale.across !== Math.round(at.scale.across)) fail(`${what}: ${at.scale.across} pixels per card pixel`);
  if (size.widthFilled && canvas.width < 0.9 * size.width) fail(`${what}: the picture is ${canvas.width} wide`);
  if (size.heightFilled && canvas.height < 0.8 * size.height) fail(`${what}: the picture is ${canvas.height} high`);
  if (size.touch && !at.shown.some((e) => e.id === 'Enter')) fail(`${what}: no touch keys`);
}

async function sizes({ open }) {
  for (const size of SIZES) {
    const viewport = { width: size.width, height: size.height, hasTouch: !!size.touch, isMobile: !!size.touch };
    const p = await open('?time=fast', (page) => page.setViewport(viewport));
    await listening(p);
    await checkLayout(p, size, '');
    if (size.whole) {
      // "fill" takes the room the whole-number size leaves, still at 4:3.
      const before = await p.page.$eval('#screen', (e) => e.getBoundingClientRect().width);
      await p.page.click('#fill');
      await checkLayout(p, { ...size, whole: false }, ' filled');
      const after = await p.page.$eval('#screen', (e) => e.getBoundingClientRect().width);
      if (!(after > before)) fail(`${size.width}x${size.height}: "fill" left the picture ${after} wide (${before} before)`);
      await p.page.click('#fill');
    }
    await p.page.click('#stop');
    await p.until('the end', (s) => s.ended, 10000);
    await checkLayout(p, size, ' after a stop');
    await p.page.close();
  }
}

async function accessibility({ open }, site) {
  const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  for (const query of ['', 'issue.html']) {
    const p = await open(query || '?time=fast');
    if (!query) await listening(p);
    await p.page.addScriptTag({ content: axe });
    const violations = await p.page.evaluate(async () => (await window.axe.run(document)).violations
      .map((v) => `${v.id}: ${v.help} (${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')})`));
    if (violations.length) fail(`${query || 'the page'}: ${violations.join('; ')}`);
    await p.page.close();
  }
}

main(async () => {
  const [site, reader, issueDir, script] = process.argv.slice(2);
  if (!script) fail('usage: node page.test.js SITE NATIVE_READER ISSUE_DIR TOUR_SCRIPT');
  const tour = tempDir('emag-page-');
  const native = spawnSync(path.resolve(reader), ['--headless', '--script', path.resolve(script), '--out', tour],
                           { cwd: issueDir, encoding: 'latin1' });
  if (native.error || !fs.existsSync(path.join(tour, 'end.png'))) fail(`the native headless tour did not run: ${native.error || native.stderr}`);
  await withSite(site, async (session) => {
    await keysWhileLoading(session);
    await noSound(session);
    await tabOut(session, tour);
    await deepLinks(session, tour);
    await hiddenPauses(session);
    await sizes(session);
    await accessibility(session, site);
  });
  fs.rmSync(tour, { recursive: true, force: true });
  console.log('keys while loading, no sound, Tab, deep links, hidden page, sizes and accessibility as they should be');
});
