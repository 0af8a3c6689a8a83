// Starts of DOSBox-X, as the npm package emulators ships it compiled to
// WebAssembly, run headless in node, for the DOS program's tests:
//
//   node run.mjs [--home] FOLDER SECONDS START...
//
// FOLDER holds, for each START, its DOSBox-X configuration START.conf and,
// if it paces the keyboard, START.json; and everything the autoexecs mount.
// Each start sees the folder's files at the same absolute paths (with
// --home, in its home folder, which DOSBox-X calls ~), with their write
// permissions, and writes back into FOLDER the files it changed once its
// autoexec has written START.END in FOLDER, its last line (or once SECONDS
// have passed, or the console has run past 4 MiB, as a prompt without end
// does). What DOS printed, redirected or not, is left in START.OUT.
// START.json paces the keyboard: a list of {"await": text, "then":
// [action]}, each waiting for its text to be printed after the last one's,
// then doing its actions: "key X" strikes the key X, "swap" changes the
// drive with a list of images to its next one. The starts run side by side,
// four at a time, each in a process of its own: they must change different
// files.
//
// The emulator itself crashes now and then, whatever program it runs: a
// WebAssembly RuntimeError, "null function or function signature mismatch"
// or "unreachable". That is no outcome of the program: the start is run
// again on fresh copies (FOLDER is written only by a start that ended), at
// most twice, and each rerun is said on standard output. Exit status: 0
// when every start wrote its END; 124 when one did not in time (or ran too
// long a console); 75 when one crashed in every try (and START.CRASHED then
// says so in FOLDER) and none did worse; 1 for anything else.
import { spawn } from 'node:child_process';
import { lstatSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, relative, resolve } from 'node:path';

const kCrashStatus = 75;
const kTimeStatus = 124;
const kTries = 3;
const kSideBySide = 4;
const kCrashes = ['null function or function signature mismatch', 'unreachable'];
// A key struck at once after a prompt appears can be lost.
const kKeyPause = 150;
const kConsoleLimit = 4 << 20;

function Sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

// Every file under root, by absolute path, with its bytes and mode.
function FilesUnder(root) {
  const files = [];
  for (const name of readdirSync(root)) {
    const path = join(root, name);
    const stat = lstatSync(path);
    if (stat.isDirectory()) {
      files.push({ path, directory: true, mode: stat.mode & 0o777 });
      files.push(...FilesUnder(path));
    } else if (stat.isFile()) {
      files.push({ path, bytes: readFileSync(path), mode: stat.mode & 0o777 });
    }
  }
  return files;
}

// The folder's files into the emulator's file system under at; gives what
// went in, by the path in FOLDER.
function MirrorIn(FS, root, at) {
  FS.mkdirTree(at);
  const files = FilesUnder(root);
  const copied = new Map();
  for (const file of files) {
    const path = join(at, relative(root, file.path));
    if (file.directory) {
      FS.mkdirTree(path);
    } else {
      // A copy: the emulator's files may keep the very buffer written in.
      FS.writeFile(path, new Uint8Array(file.bytes));
      copied.set(file.path, file.bytes);
    }
  }
  // Modes last, so that an unwritable file is still written in.
  for (const file of files) {
    FS.chmod(join(at, relative(root, file.path)), file.mode);
  }
  return copied;
}

// And back: every file the emulator holds under at that is new or changed,
// but those the folder holds unwritable, which DOS could not have changed.
function MirrorOut(FS, at, root, copied) {
  for (const name of FS.readdir(at)) {
    if (name === '.' || name === '..') {
      continue;
    }
    const from = join(at, name);
    const path = join(root, name);
    const node = FS.stat(from);
    if (FS.isDir(node.mode)) {
      mkdirSync(path, { recursive: true });
      MirrorOut(FS, from, path, copied);
    } else if (FS.isFile(node.mode)) {
      const bytes = FS.readFile(from);
      const before = copied.get(path);
      if (before !== undefined && (Buffer.compare(before, bytes) === 0 ||
                                   (statSync(path).mode & 0o200) === 0)) {
        continue;
      }
      writeFileSync(path, bytes);
    }
  }
}

function KeyCode(key) {
  if (/^[a-z]$/i.test(key)) {
    return key.toUpperCase().charCodeAt(0);
  }
  if (/^[0-9]$/.test(key)) {
    return key.charCodeAt(0);
  }
  if (key === 'enter') {
    return 257;
  }
  throw new Error(`no key ${key}`);
}

// One start, in a process of its own: never returns but by its exit.
async function Start(folder, seconds, start, atHome) {
  let shown = '';
  process.on('uncaughtException', (error) => {
    const crash = error instanceof WebAssembly.RuntimeError && kCrashes.includes(error.message);
    const last = shown.trimEnd().split('\n').pop().trim();
    const what = error instanceof Error ? String(error) : JSON.stringify(error);
    console.error(`${crash ? 'emulator crash' : 'runner fault'}: ${what} after "${last}"\n` +
                  `${error?.stack ?? new Error().stack}`);
    process.exit(crash ? kCrashStatus : 1);
  });
  process.on('unhandledRejection', (error) => {
    console.error(`runner fault: ${error?.stack ?? error}`);
    process.exit(1);
  });
  const stepsPath = join(folder, `${start}.json`);
  let steps = [];
  try {
    steps = JSON.parse(readFileSync(stepsPath, 'utf8'));
  } catch (error) {
    if (error.code !== 'ENOENT') {
      throw error;
    }
  }
  const modules = process.env.QV_NODE_MODULES;
  const require = createRequire(join(modules, 'noop.js'));
  require('emulators');
  const emulators = global.emulators;
  emulators.pathPrefix = join(modules, 'emulators', 'dist') + '/';

  let FS = null;
  let at = folder;
  let copied = null;
  const backend = emulators.backend.bind(emulators);
  emulators.backend = (init, transport, options) => {
    const send = transport.sendMessageToServer.bind(transport);
    transport.sendMessageToServer = (name, props, more) => {
      if (name === 'wc-run') {
        FS = transport.module.FS;
        // Emscripten's home folder, which the emulator's ~ names.
        at = atHome ? (transport.module.ENV?.HOME ?? '/home/web_user') : folder;
        copied = MirrorIn(FS, folder, at);
        // As a host file system does: an unwritable file does not open for writing.
        FS.ignorePermissions = false;
      }
      return send(name, props, more);
    };
    return backend(init, transport, options);
  };

  const conf = readFileSync(join(folder, `${start}.conf`), 'latin1');
  const ci = await emulators.dosboxXNode([conf]);
  ci.events().onStdout((text) => {
    shown += text;
  });
  const end = `${start}.END`;
  const deadline = Date.now() + seconds * 1000;
  let from = 0;
  let step = 0;
  let status = kTimeStatus;
  while (Date.now() < deadline && shown.length < kConsoleLimit) {
    if (FS !== null && FS.analyzePath(join(at, end)).exists) {
      status = 0;
      break;
    }
    if (step < steps.length) {
      const found = shown.indexOf(steps[step].await, from);
      if (found >= 0) {
        from = found + steps[step].await.length;
        for (const action of steps[step].then) {
          await Sleep(kKeyPause);
          if (action === 'swap') {
            ci.sendBackendEvent({ type: 'wc-trigger-event', event: 'hand_swapimg' });
          } else {
            ci.simulateKeyPress(KeyCode(action.replace(/^key /, '')));
          }
        }
        ++step;
        continue;
      }
    }
    await Sleep(20);
  }
  if (FS !== null) {
    FS.ignorePermissions = true;
    MirrorOut(FS, at, folder, copied);
  }
  writeFileSync(join(folder, `${start}.OUT`), Buffer.from(shown, 'latin1'));
  if (status !== 0) {
    console.error(`${start}: DOSBox-X did not write ${end} in ${seconds} s` +
                  (step < steps.length ? `; waiting for ${JSON.stringify(steps[step].await)}` : ''));
  }
  process.exit(status);
}

// Runs one start in a process of its own, again after the emulator's crash.
async function StartWithTries(start) {
  for (let tried = 1; ; ++tried) {
    const args = [process.argv[1], '--start', start, ...process.argv.slice(2)];
    // The emulator's own chatter on standard output is left out.
    const child = spawn(process.execPath, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    child.stderr.on('data', (chunk) => {
      said += chunk;
    });
    const status = await new Promise((done) => child.on('close', (code) => done(code ?? 1)));
    if (status !== kCrashStatus) {
      process.stderr.write(said);
      return status;
    }
    const what = said.split('\n')[0].replace(/^emulator crash: /, '');
    console.log(`${start}: DOSBox-X crashed in try ${tried} of ${kTries} (${what})` +
                (tried < kTries ? ': started again on fresh copies' : ''));
    if (tried === kTries) {
      // Told to the test, which leaves that start's runs out of its verdict.
      writeFileSync(join(folder, `${start}.CRASHED`), `${what}\n`);
      return status;
    }
  }
}

const named = process.argv.indexOf('--start');
const operands = process.argv.slice(2).filter((a, i) => !a.startsWith('--') && i + 2 !== named + 1);
const [folderArgument, secondsArgument, ...starts] = operands;
const folder = resolve(folderArgument);
const seconds = Number(secondsArgument);
const atHome = process.argv.includes('--home');
if (named >= 0) {
  await Start(folder, seconds, process.argv[named + 1], atHome);
} else {
  const statuses = [];
  const waiting = [...starts];
  const lanes = [];
  for (let lane = 0; lane < kSideBySide; ++lane) {
    lanes.push((async () => {
      while (waiting.length > 0) {
        statuses.push(await StartWithTries(waiting.shift()));
      }
    })());
  }
  await Promise.all(lanes);
  const failed = statuses.find((status) => status !== 0 && status !== kCrashStatus);
  process.exit(failed ?? (statuses.includes(kCrashStatus) ? kCrashStatus : 0));
}
