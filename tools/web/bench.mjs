// The page's figures for `make bench`: its bytes as a browser loads them,
// and the time from a press of Patch to the downloads offered, over the demo
// set on three 1.44M images made by the tools, in headless Chromium (the
// images read when chosen, as the page does, before the first press).
//   node tools/web/bench.mjs PAGE_FOLDER HOST_BUILD
// playwright-core comes from QV_NODE_MODULES; the browser from QV_CHROMIUM
// or PATH. It prints, and fails only when it cannot measure.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import { findChromium, launchChromium, loadPlaywright } from './browser.mjs';
import { serveFolder } from './static_server.mjs';

const [pageFolder, hostBuild] = process.argv.slice(2);
const kPageFiles = ['index.html', 'page.js', 'qvpatch.js'];
const kRuns = Number(process.env.BENCH_PAGE_RUNS || 21);
const kDiskettes = [
  ['startup.img', 'QV.COM'],
  ['install.img', 'TESK.COM', 'VORGA.EXE', 'DUMEL.EXE'],
  ['runtime.img', 'QVMEX.OVL'],
];

function kilobytes(count) {
  return `${(count / 1024).toFixed(1)} KB`;
}

let total = 0;
let compressed = 0;
const sizes = kPageFiles.map((name) => {
  const bytes = readFileSync(join(pageFolder, name));
  total += bytes.length;
  compressed += gzipSync(bytes, { level: 9 }).length;
  return `${name} ${bytes.length}`;
});
console.log(`Page size: ${total} bytes, ${kilobytes(total)} (goal: under 200 KB); ` +
            `${kilobytes(compressed)} gzip-compressed`);
console.log(`  ${sizes.join(', ')}`);

const chromium = findChromium();
const playwright = loadPlaywright();
if (chromium === null || playwright === null) {
  console.log('Patch time: not measured (no Chromium, or no playwright-core: make npm-deps)');
  process.exit(0);
}

const work = mkdtempSync(join(tmpdir(), 'qvpatch-page-bench-'));
const server = await serveFolder(pageFolder);
const browser = await launchChromium(playwright, chromium);
try {
  execFileSync(join(hostBuild, 'make_demo_set'), [join(work, 'set')], { stdio: 'ignore' });
  const images = kDiskettes.map(([name, ...files]) => {
    const image = join(work, name);
    execFileSync('mkfs.fat', ['-C', '-F', '12', image, '1440'], { stdio: 'ignore' });
    execFileSync('mcopy', ['-i', image, ...files.map((file) => join(work, 'set', file)), '::']);
    return image;
  });
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.setInputFiles('#diskettes', images);
  // From the press to the last download link in place, timed in the page;
  // then, apart, the three links' first use, which makes their bytes ready.
  const times = [];
  const uses = [];
  for (let run = 0; run <= kRuns; ++run) {
    const { time, use } = await page.evaluate(() => new Promise((done, fail) => {
      const downloads = document.getElementById('downloads');
      const watch = new MutationObserver(() => {
        const links = downloads.querySelectorAll('a[download]');
        if (links.length === 3) {
          watch.disconnect();
          const placed = performance.now();
          links.forEach((link) => link.dispatchEvent(new FocusEvent('focus')));
          done({ time: placed - start, use: performance.now() - placed });
        }
      });
      watch.observe(downloads, { childList: true });
      setTimeout(() => fail(new Error('no downloads within 10 s')), 10000);
      const start = performance.now();
      document.getElementById('patch').click();
    }));
    if (run > 0) {  // the first warms the browser's caches
      times.push(time);
      uses.push(use);
    }
  }
  times.sort((a, b) => a - b);
  uses.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`Patch to downloads, three 1.44M images in headless Chromium: median ` +
              `${median.toFixed(1)} ms, fastest ${times[0].toFixed(1)} ms, of ${times.length} ` +
              'runs (goal: at most 6 ms)');
  console.log(`  the three links' first use, which copies out their bytes: median ` +
              `${uses[Math.floor(uses.length / 2)].toFixed(1)} ms`);
} finally {
  await browser.close();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}
