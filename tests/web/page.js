// What the browser tests share: Debian's Chromium started through puppeteer-core, the site
// served from a folder, and a handle on one page of it (window.emag is the page's own view of
// the run, kept by host/web/site/emag.js).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { serve } = require('../../host/web/serve.js');
const { siteManifest } = require('../../host/web/finish_site.js');

// Without the browser's driver (npm ci in this folder) or a site to load (the web build),
// the tests are skipped, with the reason, rather than failed.
const SKIPPED = 77;
let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (e) {
  console.log('skipped: puppeteer-core is not installed (npm ci in tests/web; bash test.sh does it)');
  process.exit(SKIPPED);
}

const CHROMIUM = process.env.EMAG_CHROMIUM || '/usr/bin/chromium';

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

function fail(message) {
  const error = new Error(message);
  error.expected = true;
  throw error;
}

async function launch() {
  const args = ['--disable-gpu', '--autoplay-policy=no-user-gesture-required', '--mute-audio'];
  // Chromium's sandbox cannot start as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: CHROMIUM, headless: true, args });
}

function requireSite(root) {
  const built = fs.existsSync(root) && fs.readdirSync(root).some((n) => /^reader\.[0-9a-f]{12}\.wasm$/.test(n));
  if (!fs.existsSync(path.join(root, 'index.html')) || !built) {
    console.log(`skipped: no web build in ${root} (bash scripts/build-web.sh; bash test.sh does it)`);
    process.exit(SKIPPED);
  }
  if (!fs.existsSync(CHROMIUM)) {
    console.log(`skipped: no browser at ${CHROMIUM} (bash scripts/install-deps.sh installs chromium)`);
    process.exit(SKIPPED);
  }
}

// Runs `body(session)` with a browser and a server on `root`, and closes both afterwards.
// session.open(QUERY, before) opens a page of the site.
async function withSite(root, body) {
  requireSite(root);
  const server = await serve(root);
  const browser = await launch();
  try {
    return await body({ browser, server, open: (query, before) => openPage(browser, server.url + (query || ''), before) });
  } finally {
    await browser.close();
    server.close();
  }
}

// `before(page)`, when given, sets the page up before it loads (a viewport, a hook).
async function openPage(browser, url, before) {
  const page = await browser.newPage();
  const errors = [];
  let pageFailed;
  const failure = new Promise((resolve, reject) => { pageFailed = reject; });
  failure.catch(() => {});
  page.on('pageerror', (e) => {
    errors.push(e.message);
    const error = new Error(`the page failed: ${errors.join('; ')}`);
    error.expected = true;
    pageFailed(error);
  });
  if (before) await before(page);
  await page.goto(url);
  const p = {
    page,
    errors,
    state: () => page.evaluate(() => {
      const { fullscreen, ...rest } = window.emag;
      return rest;
    }),
    // Waits until `test(state, ...args)` holds, tested in the page at every frame it draws (a
    // hidden page draws none), and returns the state; fails after `ms` or when the page fails.
    // `test` runs in the page: what it needs of the test's own values comes in `args`.
    async until(what, test, ms = 60000, ...args) {
      if (errors.length) fail(`the page failed: ${errors.join('; ')}`);
      const expression = `((s, test) => s && test(s, ...${JSON.stringify(args)}) && (({ fullscreen, ...rest }) => rest)(s))(window.emag, ${test})`;
      const waited = page.waitForFunction(expression, { polling: 'raf', timeout: ms }).then((h) => h.jsonValue(), (e) => {
        if (e.name === 'TimeoutError') fail(`timed out waiting for ${what}`);
        throw e;
      });
      waited.catch(() => {});  // when the page failed first
      return Promise.race([waited, failure]);
    },
    // Until the program waits for a key and a frame or two have been shown since.
    waitForKeyWait(ms) {
      return p.until('the program to wait for a key', (s) => s.ended || (s.waiting && s.presents >= s.presentsAtWait + 2), ms);
    },
    // The canvas as it is now, in RGBA.
    canvasPixels: () => page.evaluate(() => {
      const c = document.getElementById('screen');
      return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
    }),
  };
  return p;
}

// A key name of the headless scripts (Esc, Enter, F1, PgDn, Alt-x, a) as puppeteer keys.
const KEY_NAMES = {
  Esc: 'Escape', Enter: 'Enter', Space: 'Space', Tab: 'Tab', Backspace: 'Backspace', Up: 'ArrowUp',
  Down: 'ArrowDown', Left: 'ArrowLeft', Right: 'ArrowRight', PgUp: 'PageUp', PgDn: 'PageDown', Home: 'Home',
  End: 'End', Ins: 'Insert', Del: 'Delete',
};
const MODIFIERS = { Alt: 'Alt', Ctrl: 'Control', Shift: 'Shift' };

function puppeteerKey(name) {
  const modifiers = [];
  let m;
  while ((m = /^(Alt|Ctrl|Shift)-(.+)$/.exec(name))) {
    modifiers.push(MODIFIERS[m[1]]);
    name = m[2];
  }
  let key = KEY_NAMES[name];
  if (!key && /^F([1-9]|10)$/.test(name)) key = name;
  if (!key && name.length === 1) {
    if (/[a-z]/i.test(name)) {
      if (name !== name.toLowerCase()) modifiers.push('Shift');
      key = 'Key' + name.toUpperCase();
    } else if (/[0-9]/.test(name)) {
      key = 'Digit' + name;
    }
  }
  if (!key) fail(`no browser key for the script's key "${name}"`);
  return { key, modifiers };
}

async function pressKey(page, name) {
  const { key, modifiers } = puppeteerKey(name);
  for (const mod of modifiers) await page.keyboard.down(mod);
  await page.keyboard.press(key);
  for (const mod of modifiers.reverse()) await page.keyboard.up(mod);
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

// Fails when the canvas differs from the headless host's checkpoint NAME in DIR (NAME.png,
// NAME.screen) in more than the cells that may differ by phase.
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

// The issue's file names by role (frames, index, lines, part), as the build wrote them into
// the site's page for it to fetch.
function issueFiles(site) { return siteManifest(site).issueFiles; }

function tempDir(prefix) { return fs.mkdtempSync(path.join(os.tmpdir(), prefix)); }

// Runs a test body: prints the failure and exits 1, or exits 0.
function main(body) {
  body().then(() => process.exit(0), (error) => {
    console.error(error.expected ? error.message : error.stack);
    process.exit(1);
  });
}

module.exports = { withSite, requireSite, launch, openPage, pressKey, fail, sleep, tempDir, main, checkCheckpoint, issueFiles };
