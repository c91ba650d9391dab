// `issue publish` end to end: two issues of the tree (different names, numbers, pictures)
// are published into a shelf, which the local server serves to Chromium. The shelf page lists
// both with their covers (each its own title picture), numbers, names and dates, and has no
// accessibility violation; each issue's link opens the one reader page on that issue (its
// heading names it, the reader runs to its title, the links to its text edition and download
// work); the download is the built folder's files.
//
//   node shelf.test.js WEB_SITE ISSUE_TOOL READER ISSUE_SRC ISSUE_SRC
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { withSite, requireSite, fail, tempDir, main, issueFiles } = require('./page.js');

// What the shelf should say of a source: from its issue.txt.
function expected(source) {
  const text = fs.readFileSync(path.join(source, 'issue.txt'), 'utf8');
  const value = (key) => (new RegExp(`^${key} (.*)$`, 'm').exec(text) || [])[1] || '';
  const name = value('name'), number = value('number');
  return { heading: `${name}, issue ${number}`, date: value('date'),
           slug: `${name.toLowerCase().replace(/[^a-z0-9]+/g, '-')}-${number}` };
}

// The names and sizes of the files in a tar archive.
function tarEntries(bytes) {
  const entries = [];
  for (let at = 0; at + 512 <= bytes.length;) {
    const name = bytes.toString('latin1', at, at + 100).replace(/\0.*$/s, '');
    if (!name) break;
    const size = parseInt(bytes.toString('latin1', at + 124, at + 136), 8);
    entries.push({ name, size, data: bytes.subarray(at + 512, at + 512 + size) });
    at += 512 + Math.ceil(size / 512) * 512;
  }
  return entries;
}

main(async () => {
  const [web, tool, reader, ...sources] = process.argv.slice(2);
  if (sources.length !== 2) fail('usage: node shelf.test.js WEB_SITE ISSUE_TOOL READER ISSUE_SRC ISSUE_SRC');
  requireSite(web);
  const names = Object.values(issueFiles(web));
  const work = tempDir('emag-shelf-');
  const site = path.join(work, 'site');
  const run = spawnSync(tool, ['publish', '--web', web, '--reader', reader, ...sources, site], { encoding: 'utf8' });
  if (run.status !== 0) fail(`issue publish ended with ${run.status}: ${run.stderr}`);
  const want = sources.map(expected);
  const covers = want.map((w) => fs.readFileSync(path.join(site, 'issues', w.slug, 'cover.png')));
  if (covers[0].equals(covers[1])) fail('the two issues have the same cover');

  await withSite(site, async ({ open }) => {
    const shelf = await open('');
    const entries = await shelf.page.$$eval('ul.shelf > li', (items) => items.map((li) => ({
      heading: li.querySelector('h2').textContent, date: (li.querySelector('time') || {}).textContent || '',
      read: li.querySelector('a[href^="read.html"]').href })));
    for (const [i, w] of want.entries()) {
      const e = entries[i];
      if (!e || e.heading !== w.heading || e.date !== w.date) fail(`shelf entry ${i + 1}: ${JSON.stringify(e)}, not ${JSON.stringify(w)}`);
      await shelf.page.waitForFunction((n) => document.querySelectorAll('img')[n].complete, {}, i);
    }
    const widths = await shelf.page.$$eval('img', (imgs) => imgs.map((img) => img.naturalWidth));
    if (widths.length !== 2 || widths.some((w) => w !== 720)) fail(`the covers are ${widths.join(', ')} pixels wide`);
    const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
    await shelf.page.addScriptTag({ content: axe });
    const violations = await shelf.page.evaluate(async () => (await window.axe.run(document)).violations.map((v) => v.id));
    if (violations.length) fail(`the shelf page: ${violations.join(', ')}`);

    for (const [i, w] of want.entries()) {
      const p = await open(entries[i].read.slice(entries[i].read.indexOf('read.html')) + '&time=fast');
      const s = await p.until('the title', (st) => st.ended || (st.listening && st.waiting), 30000);
      if (s.ended) fail(`${w.heading}: the reader ended: ${s.output}`);
      // The links come once the page has looked for what they point to.
      await p.page.waitForFunction(() => !document.getElementById('as-text').hidden && !document.getElementById('download').hidden,
                                   { timeout: 10000 }).catch(() => {});
      const links = await p.page.evaluate(() => {
        const text = document.getElementById('as-text'), download = document.getElementById('download');
        return { heading: document.getElementById('heading').textContent, text: text.hidden ? '' : text.href,
                 download: download.hidden ? '' : download.href };
      });
      if (links.heading !== w.heading) fail(`the reader's page for ${w.heading} is headed "${links.heading}"`);
      if (!links.text || !links.download) fail(`${w.heading}: links ${JSON.stringify(links)}`);
      const archive = Buffer.from(await p.page.evaluate(async (url) => Array.from(new Uint8Array(await (await fetch(url)).arrayBuffer())), links.download));
      const { slug } = w;
      const files = tarEntries(archive);
      for (const f of files) {
        const built = fs.readFileSync(path.join(site, 'issues', f.name));
        if (!built.equals(f.data)) fail(`${f.name} in the download differs from the published file`);
      }
      if (!names.every((n) => files.some((f) => f.name === `${slug}/${n}`)))
        fail(`the download holds ${files.map((f) => f.name).join(', ')}, not all of ${names.join(', ')}`);
      await p.page.close();
    }
  });
  fs.rmSync(work, { recursive: true, force: true });
  console.log('the shelf lists both issues with covers and dates; one reader page reads each; downloads are the built folders');
});
