// One start of DOSBox-X, as the npm package emulators ships it compiled to
// WebAssembly, run headless in node, for the DOS program's tests:
//
//   node run.mjs [--home] FOLDER SECONDS END [STEPS.json]
//
// FOLDER holds dosbox-x.conf and everything its autoexec mounts; the
// emulator sees the folder's files at the same absolute paths (with --home,
// in its home folder, which DOSBox-X calls ~), with their write permissions, and writes them back into FOLDER when its autoexec has
// written END (a path in FOLDER), the run's last line (or when SECONDS have passed,
// or when the console has run past 4 MiB, as a prompt without end does).
// What DOS printed, redirected or not, is left in FOLDER/console.txt.
// STEPS, when given, paces the keyboard: a list of {"await": text, "then":
// [action]}, each waiting for its text to be printed after the last one's,
// then doing its actions: "key X" strikes the key X, "swap" changes the
// drive with a list of images to its next one.
//
// The emulator itself crashes now and then, whatever program it runs: a
// WebAssembly RuntimeError, "null function or function signature mismatch"
// or "unreachable". That is no outcome of the program: the start is run
// again, in a process of its own, on fresh copies (FOLDER is written only
// after a start that ended), at most twice, and each rerun is said on
// standard output. Exit status: 0 when the run wrote END, 124 when it
// did not in time (or ran too long a console), 75 when every start crashed,
// 1 for anything else.
import { spawnSync } from 'node:child_process';
import { lstatSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, relative, resolve } from 'node:path';

const kCrashStatus = 75;
const kTimeStatus = 124;
const kStarts = 3;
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

// The folder's files into the emulator's file system under at, where the
// folder's own path is at unless the run is at home.
function MirrorIn(FS, root, at) {
  FS.mkdirTree(at);
  const files = FilesUnder(root);
  for (const file of files) {
    const path = join(at, relative(root, file.path));
    if (file.directory) {
      FS.mkdirTree(path);
    } else {
      FS.writeFile(path, file.bytes);
    }
  }
  // Modes last, so that an unwritable file is still written in.
  for (const file of files) {
    FS.chmod(join(at, relative(root, file.path)), file.mode);
  }
}

// And back: every file the emulator holds under at, but those the folder
// holds unwritable, which DOS could not have changed.
function MirrorOut(FS, at, root) {
  for (const name of FS.readdir(at)) {
    if (name === '.' || name === '..') {
      continue;
    }
    const from = join(at, name);
    const path = join(root, name);
    const node = FS.stat(from);
    if (FS.isDir(node.mode)) {
      mkdirSync(path, { recursive: true });
      MirrorOut(FS, from, path);
    } else if (FS.isFile(node.mode)) {
      let writable = true;
      try {
        writable = (statSync(path).mode & 0o200) !== 0;
      } catch {
        // a file DOS made
      }
      if (writable) {
        writeFileSync(path, FS.readFile(from));
      }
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

// One start: never returns but by the process's exit.
async function Start(folder, seconds, end, steps, atHome) {
  process.on('uncaughtException', (error) => {
    const crash = error instanceof WebAssembly.RuntimeError && kCrashes.includes(error.message);
    console.error(`${crash ? 'emulator crash' : 'runner fault'}: ${error.stack ?? error}`);
    process.exit(crash ? kCrashStatus : 1);
  });
  process.on('unhandledRejection', (error) => {
    console.error(`runner fault: ${error?.stack ?? error}`);
    process.exit(1);
  });
  const modules = process.env.QV_NODE_MODULES;
  const require = createRequire(join(modules, 'noop.js'));
  require('emulators');
  const emulators = global.emulators;
  emulators.pathPrefix = join(modules, 'emulators', 'dist') + '/';

  let FS = null;
  let at = folder;
  const backend = emulators.backend.bind(emulators);
  emulators.backend = (init, transport, options) => {
    const send = transport.sendMessageToServer.bind(transport);
    transport.sendMessageToServer = (name, props, more) => {
      if (name === 'wc-run') {
        FS = transport.module.FS;
        at = atHome ? FS.cwd() : folder;
        MirrorIn(FS, folder, at);
        // As a host file system does: an unwritable file does not open for writing.
        FS.ignorePermissions = false;
      }
      return send(name, props, more);
    };
    return backend(init, transport, options);
  };

  const conf = readFileSync(join(folder, 'dosbox-x.conf'), 'latin1');
  const ci = await emulators.dosboxXNode([conf]);
  let console_ = '';
  ci.events().onStdout((text) => {
    console_ += text;
  });
  const deadline = Date.now() + seconds * 1000;
  let from = 0;
  let step = 0;
  let status = kTimeStatus;
  while (Date.now() < deadline && console_.length < kConsoleLimit) {
    if (FS !== null && FS.analyzePath(join(at, end)).exists) {
      status = 0;
      break;
    }
    if (step < steps.length) {
      const found = console_.indexOf(steps[step].await, from);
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
    MirrorOut(FS, at, folder);
  }
  writeFileSync(join(folder, 'console.txt'), Buffer.from(console_, 'latin1'));
  if (status !== 0) {
    console.error(`DOSBox-X did not write ${end} in ${seconds} s` +
                  (step < steps.length ? `; waiting for "${steps[step].await}"` : ''));
  }
  process.exit(status);
}

const [folderArgument, secondsArgument, endArgument, stepsPath] = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const folder = resolve(folderArgument);
const seconds = Number(secondsArgument);
const end = endArgument;
const atHome = process.argv.includes('--home');
if (process.argv.includes('--start')) {
  const steps = stepsPath ? JSON.parse(readFileSync(stepsPath, 'utf8')) : [];
  await Start(folder, seconds, end, steps, atHome);
} else {
  let status = kCrashStatus;
  for (let start = 1; start <= kStarts && status === kCrashStatus; ++start) {
    const args = [process.argv[1], '--start', ...process.argv.slice(2)];
    // The emulator's own chatter on standard output is left out.
    const run = spawnSync(process.execPath, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    const said = run.stderr.toString();
    status = run.status ?? 1;
    if (status === kCrashStatus) {
      const what = said.split('\n')[0].replace(/^emulator crash: /, '');
      console.log(`DOSBox-X crashed in start ${start} of ${kStarts} (${what})` +
                  (start < kStarts ? ': started again on fresh copies' : ''));
    } else {
      process.stderr.write(said);
    }
  }
  process.exit(status);
}
