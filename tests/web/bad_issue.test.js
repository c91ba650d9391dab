// Bad issue folders in the page (?issue=DIR): a missing file and a short one stop the reader
// with the same "Runtime error NNN at XXXX:YYYY." line under the canvas, and the same exit
// status, as the native reader gives for that folder, and no link to a text edition the folder
// does not have; a folder on another site is refused.
//
//   node bad_issue.test.js SITE NATIVE_READER ISSUE_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const { withSite, requireSite, pressKey, fail, tempDir, main, issueFiles } = require('./page.js');

// name: the folder; files: what it holds, by role (bytes: how much of the sample file, all if
// null); keys: what the run needs typed before it reaches the bad file.
const CASES = [
  { name: 'missing', files: { index: null, lines: null, part: null }, keys: [] },
  { name: 'short', files: { frames: null, index: 100, lines: null, part: null }, keys: ['Space', 'Esc'] },
];

main(async () => {
  const [site, reader, issueDir] = process.argv.slice(2);
  if (!issueDir) fail('usage: node bad_issue.test.js SITE NATIVE_READER ISSUE_DIR');
  requireSite(site);
  const names = issueFiles(site);
  const issueOwn = new Set(Object.values(names));
  // The site with the bad folders beside it.
  const root = tempDir('emag-bad-issue-');
  // (the page and the programs: every file of the site but the issue's)
  for (const f of fs.readdirSync(site))
    if (!issueOwn.has(f.replace(/\.(br|gz)$/, '')) && !f.startsWith('issue.')) fs.copyFileSync(path.join(site, f), path.join(root, f));
  const script = path.join(root, 'keys.script');
  for (const c of CASES) {
    const dir = path.join(root, c.name);
    fs.mkdirSync(dir);
    for (const [role, bytes] of Object.entries(c.files)) {
      const whole = fs.readFileSync(path.join(issueDir, names[role]));
      fs.writeFileSync(path.join(dir, names[role]), bytes === null ? whole : whole.subarray(0, bytes));
    }
    fs.writeFileSync(script, c.keys.map((k) => `key ${k}\n`).join(''));
    const native = spawnSync(path.resolve(reader), ['--headless', '--script', script], { cwd: dir, encoding: 'latin1' });
    c.status = native.status;
    c.line = native.stdout.trim();
    if (!/^Runtime error \d{3} at [0-9A-F]{4}:[0-9A-F]{4}\.$/.test(c.line))
      fail(`${c.name}: the native reader did not stop with a runtime error: "${c.line}" (${native.stderr.trim()})`);
  }

  await withSite(root, async ({ open }) => {
    for (const c of CASES) {
      const p = await open(`?issue=${c.name}&time=fast`);
      for (const key of c.keys) {
        const s = await p.waitForKeyWait(90000);
        if (s.ended) fail(`${c.name}: the reader ended before key ${key}: "${s.output}"`);
        await pressKey(p.page, key);
      }
      const end = await p.until(`${c.name}: the reader to stop`, (s) => s.ended, 90000);
      // The program's line first; a line of the host's own (a hint) may follow it.
      const shown = await p.page.$eval('#output', (e) => (e.hidden ? '' : e.textContent.trim().split('\n')[0].trim()));
      if (shown !== c.line || end.exitStatus !== c.status)
        fail(`${c.name}: the page shows "${shown}" (status ${end.exitStatus}), the native reader "${c.line}" (${c.status})`);
      if (await p.page.$eval('#again', (e) => e.hidden)) fail(`${c.name}: no link to start again`);
      if (!(await p.page.$eval('#as-text', (e) => e.hidden))) fail(`${c.name}: the page links a text edition the folder does not have`);
      await p.page.close();
    }
    // Another site's folder is never fetched.
    const p = await open('?issue=//example.com/issue');
    const status = await p.page.$eval('#status', (e) => e.textContent);
    if (!/folder of this site/.test(status)) fail(`a folder on another site was not refused: "${status}"`);
  });
  fs.rmSync(root, { recursive: true, force: true });
  console.log(CASES.map((c) => `${c.name}: ${c.line}`).join('; '));
});
