// The page: the images chosen or dropped, one after another, each read once
// when chosen; Check and Patch, each a run of the program (qvpatch.js, which
// holds its WebAssembly) on an instance of its own, over copies of the
// images in its memory; then what the run printed, what it did file by
// file and the images it changed, offered as downloads.
'use strict';

(function () {
  const kMostImages = 3;
  // Far more than any diskette (2.88M at most): a file this large is no
  // image, and holding several such in memory could stop the page.
  const kMostImageBytes = 64 * 1024 * 1024;

  const picker = document.getElementById('diskettes');
  const dropZone = document.getElementById('drop');
  const chosenList = document.getElementById('chosen');
  const checkButton = document.getElementById('check');
  const patchButton = document.getElementById('patch');
  const statusLine = document.getElementById('status');
  const results = document.getElementById('results');
  const consoleText = document.getElementById('console');
  const accountList = document.getElementById('account');
  const downloadList = document.getElementById('downloads');

  // The program, compiled once from the bytes its script holds (nothing is
  // fetched, so the page runs opened from a file too); each run instantiates
  // it anew, so that no run starts from what the one before left in memory.
  let loadFailure = '';
  const compiled = new Promise((resolve) => {
    resolve(Uint8Array.from(atob(qvpatchWasm), (character) => character.charCodeAt(0)));
  }).then((bytes) => WebAssembly.compile(bytes));
  compiled.catch((error) => {
    loadFailure = `The page's program did not load (${error.message}): keep index.html, ` +
                  'page.js and qvpatch.js together in one folder, and open index.html there.';
    say(loadFailure);
  });

  // The images chosen, in the order given: { name, size, bytes }, bytes the
  // promise of the file's bytes, read once, when it was chosen.
  let chosen = [];
  let offered = [];  // the download addresses of the last run, to release
  let busy = false;  // a run is under way: a click meanwhile does nothing

  function say(text) {
    statusLine.textContent = text;
  }

  function byteCount(count) {
    return `${count.toLocaleString('en')} bytes`;
  }

  function readImage(file) {
    const bytes = file.arrayBuffer().then((buffer) => new Uint8Array(buffer), (error) => {
      throw new Error(`${file.name} could not be read (${error.message}): choose it again`);
    });
    bytes.catch(() => {});  // told when a run awaits it
    return { name: file.name, size: file.size, bytes };
  }

  // Why these files cannot be added to those chosen, or ''.
  function refusalOf(files, folders) {
    if (folders.length > 0) {
      return `${folders.join(', ')}: a folder: choose the diskette image files themselves.`;
    }
    const names = files.map((file) => file.name);
    const twice = names.find((name, index) => names.indexOf(name) !== index);
    if (twice !== undefined) {
      return `Two files are named ${twice}: rename one of them first.`;
    }
    const large = files.find((file) => file.size > kMostImageBytes);
    if (large !== undefined) {
      return `${large.name}: ${byteCount(large.size)}, more than this page takes ` +
             '(64 MiB); a diskette image is at most 2.88 MB.';
    }
    const added = names.filter((name) => !chosen.some((image) => image.name === name));
    if (chosen.length + added.length > kMostImages) {
      return `${added.join(', ')}: not added: the page takes three diskette images at most` +
             (chosen.length > 0 ? '; take one out first.' : '.');
    }
    return '';
  }

  function tellChosen() {
    const count = chosen.length;
    if (loadFailure !== '') {
      say(loadFailure);
    } else if (count === 0) {
      say('Choose one to three diskette images.');
    } else {
      say(`${count} chosen: Check or Patch${count < kMostImages ? ', or choose more' : ''}.`);
    }
  }

  function showChosen() {
    chosenList.replaceChildren(...chosen.map((image) => {
      const item = document.createElement('li');
      item.textContent = `${image.name}, ${byteCount(image.size)}`;
      const takeOut = document.createElement('button');
      takeOut.type = 'button';
      takeOut.textContent = 'Take out';
      takeOut.setAttribute('aria-label', `Take out ${image.name}`);
      takeOut.addEventListener('click', () => takeOutImage(image));
      item.append(' ', takeOut);
      return item;
    }));
  }

  function takeOutImage(image) {
    const at = chosen.indexOf(image);
    if (at < 0) {
      return;
    }
    chosen.splice(at, 1);
    showChosen();
    // The focus stays in the list, on the next image's button, or goes back
    // to the picker.
    const buttons = chosenList.querySelectorAll('button');
    (buttons[Math.min(at, buttons.length - 1)] || picker).focus();
    tellChosen();
  }

  // A file of a name already chosen takes its place, read anew.
  function choose(files, folders) {
    const refusal = refusalOf(files, folders);
    if (refusal !== '') {
      say(refusal);
      return;
    }
    for (const file of files) {
      const image = readImage(file);
      const at = chosen.findIndex((held) => held.name === file.name);
      if (at < 0) {
        chosen.push(image);
      } else {
        chosen[at] = image;
      }
    }
    showChosen();
    tellChosen();
  }

  picker.addEventListener('change', () => {
    choose(Array.from(picker.files), []);
    // Emptied, so that the same file can be chosen again, and read anew.
    picker.value = '';
  });

  dropZone.addEventListener('dragover', (event) => {
    event.preventDefault();
    dropZone.classList.add('over');
  });
  dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
  dropZone.addEventListener('drop', (event) => {
    event.preventDefault();
    dropZone.classList.remove('over');
    const folders = [];
    for (const item of Array.from(event.dataTransfer.items || [])) {
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      if (entry !== null && entry.isDirectory) {
        folders.push(entry.name);
      }
    }
    choose(Array.from(event.dataTransfer.files).filter((file) => !folders.includes(file.name)),
           folders);
  });

  // Each changed image's bytes stay where the run left them, in its
  // instance's memory, until its link is first used: only then are they
  // copied, once, into what the browser saves.
  function offerDownload(image) {
    const link = document.createElement('a');
    link.href = '#';
    link.download = image.name;
    link.textContent = `${image.name} (${byteCount(image.bytes.length)})`;
    let ready = false;
    const makeReady = () => {
      if (!ready) {
        ready = true;
        const address = URL.createObjectURL(new Blob([image.bytes]));
        offered.push(address);
        link.href = address;
      }
    };
    // Whatever uses a link, a click, a key, a menu, comes after one of these.
    for (const use of ['pointerdown', 'focus', 'click']) {
      link.addEventListener(use, makeReady);
    }
    const item = document.createElement('li');
    item.append('Download ', link);
    return item;
  }

  function showRun(output, errors, changed) {
    results.hidden = false;
    const decoder = new TextDecoder();
    consoleText.textContent = decoder.decode(output).replace(/\r\n/g, '\n');
    const lines = decoder.decode(errors).split('\n');
    if (lines[lines.length - 1] === '') {
      lines.pop();
    }
    accountList.replaceChildren(...lines.map((line) => {
      const item = document.createElement('li');
      item.textContent = line;
      return item;
    }));
    offered.forEach((address) => URL.revokeObjectURL(address));
    offered = [];
    downloadList.replaceChildren(...changed.map(offerDownload));
  }

  function joined(chunks) {
    const all = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
    let at = 0;
    for (const chunk of chunks) {
      all.set(chunk, at);
      at += chunk.length;
    }
    return all;
  }

  // Compared four bytes at a time where both start on a multiple of four,
  // as the images in the program's memory and those read from files do.
  function sameBytes(a, b) {
    if (a.length !== b.length) {
      return false;
    }
    let i = 0;
    if (a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0) {
      const words = a.length >>> 2;
      const wordsOfA = new Uint32Array(a.buffer, a.byteOffset, words);
      const wordsOfB = new Uint32Array(b.buffer, b.byteOffset, words);
      for (let word = 0; word < words; ++word) {
        if (wordsOfA[word] !== wordsOfB[word]) {
          return false;
        }
      }
      i = words * 4;
    }
    for (; i < a.length; ++i) {
      if (a[i] !== b[i]) {
        return false;
      }
    }
    return true;
  }

  // One run of the program with these options before the images' names:
  // its exit status, standard output and error, and the images it changed,
  // each as a view on the instance's memory, which nothing writes after
  // the run.
  async function run(options, images) {
    const module = await compiled;
    const output = [];
    const errors = [];
    const program = await createQvpatch({
      thisProgram: 'qvpatch',
      onBytes: (stream, bytes) => (stream === 1 ? output : errors).push(bytes),
      instantiateWasm: (imports, receive) => {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
        return {};
      },
    });
    const held = images.map((image) => {
      const at = program.ccall('WebHoldImage', 'number', ['string', 'number'],
                               [image.name, image.bytes.length]);
      if (at === 0) {
        throw new Error(`${image.name}: no memory left to hold it`);
      }
      program.HEAPU8.set(image.bytes, at);
      return at;
    });
    // "--" first: a name that starts with "-" is still an image's.
    const status = program.callMain(options.concat(['--'], images.map((image) => image.name)));
    const changed = [];
    images.forEach((image, index) => {
      const after = program.HEAPU8.subarray(held[index], held[index] + image.bytes.length);
      if (!sameBytes(after, image.bytes)) {
        changed.push({ name: image.name, bytes: after });
      }
    });
    return { status, output: joined(output), errors: joined(errors), changed };
  }

  const kOutcomes = {
    check: [
      'Check: a run over these images would succeed. Nothing was changed.',
      'Check: a run over these images would fail, as the lines below say. Nothing was changed.',
      'Check: not checked, for the reason below. Nothing was changed.',
    ],
    patch: [
      'Patched.',
      'Not everything was patched: what the run did is below.',
      'Not patched, for the reason below. Nothing was changed.',
    ],
  };

  function outcomeOf(kind, result) {
    const told = kOutcomes[kind][result.status] || `The run ended with status ${result.status}.`;
    if (kind === 'check' || result.status === 2) {
      return told;
    }
    const count = result.changed.length;
    if (count === 0) {
      // A run that succeeds and changes no byte found every file patched.
      return result.status === 0
        ? 'Already patched: these images were patched before, so nothing was changed and ' +
          'there is nothing to download.'
        : `${told} No image was changed: there is nothing to download.`;
    }
    return `${told} ${count === 1 ? 'One image was changed: download it'
                                  : `${count} images were changed: download each`} below, ` +
           'and keep your originals.';
  }

  async function start(kind) {
    if (busy) {
      return;
    }
    if (chosen.length === 0) {
      say(loadFailure || 'Choose one to three diskette images first.');
      return;
    }
    busy = true;
    say(kind === 'check' ? 'Checking...' : 'Patching...');
    try {
      const images = await Promise.all(chosen.map(async (image) => ({
        name: image.name,
        bytes: await image.bytes,
      })));
      const result = await run(kind === 'check' ? ['--check'] : [], images);
      // A check changes nothing; were it ever to, nothing of it is offered.
      showRun(result.output, result.errors, kind === 'check' ? [] : result.changed);
      say(outcomeOf(kind, result));
    } catch (error) {
      showRun(new Uint8Array(), new Uint8Array(), []);
      say(`The run could not be made: ${error.message || error}`);
    } finally {
      busy = false;
    }
  }

  checkButton.addEventListener('click', () => start('check'));
  patchButton.addEventListener('click', () => start('patch'));
  if (picker.files.length > 0) {
    choose(Array.from(picker.files), []);
    picker.value = '';
  }
}());
