// The page in a real browser, against the Linux program over the same
// images: each download is byte for byte the image the Linux program leaves
// (the entries' stamps aside, as the two clocks differ), and the page's
// console and account lines are the Linux program's, in the page's own
// words where the Linux program speaks of its keys. Images are made by
// mkfs.fat and mcopy from the demo set.
//
// Run by ctest with QV_WEB_PAGE (the built page), QV_HOST_BUILD (the Linux
// build: qvpatch, make_demo_set), QV_WEB_ZIP and QV_NODE_MODULES, in
// headless Chromium through playwright-core, or with QV_BROWSER=firefox in
// headless Firefox through puppeteer-core, where the rows that matter in a
// second browser run; it exits with 77, skipped, when the browser or its
// driver is not there.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { findChromium, findFirefox, launchChromium, launchFirefox, loadPlaywright, loadPuppeteer }
  from '../../tools/web/browser.mjs';
import { serveFolder } from '../../tools/web/static_server.mjs';

const kFirefox = process.env.QV_BROWSER === 'firefox';
const program = kFirefox ? findFirefox() : findChromium();
const driver = kFirefox ? loadPuppeteer() : loadPlaywright();
if (program === null || driver === null) {
  const [variable, driverName, names] = kFirefox
    ? ['QV_FIREFOX', 'puppeteer-core', 'no Firefox on PATH (firefox-esr or firefox)']
    : ['QV_CHROMIUM', 'playwright-core', 'no Chromium on PATH (chromium, chromium-browser or google-chrome)'];
  const named = process.env[variable];
  const why = program !== null ? `no ${driverName} (make npm-deps installs it)`
      : named ? `${variable} names no program (${named})` : `${names}, nor ${variable}`;
  // As a skipped test reports it, so that make test's list of skips names it.
  console.log(`page_test.mjs: Skipped\n${why}\n[  SKIPPED ] the page in a browser`);
  process.exit(77);
}

const kPage = process.env.QV_WEB_PAGE;
const kHostBuild = process.env.QV_HOST_BUILD;
const kQvpatch = join(kHostBuild, 'qvpatch');

// The demo set's three diskettes, in the order the driver asks for them.
const kDiskettes = [
  { name: 'startup.img', files: ['QV.COM'] },
  { name: 'install.img', files: ['TESK.COM', 'VORGA.EXE', 'DUMEL.EXE'] },
  { name: 'runtime.img', files: ['QVMEX.OVL'] },
];

const kPageTime = new Date(2026, 11, 22, 13, 37, 42);

let scratch;
let browser;
let server;
let page;

function sh(command, args, options = {}) {
  return execFileSync(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
}

// An image of the files named, made by the tools; its bytes.
function madeImage(name, files, format = ['-F', '12'], kilobytes = '1440') {
  const path = join(scratch, 'made', name);
  rmSync(path, { force: true });
  sh('mkfs.fat', ['-C', ...format, path, kilobytes]);
  if (files.length > 0) {
    sh('mcopy', ['-i', path, ...files.map((file) => join(scratch, 'set', file)), '::']);
  }
  return readFileSync(path);
}

// The Linux program over copies of images ({ name, bytes }) in a folder of
// their own, with keys piped in: its status, output, error lines and the
// images as it left them.
function linuxRun(options, images, keys) {
  const folder = mkdtempSync(join(scratch, 'linux-'));
  images.forEach((image) => writeFileSync(join(folder, image.name), image.bytes));
  const names = images.map((image) => image.name);
  const run = spawnSync(kQvpatch, [...options, '--', ...names], { cwd: folder, input: keys });
  return {
    status: run.status,
    output: run.stdout.toString('latin1'),
    account: lines(run.stderr.toString()),
    images: images.map((image) => readFileSync(join(folder, image.name))),
  };
}

// A copy of image ({ name, bytes }) whose file has the read-only
// attribute, set by mattrib: it does not open, and its prompt comes back.
function withReadOnly(image, file) {
  const path = join(mkdtempSync(join(scratch, 'read-only-')), image.name);
  writeFileSync(path, image.bytes);
  sh('mattrib', ['-i', path, '+r', `::${file}`]);
  return { name: image.name, bytes: readFileSync(path) };
}

function lines(text) {
  return text.split('\n').filter((line) => line !== '');
}

// The page's console as the Linux program's output would read with keys
// that echo nothing: the page's keys show nothing.
function withoutEchoes(output, keys) {
  let shown = output;
  for (const key of keys) {
    shown = shown.replace(`continue...\r\n${key}`, 'continue...\r\n');
  }
  return shown.replace(/\r\n/g, '\n');
}

// The image with the time and date of every root directory entry cleared,
// where its bytes are read from its boot sector.
function withoutStamps(bytes) {
  const image = Buffer.from(bytes);
  const bytesPerSector = image.readUInt16LE(11);
  const rootStart = (image.readUInt16LE(14) + image[16] * image.readUInt16LE(22)) * bytesPerSector;
  for (let entry = 0; entry < image.readUInt16LE(17); ++entry) {
    image.fill(0, rootStart + entry * 32 + 22, rootStart + entry * 32 + 26);
  }
  return image;
}

// The files, written out, given to the page's picker in one choice.
async function choose(onPage, images) {
  const folder = mkdtempSync(join(scratch, 'picked-'));
  const paths = images.map((image) => {
    const path = join(folder, image.name);
    writeFileSync(path, image.bytes);
    return path;
  });
  if (kFirefox) {
    await (await onPage.$('#diskettes')).uploadFile(...paths);
  } else {
    await onPage.setInputFiles('#diskettes', paths);
  }
  return paths;
}

// Every image chosen taken out, by its own button.
async function takeOutAll(onPage) {
  await onPage.evaluate(() => {
    for (const button of document.querySelectorAll('#chosen button')) {
      button.click();
    }
  });
}

async function chosenNames(onPage) {
  return onPage.$$eval('#chosen > li',
                       (items) => items.map((item) => item.firstChild.textContent.split(', ')[0]));
}

async function textOf(onPage, selector) {
  return onPage.$eval(selector, (element) => element.textContent);
}

// The page's run: the images given to the picker, all in one choice or
// one choice each, the button pressed, and what the page shows once it
// tells the outcome, with the downloads it offers.
async function pageRun(button, images, onPage = page, { oneAtATime = false } = {}) {
  await takeOutAll(onPage);
  for (const choice of oneAtATime ? images.map((image) => [image]) : [images]) {
    await choose(onPage, choice);
  }
  return pressed(button, onPage);
}

// What the page shows once the button's run tells its outcome.
async function pressed(button, onPage = page) {
  await onPage.evaluate(() => {
    document.getElementById('status').textContent = '';
  });
  await onPage.click(button);
  await onPage.waitForFunction(() => {
    const told = document.getElementById('status').textContent;
    return told !== '' && !told.endsWith('...');
  });
  // Each link's name and the bytes it points at, as the page offers them
  // once the link is clicked (the browser's own saving of them, driven from
  // here, at times misses one, and is held back).
  const offered = await onPage.$$eval('a[download]', (links) => Promise.all(links.map(
      async (link) => {
        link.addEventListener('click', (event) => event.preventDefault(), { once: true });
        link.click();
        const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
        let text = '';
        for (let at = 0; at < bytes.length; at += 0x8000) {
          text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
        }
        return { name: link.getAttribute('download'), base64: btoa(text) };
      })));
  const downloads = offered.map((link) => ({
    name: link.name, bytes: Buffer.from(link.base64, 'base64') }));
  return {
    status: await textOf(onPage, '#status'),
    console: await textOf(onPage, '#console'),
    account: await onPage.$$eval('#account > li', (items) => items.map((item) => item.textContent)),
    downloads,
    shown: await onPage.evaluate(() => document.body.innerText),
  };
}

// The Linux program's lines in the page's words for its keys: nobody types
// them, and a prompt shown again means an image is missing.
function inPageWords(account) {
  return account.map((line) => line
      .replace('; Ctrl-C ends the run, with nothing more written',
               "; choose that diskette's image too, then Patch again")
      .replace(/^qvpatch: standard input: ended at /,
               'qvpatch: the images chosen: none held what was asked for at '));
}

// Waits, up to a minute, until nothing listens on the port.
async function portFree(host, port) {
  for (let tries = 0; tries < 600; ++tries) {
    const free = await new Promise((done) => {
      const probe = createServer();
      probe.once('error', () => done(false));
      probe.listen(port, host, () => probe.close(() => done(true)));
    });
    if (free) {
      return;
    }
    await new Promise((done) => setTimeout(done, 100));
  }
  assert.fail(`${host}:${port} stays in use`);
}

function assertSameImages(downloads, expected) {
  assert.deepEqual(downloads.map((d) => d.name), expected.map((e) => e.name));
  for (const [i, download] of downloads.entries()) {
    assert.ok(withoutStamps(download.bytes).equals(withoutStamps(expected[i].bytes)),
              `${download.name} differs from the Linux program's`);
  }
}

// The images whose bytes a run changed, with their bytes after it.
function changedBy(run, images) {
  return images.map((image, i) => ({ name: image.name, bytes: run.images[i] }))
      .filter((image, i) => !image.bytes.equals(images[i].bytes));
}

let demo;

before(async () => {
  assert.ok(existsSync(join(kPage, 'index.html')), `${kPage} holds no page: run make web`);
  scratch = mkdtempSync(join(tmpdir(), 'qvpatch-page-'));
  sh(join(kHostBuild, 'make_demo_set'), [join(scratch, 'set')]);
  sh('mkdir', ['-p', join(scratch, 'made')]);
  demo = kDiskettes.map((d) => ({ name: d.name, bytes: madeImage(d.name, d.files) }));
  server = await serveFolder(kPage);
  browser = kFirefox ? await launchFirefox(driver, program) : await launchChromium(driver, program);
  page = await browser.newPage();
  // One stamp for every run of the page, so that a second run that writes
  // back the bytes it found leaves them as they were (puppeteer has no
  // clock; a run over patched images writes nothing).
  if (!kFirefox) {
    await page.clock.setFixedTime(kPageTime);
  }
  await page.goto(server.url);
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (scratch) {
    rmSync(scratch, { recursive: true, force: true });
  }
});

// Unpacks the page's zip: the page's folder in it.
function unpackedZip() {
  const unpacked = mkdtempSync(join(scratch, 'zip-'));
  sh('unzip', ['-q', process.env.QV_WEB_ZIP, '-d', unpacked]);
  return join(unpacked, 'qvpatch-web');
}

// The entries' time and date of last write, as DOS keeps them, of the
// named files in the root directory of an image: { name: [time, date] }.
function stampsOf(bytes, names) {
  const image = Buffer.from(bytes);
  const bytesPerSector = image.readUInt16LE(11);
  const rootStart = (image.readUInt16LE(14) + image[16] * image.readUInt16LE(22)) * bytesPerSector;
  const stamps = {};
  for (let entry = 0; entry < image.readUInt16LE(17); ++entry) {
    const at = rootStart + entry * 32;
    const name = image.toString('latin1', at, at + 8).trimEnd() + '.' +
        image.toString('latin1', at + 8, at + 11).trimEnd();
    if (names.includes(name)) {
      stamps[name] = [image.readUInt16LE(at + 22), image.readUInt16LE(at + 24)];
    }
  }
  return stamps;
}

// A moment as DOS stamps it: [time, date], seconds in twos, rounded down.
function dosStamp(when) {
  return [(when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1),
          ((when.getFullYear() - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate()];
}

function fromDosStamp([time, date]) {
  return new Date(1980 + (date >> 9), ((date >> 5) & 15) - 1, date & 31, time >> 11,
                  (time >> 5) & 63, (time & 31) * 2);
}

// Each on a page of its own, so that the shared page's clock and state are
// left as they were. They rely on the page's #diskettes, #patch, #status
// and its download links, and on its runs taking the browser's clock.
describe('Patch', () => {
  test('three images chosen one at a time patch as the Linux program does, each offered',
       async () => {
    const linux = linuxRun([], demo, 'abc');
    assert.equal(linux.status, 0);
    await takeOutAll(page);
    await choose(page, [demo[0]]);
    await choose(page, [demo[1]]);
    // One chosen by mistake, taken out again by its own button.
    await choose(page, [{ name: 'spare.img', bytes: demo[0].bytes }]);
    assert.deepEqual(await chosenNames(page), ['startup.img', 'install.img', 'spare.img']);
    await page.click('#chosen button[aria-label="Take out spare.img"]');
    await choose(page, [demo[2]]);
    assert.deepEqual(await chosenNames(page), demo.map((image) => image.name));
    const shown = await pressed('#patch');
    assert.match(shown.status, /^Patched\. 3 images were changed/);
    assert.equal(shown.console, withoutEchoes(linux.output, 'abc'));
    assert.deepEqual(shown.account, linux.account);
    assertSameImages(shown.downloads, changedBy(linux, demo));
  });

  test('a second Patch over the downloads says they are already patched', async () => {
    const first = await pageRun('#patch', demo);
    const downloads = first.downloads.map((d) => ({ name: d.name, bytes: d.bytes }));
    const linux = linuxRun([], downloads, 'abc');
    const shown = await pageRun('#patch', downloads);
    assert.equal(shown.account.length, 10);
    for (const line of shown.account) {
      assert.match(line, /: already patched$/);
    }
    assert.deepEqual(shown.account, linux.account);
    assert.match(shown.status, /^Already patched: .*nothing to download/);
    assert.deepEqual(shown.downloads.map((d) => d.name), []);
    linux.images.forEach((image, i) => {
      assert.ok(withoutStamps(image).equals(withoutStamps(downloads[i].bytes)), downloads[i].name);
    });
  });

  test('a set whose VORGA.EXE does not open stops at that prompt shown again, in the ' +
       "page's words", async () => {
    // The page answers each prompt once; the Linux program with one key for
    // each of the two prompts ends at the same place.
    const set = [demo[0], withReadOnly(demo[1], 'VORGA.EXE'), demo[2]];
    const linux = linuxRun([], set, 'ab');
    assert.equal(linux.status, 1);
    const shown = await pageRun('#patch', set);
    assert.match(shown.status, /^Not everything was patched/);
    assert.equal(shown.console, withoutEchoes(linux.output, 'ab'));
    assert.deepEqual(shown.account, inPageWords(linux.account));
    assert.ok(shown.account.some((line) => /the Installation Diskette prompt: shown again: .*; choose that diskette's image too, then Patch again$/.test(line)),
              shown.account.join('\n'));
    assert.doesNotMatch(shown.shown, /Ctrl-C|standard input|terminal/i);
    assertSameImages(shown.downloads, changedBy(linux, set));
  });
});

describe('The page opened from a file', () => {
  // As a double click on index.html in the unpacked zip opens it.
  test('patches the demo set and offers the downloads', async () => {
    const folder = unpackedZip();
    const filePage = await browser.newPage();
    try {
      await filePage.goto(`file://${join(folder, 'index.html')}`);
      const linux = linuxRun([], demo, 'abc');
      const shown = await pageRun('#patch', demo, filePage, { oneAtATime: true });
      assert.match(shown.status, /^Patched\. 3 images were changed/);
      assert.deepEqual(shown.account, linux.account);
      assertSameImages(shown.downloads, changedBy(linux, demo));
    } finally {
      await filePage.close();
    }
  });
});

// The rest, in Chromium alone.
if (!kFirefox) {
  describe('Patch, in Chromium', () => {
    test('a runtime image given first still patches, as on Linux', async () => {
      const order = [demo[2], demo[0], demo[1]];
      const linux = linuxRun([], order, 'abc');
      assert.equal(linux.status, 0);
      const shown = await pageRun('#patch', order);
      assert.match(shown.status, /^Patched\./);
      assert.deepEqual(shown.account, linux.account);
      assertSameImages(shown.downloads, changedBy(linux, order));
    });

    test('an image is read once, when chosen; chosen again, it is read anew', async () => {
      await takeOutAll(page);
      const paths = await choose(page, demo);
      // The page has read them: a changed file on disk is not read again.
      await new Promise((done) => setTimeout(done, 500));
      const patched = linuxRun([], demo, 'abc');
      writeFileSync(paths[0], patched.images[0]);
      const shown = await pressed('#patch');
      assert.match(shown.status, /^Patched\. 3 images were changed/);
      assertSameImages(shown.downloads, changedBy(patched, demo));
      await page.setInputFiles('#diskettes', [paths[0]]);
      assert.deepEqual(await chosenNames(page), demo.map((image) => image.name));
      const again = await pressed('#patch');
      assert.match(again.account[0], /startup\.img: QV\.COM: already patched$/);
      assert.deepEqual(again.downloads.map((d) => d.name), ['install.img', 'runtime.img']);
    });
  });

  // Each on a page of its own, so that the shared page's clock and state
  // are left as they were. They rely on the page's #diskettes, #patch,
  // #status and its download links, and on its runs taking the browser's
  // clock.
  describe("The page's clock and state", () => {
    // Every file the page patches is stamped with the page's own time, as
    // the Linux program stamps with its own: the same encoding of the month
    // (1 for January) and of the seconds (in twos).
    test('a January run stamps each patched file as DOS shows that date', async () => {
      const january = new Date(2027, 0, 9, 8, 7, 6);
      const context = await browser.newContext();
      const own = await context.newPage();
      await own.clock.setFixedTime(january);
      await own.goto(server.url);
      const shown = await pageRun('#patch', demo, own);
      await context.close();
      assert.match(shown.status, /^Patched\. 3 images were changed/);
      const started = new Date();
      const linux = linuxRun([], demo, 'abc');
      const ended = new Date();
      assert.equal(linux.status, 0);
      for (const [i, diskette] of kDiskettes.entries()) {
        const download = shown.downloads.find((d) => d.name === diskette.name);
        assert.ok(download, `${diskette.name} not offered`);
        const onPage = stampsOf(download.bytes, diskette.files);
        const onLinux = stampsOf(linux.images[i], diskette.files);
        for (const file of diskette.files) {
          assert.deepEqual(onPage[file], dosStamp(january), `${file} on the page`);
          // The Linux program's stamp of the same file, read the same way,
          // is its clock's moment, rounded down to two seconds (and its
          // clock's tick a few milliseconds behind this one's).
          const told = fromDosStamp(onLinux[file]).getTime();
          assert.ok(told >= started.getTime() - 3000 && told <= ended.getTime(),
                    `${file} on Linux: ${new Date(told)}, run from ${started} to ${ended}`);
        }
      }
    });

    // A run that cannot be made (a chosen file that the browser could not
    // read) leaves the page ready: the file chosen again, the next Patch
    // runs.
    test('after a run that could not be made, Patch runs again', async () => {
      const own = await browser.newPage();
      await own.goto(server.url);
      // The next read of a chosen file fails, once.
      await own.evaluate(() => {
        const read = File.prototype.arrayBuffer;
        File.prototype.arrayBuffer = function () {
          File.prototype.arrayBuffer = read;
          return Promise.reject(new Error('unreadable'));
        };
      });
      const paths = await choose(own, demo);
      const failed = await pressed('#patch', own);
      assert.match(failed.status, /^The run could not be made: startup\.img could not be read/);
      await own.setInputFiles('#diskettes', [paths[0]]);
      const shown = await pressed('#patch', own);
      assert.match(shown.status, /^Patched\. 3 images were changed/);
      await own.close();
    });
  });

  describe('The keyboard', () => {
    test('reaches every control in order, and Enter on Patch patches', async () => {
      await takeOutAll(page);
      await page.getByLabel(/one to three diskette images/).setInputFiles(demo.map((image) => {
        const path = join(scratch, 'made', image.name);
        writeFileSync(path, image.bytes);
        return path;
      }));
      await page.focus('#diskettes');
      const reached = [];
      const order = [...demo.map((image) => `Take out ${image.name}`), 'check', 'patch'];
      for (const control of order) {
        await page.keyboard.press('Tab');
        reached.push(await page.evaluate(
            () => document.activeElement.getAttribute('aria-label') || document.activeElement.id));
        assert.equal(reached.at(-1), control);
      }
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => /^Patched\./.test(document.getElementById('status').textContent));
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'console');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('download')),
                   'startup.img');
    });
  });

  describe('Check', () => {
    const rows = [
      { about: 'the demo set', set: () => demo, told: /would succeed/ },
      { about: 'a set whose VORGA.EXE does not open',
        set: () => [demo[0], withReadOnly(demo[1], 'VORGA.EXE'), demo[2]], told: /would fail/ },
    ];
    for (const row of rows) {
      test(`over ${row.about} shows the Linux program's lines and offers nothing`, async () => {
        const linux = linuxRun(['--check'], row.set(), '');
        const shown = await pageRun('#check', row.set());
        assert.match(shown.status, row.told);
        assert.equal(shown.console, linux.output.replace(/\r\n/g, '\n'));
        assert.deepEqual(shown.account, linux.account);
        assert.deepEqual(shown.downloads.map((d) => d.name), []);
      });
    }

    // No prompt can bring a diskette that no image given holds.
    for (const button of ['#patch', '#check']) {
      test(`a set without its Installation diskette, given to ${button.slice(1)}, is refused with the Linux lines`, async () => {
        const set = [demo[0], demo[2]];
        const linux = linuxRun(button === '#check' ? ['--check'] : [], set, 'abc');
        assert.equal(linux.status, 2);
        assert.deepEqual(linux.account, [
          "qvpatch: TESK.COM is on none of the images given: name the Installation Diskette's image too",
          "qvpatch: VORGA.EXE is on none of the images given: name the Installation Diskette's image too",
        ]);
        const shown = await pageRun(button, set);
        assert.match(shown.status, /^(Check: not checked|Not patched), for the reason below\./);
        assert.equal(shown.console, '');
        assert.deepEqual(shown.account, linux.account);
        assert.deepEqual(shown.downloads.map((d) => d.name), []);
      });
    }
  });

  describe('Refusals', () => {
    const rows = [
      {
        about: 'a gzip file',
        image: () => ({ name: 'startup.img.gz', bytes: sh('gzip', ['-c', join(scratch, 'made', 'startup.img')]) }),
      },
      {
        about: 'a FAT16 image',
        image: () => ({ name: 'fat16.img', bytes: madeImage('fat16.img', ['QV.COM'], ['-F', '16'], '20000') }),
      },
    ];
    for (const row of rows) {
      for (const button of ['#patch', '#check']) {
        test(`${row.about}, given to ${button.slice(1)}, is refused with the Linux line`, async () => {
          const set = [row.image(), demo[1], demo[2]];
          const linux = linuxRun(button === '#check' ? ['--check'] : [], set, 'abc');
          assert.equal(linux.status, 2);
          assert.equal(linux.account.length, 1);
          const shown = await pageRun(button, set);
          assert.match(shown.status, /^(Check: not checked|Not patched), for the reason below\./);
          assert.equal(shown.console, '');
          assert.deepEqual(shown.account, linux.account);
          assert.deepEqual(shown.downloads.map((d) => d.name), []);
        });
      }
    }

    test('a fourth image is not added, and the three chosen still patch', async () => {
      const fourth = { name: 'fourth.img', bytes: demo[0].bytes };
      await takeOutAll(page);
      await choose(page, [...demo, fourth]);
      assert.match(await textOf(page, '#status'), /not added: the page takes three diskette images at most\.$/);
      assert.deepEqual(await chosenNames(page), []);
      for (const image of demo) {
        await choose(page, [image]);
      }
      await choose(page, [fourth]);
      assert.match(await textOf(page, '#status'), /^fourth\.img: not added: .*; take one out first\.$/);
      assert.deepEqual(await chosenNames(page), demo.map((image) => image.name));
      const shown = await pressed('#patch');
      assert.match(shown.status, /^Patched\. 3 images were changed/);
    });
  });

  describe('The zip', () => {
    // Its readme's command, typed as written in the unpacked folder, serves a
    // page that patches.
    test('unpacked and served as its readme says, patches the demo set', async () => {
      const zip = process.env.QV_WEB_ZIP;
      const folder = unpackedZip();
      const names = sh('unzip', ['-Z1', zip]).toString().split('\n').filter((n) => n !== '').sort();
      assert.deepEqual(names, ['qvpatch-web/', 'qvpatch-web/LICENSE.TXT', 'qvpatch-web/README.TXT',
        'qvpatch-web/index.html', 'qvpatch-web/page.js', 'qvpatch-web/qvpatch.js'].sort());
      for (const name of ['index.html', 'page.js', 'qvpatch.js']) {
        assert.ok(readFileSync(join(folder, name)).equals(readFileSync(join(kPage, name))), name);
      }
      const readme = readFileSync(join(folder, 'README.TXT'), 'utf8');
      const command = readme.match(/^ {4}(python3 .*)$/m)[1];
      // README gives the same command for the same folder.
      const mainReadme = readFileSync(new URL('../../README.md', import.meta.url), 'utf8');
      assert.ok(mainReadme.includes(`\n    ${command}\n`), `README.md does not show ${command}`);
      const address = readme.match(/open (http:\/\/\S+?)\/? /)[1];
      // The port is the readme's: another tree's run of this test may hold it
      // for a moment, and a page served by that one would prove nothing.
      const { hostname, port } = new URL(address);
      await portFree(hostname, Number(port));
      const served = spawn('sh', ['-c', `exec ${command}`], { cwd: folder, stdio: 'ignore' });
      try {
        const zipPage = await browser.newPage();
        for (let tries = 0; ; ++tries) {
          assert.equal(served.exitCode, null, `${command} ended at once`);
          try {
            await zipPage.goto(address);
            break;
          } catch (error) {
            if (tries === 50) {
              throw error;
            }
            await new Promise((done) => setTimeout(done, 100));
          }
        }
        assert.equal(served.exitCode, null, `${command} ended: the page came from another server`);
        const linux = linuxRun([], demo, 'abc');
        const shown = await pageRun('#patch', demo, zipPage);
        assert.match(shown.status, /^Patched\./);
        assertSameImages(shown.downloads, changedBy(linux, demo));
        await zipPage.close();
      } finally {
        served.kill();
      }
    });
  });
}
