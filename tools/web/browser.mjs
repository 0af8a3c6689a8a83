// Headless Chromium for the page's tests and benchmark: the browser named
// by QV_CHROMIUM, or the first of the usual names on PATH, driven by
// playwright-core from the folder that `make test` installs it into; and
// headless Firefox for the tests, named by QV_FIREFOX or found on PATH,
// driven over WebDriver BiDi by puppeteer-core from the same folder.
import { accessSync, constants } from 'node:fs';
import { createRequire } from 'node:module';
import { delimiter, join } from 'node:path';

const kBrowserNames = ['chromium', 'chromium-browser', 'google-chrome'];

// The browser's full path, or null.
export function findChromium() {
  return findBrowser(process.env.QV_CHROMIUM, kBrowserNames);
}

export function findFirefox() {
  return findBrowser(process.env.QV_FIREFOX, ['firefox-esr', 'firefox']);
}

function findBrowser(named, names) {
  const candidates = named ? [named] : (process.env.PATH || '').split(delimiter).flatMap(
      (folder) => names.map((name) => join(folder, name)));
  for (const candidate of candidates) {
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // the next one
    }
  }
  return null;
}

// playwright-core from the folder named by QV_NODE_MODULES, or null.
export function loadPlaywright() {
  return loadPackage('playwright-core');
}

// puppeteer-core from the same folder, or null.
export function loadPuppeteer() {
  return loadPackage('puppeteer-core');
}

function loadPackage(name) {
  const folder = process.env.QV_NODE_MODULES;
  if (!folder) {
    return null;
  }
  try {
    return createRequire(join(folder, 'noop.js'))(name);
  } catch {
    return null;
  }
}

// The machine's network is closed: without these, Chromium keeps trying to
// reach its own services at start. Playwright already turns the sandbox off.
const kQuietFlags = ['--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export async function launchChromium(playwright, executablePath) {
  return playwright.chromium.launch({ executablePath, headless: true, args: kQuietFlags });
}

export async function launchFirefox(puppeteer, executablePath) {
  return puppeteer.launch({ browser: 'firefox', executablePath, headless: true });
}
