// What the browser tests share: Debian's Chromium started through puppeteer-core, the site
// served from a folder, and a handle on one page of it (window.emag is the page's own view of
// the run, kept by host/web/site/emag.js).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { serve } = require('../../host/web/serve.js');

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
async function withSite(root, body) {
  requireSite(root);
  const server = await serve(root);
  const browser = await launch();
  try {
    return await body({ browser, server, open: (query) => openPage(browser, server.url + (query || '')) });
  } finally {
    await browser.close();
    server.close();
  }
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  const p = {
    page,
    errors,
    state: () => page.evaluate(() => {
      const { fullscreen, ...rest } = window.emag;
      return rest;
    }),
    // Waits until `test(state)` holds, checking every 20 ms; fails after `ms`.
    async until(what, test, ms = 60000) {
      const end = Date.now() + ms;
      for (;;) {
        const s = await p.state();
        if (test(s)) return s;
        if (errors.length) fail(`the page failed: ${errors.join('; ')}`);
        if (Date.now() > end) fail(`timed out waiting for ${what}`);
        await sleep(20);
      }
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

function tempDir(prefix) { return fs.mkdtempSync(path.join(os.tmpdir(), prefix)); }

// Runs a test body: prints the failure and exits 1, or exits 0.
function main(body) {
  body().then(() => process.exit(0), (error) => {
    console.error(error.expected ? error.message : error.stack);
    process.exit(1);
  });
}

module.exports = { withSite, requireSite, pressKey, fail, sleep, tempDir, main };
