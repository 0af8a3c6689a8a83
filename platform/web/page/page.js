// The page: the images picked or dropped, Check and Patch, each a run of
// the program (qvpatch.js, qvpatch.wasm) on an instance of its own, over
// copies of the images in its memory; then what the run printed, its
// account and the images it changed, offered as downloads.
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

  // The program, compiled once; each run instantiates it anew, so that no
  // run starts from what the one before left in memory.
  const compiled = fetch('qvpatch.wasm')
    .then((response) => {
      if (!response.ok) {
        throw new Error(`qvpatch.wasm: ${response.status} ${response.statusText}`);
      }
      return response.arrayBuffer();
    })
    .then((bytes) => WebAssembly.compile(bytes));
  compiled.catch((error) => {
    say(`The page's program did not load (${error.message}). Serve this folder from a web ` +
        'server, even a local one (python3 -m http.server), and open it from there.');
  });

  let chosen = [];  // the File objects, in the order given
  let refusal = '';  // why the files given cannot be run, or ''
  let offered = [];  // the download addresses of the last run, to release
  let busy = false;  // a run is under way: a click meanwhile does nothing

  function say(text) {
    statusLine.textContent = text;
  }

  function byteCount(count) {
    return `${count.toLocaleString('en')} bytes`;
  }

  // Why the page cannot run over these files, or ''.
  function refusalOf(files, folders) {
    if (folders.length > 0) {
      return `${folders.join(', ')}: a folder: choose the diskette image files themselves.`;
    }
    if (files.length === 0) {
      return 'Choose one to three diskette images first.';
    }
    if (files.length > kMostImages) {
      return `${files.length} files chosen: choose one to three diskette images.`;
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
    return '';
  }

  function choose(files, folders) {
    chosen = files;
    refusal = refusalOf(files, folders);
    chosenList.replaceChildren(...files.map((file) => {
      const item = document.createElement('li');
      item.textContent = `${file.name}, ${byteCount(file.size)}`;
      return item;
    }));
    say(refusal === '' ? `${files.length} chosen: Check or Patch.` : refusal);
  }

  picker.addEventListener('change', () => choose(Array.from(picker.files), []));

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
    downloadList.replaceChildren(...changed.map((image) => {
      const address = URL.createObjectURL(new Blob([image.bytes]));
      offered.push(address);
      const link = document.createElement('a');
      link.href = address;
      link.download = image.name;
      link.textContent = `${image.name} (${byteCount(image.bytes.length)})`;
      const item = document.createElement('li');
      item.append('Download ', link);
      return item;
    }));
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

  function sameBytes(a, b) {
    if (a.length !== b.length) {
      return false;
    }
    for (let i = 0; i < a.length; ++i) {
      if (a[i] !== b[i]) {
        return false;
      }
    }
    return true;
  }

  // One run of the program with these options before the images' names:
  // its exit status, standard output and error, and the images it changed.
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
      const after = program.HEAPU8.slice(held[index], held[index] + image.bytes.length);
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
      'Check: refused, as the account says. Nothing was changed.',
    ],
    patch: [
      'Patched.',
      'The run did not patch everything, as the account says.',
      'Refused, as the account says: nothing was patched.',
    ],
  };

  function outcomeOf(kind, result) {
    const told = kOutcomes[kind][result.status] || `The run ended with status ${result.status}.`;
    if (kind === 'check' || result.status === 2) {
      return told;
    }
    const count = result.changed.length;
    if (count === 0) {
      return `${told} No image was changed: there is nothing to download.`;
    }
    return `${told} ${count === 1 ? 'One image was changed: download it'
                                  : `${count} images were changed: download each`} below, ` +
           'and keep your originals.';
  }

  async function start(kind) {
    if (refusal !== '' || chosen.length === 0) {
      say(refusal || refusalOf(chosen, []));
      return;
    }
    if (busy) {
      return;
    }
    busy = true;
    say(kind === 'check' ? 'Checking...' : 'Patching...');
    try {
      const images = await Promise.all(chosen.map(async (file) => ({
        name: file.name,
        bytes: new Uint8Array(await file.arrayBuffer()),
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
  }
}());
