// The last step of the web build: puts the site together in SITE from the page's sources and
// the programs the compiler made.
//
//   node finish_site.js PAGE_DIR PROGRAM_DIR SITE ISSUE_FILES [MINIFIER]
//
//  - The page's script and the programs get their content's hash in their names
//    (emag.0123456789ab.js), so that a server may let browsers keep them for good; the page
//    (index.html) names them, with their sizes, in window.emagSite. Files of earlier builds go.
//  - window.emagSite.issueFiles names the issue's files by role, as ISSUE_FILES gives them
//    (ROLE=NAME,...: frames=suck.me,index=hell.no,..., from reader/issue_names.h): the names
//    the program opens, and so the ones the page fetches from the issue's folder. Tests and
//    the benchmark read them back with siteManifest(SITE).
//  - The page's script goes without its comments and spaces when MINIFIER, emscripten's own
//    JavaScript optimiser (tools/acorn-optimizer.js, which its minifyWhitespace pass does),
//    is given: the same code, a third less to download.
//  - sw.js, the service worker, is copied as it is (its name stays).
//  - Every file of the site worth it gets a brotli (FILE.br) and a gzip (FILE.gz) copy for
//    servers that send precompressed files (serve.js; nginx's gzip_static/brotli_static).
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { execFileSync } = require('child_process');
const { isHashed } = require('./serve.js');  // the one rule for what a hashed name is

const PROGRAM_FILES = ['reader.js', 'reader.wasm', 'advert.js', 'advert.wasm'];
const COMPRESSED = /\.(br|gz|png|zip|tar\.gz)$/;
const MIN_COMPRESS = 256;

// The manifest in the page, written and read back in this one form (on one line).
const manifestTag = (json) => `<script>window.emagSite = ${json};</script>`;
const MANIFEST = /<script>window\.emagSite = (\{.*\});<\/script>/;

// The role=name list as an object; an error for anything but plain file names.
function issueFiles(list) {
  const files = {};
  for (const item of list.split(',')) {
    const m = /^([a-z]+)=([A-Za-z0-9_.-]+)$/.exec(item);
    if (!m || m[2].startsWith('.') || files[m[1]]) throw new Error(`ISSUE_FILES: "${item}" is no new ROLE=NAME`);
    files[m[1]] = m[2];
  }
  return files;
}

// What the build wrote into SITE/index.html (or PAGE, another page of the site, such as a
// shelf's read.html): { files, issueFiles, serviceWorker }.
function siteManifest(site, page = 'index.html') {
  const m = MANIFEST.exec(fs.readFileSync(path.join(site, page), 'utf8'));
  if (!m) throw new Error(`${path.join(site, page)} has no window.emagSite`);
  return JSON.parse(m[1]);
}

function hashedName(name, bytes) {
  const hash = crypto.createHash('sha256').update(bytes).digest('hex').slice(0, 12);
  const ext = path.extname(name);
  return `${path.basename(name, ext)}.${hash}${ext}`;
}

// Writes `bytes` to `file` unless it holds them already (keeps the time stamp, and so the
// servers' validators, of what did not change).
function writeIfChanged(file, bytes) {
  if (fs.existsSync(file) && fs.readFileSync(file).equals(bytes)) return;
  fs.writeFileSync(file + '.part', bytes);
  fs.renameSync(file + '.part', file);
}

function compressAll(site) {
  const names = new Set(fs.readdirSync(site));
  for (const name of names) {
    const file = path.join(site, name);
    if (COMPRESSED.test(name) || !fs.statSync(file).isFile()) continue;
    const bytes = fs.readFileSync(file);
    const forms = [['.br', () => zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } })],
                   ['.gz', () => zlib.gzipSync(bytes, { level: 9 })]];
    for (const [suffix, make] of forms) {
      const packed = bytes.length >= MIN_COMPRESS ? make() : null;
      if (packed && packed.length < bytes.length) writeIfChanged(file + suffix, packed);
      else fs.rmSync(file + suffix, { force: true });
    }
  }
  // Compressed copies of files no longer there.
  for (const name of fs.readdirSync(site)) {
    const base = name.replace(/\.(br|gz)$/, '');
    if (base !== name && !fs.existsSync(path.join(site, base))) fs.rmSync(path.join(site, name));
  }
}

// The script's bytes, minified when the minifier is given.
function pageScript(file, minifier) {
  if (!minifier) return fs.readFileSync(file);
  return execFileSync(process.execPath, [minifier, file, 'minifyWhitespace'], { maxBuffer: 16 << 20 });
}

function main() {
  const [pageDir, programDir, site, issueList, minifier] = process.argv.slice(2);
  if (!issueList) {
    console.error('usage: node finish_site.js PAGE_DIR PROGRAM_DIR SITE ISSUE_FILES [MINIFIER]');
    process.exit(64);
  }
  const issue = issueFiles(issueList);
  fs.mkdirSync(site, { recursive: true });
  const files = {};
  const sources = [['emag.js', path.join(pageDir, 'emag.js')], ...PROGRAM_FILES.map((n) => [n, path.join(programDir, n)])];
  for (const [name, source] of sources) {
    const bytes = name === 'emag.js' ? pageScript(source, minifier) : fs.readFileSync(source);
    const hashed = hashedName(name, bytes);
    writeIfChanged(path.join(site, hashed), bytes);
    files[name] = { name: hashed, size: bytes.length };
  }
  const current = new Set(Object.values(files).map((f) => f.name));
  for (const name of fs.readdirSync(site))
    if (isHashed(name.replace(/\.(br|gz)$/, '')) && !current.has(name.replace(/\.(br|gz)$/, ''))) fs.rmSync(path.join(site, name));

  const page = fs.readFileSync(path.join(pageDir, 'index.html'), 'utf8');
  const tag = '<script src="emag.js"></script>';
  if (!page.includes(tag)) throw new Error(`index.html has no ${tag}`);
  const manifest = JSON.stringify({ files, issueFiles: issue, serviceWorker: 'sw.js' });
  writeIfChanged(path.join(site, 'index.html'), Buffer.from(page.replace(tag,
    `${manifestTag(manifest)}\n<script src="${files['emag.js'].name}"></script>`)));
  writeIfChanged(path.join(site, 'sw.js'), fs.readFileSync(path.join(pageDir, 'sw.js')));
  compressAll(site);
}

module.exports = { siteManifest };
if (require.main === module) main();
