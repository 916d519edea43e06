// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The page: takes the files the user drops or chooses, has the worker read,
// apply and make .VTX files with libvtx, and offers the results as
// downloads. Nothing leaves the browser.

'use strict';

(() => {
  const kAborted = 37;
  const kBadOldSize = 44;
  const kBadOldCrc = 45;

  // ---------------------------------------------------------------- engine

  // The library in a Web Worker. Jobs go to the worker one at a time, so
  // that stopping one (which ends the worker) stops no other.
  class Engine {
    constructor() {
      const source = '(' + vertoEngine.toString() + ')();\n';
      this.url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      this.queue = [];
      this.current = null;
      this.nextId = 1;
      this.start();
    }

    start() {
      this.worker = new Worker(this.url);
      this.worker.onmessage = (event) => this.answer(event.data);
      this.worker.onerror = (event) => {
        event.preventDefault();
        this.stop(new Error('the engine stopped: ' + (event.message || 'unknown error')));
      };
    }

    // Resolves with the worker's answer; onStart is called when the worker
    // takes the job, onProgress with (fraction, bytes) as it goes. `first`
    // puts the job at the head of the queue; `task` ({}) is what cancel()
    // takes to stop it, also before it is called.
    call(job, { transfer = [], onStart = null, onProgress = null, first = false, task = null } = {}) {
      if (task && task.stopped) return Promise.resolve({ code: kAborted });
      return new Promise((resolve, reject) => {
        const entry = { job: { ...job, id: this.nextId++ }, transfer, onStart, onProgress, resolve, reject };
        if (task) task.entry = entry;
        if (first) this.queue.unshift(entry); else this.queue.push(entry);
        this.pump();
      });
    }

    // Stops a task's job, whether it has yet to be called, waits or runs;
    // it ends with message 37.
    cancel(task) {
      task.stopped = true;
      const entry = task.entry;
      if (!entry) return;
      if (this.current === entry) {
        this.stop();
        return;
      }
      const index = this.queue.indexOf(entry);
      if (index >= 0) {
        this.queue.splice(index, 1);
        entry.resolve({ id: entry.job.id, code: kAborted });
      }
    }

    pump() {
      if (this.current || this.queue.length === 0) return;
      this.current = this.queue.shift();
      this.worker.postMessage(this.current.job, this.current.transfer);
      if (this.current.onStart) this.current.onStart();
    }

    answer(message) {
      const entry = this.current;
      if (!entry || message.id !== entry.job.id) return;
      if ('progress' in message) {
        if (entry.onProgress) entry.onProgress(message.progress, message.bytes);
        return;
      }
      if (message.failure) {
        this.stop(new Error(message.failure));
        return;
      }
      this.current = null;
      entry.resolve(message);
      this.pump();
    }

    // Ends the job that runs (with `reason`, or as stopped: message 37) by
    // ending the worker; the jobs queued behind it go on in a fresh one.
    stop(reason = null) {
      const entry = this.current;
      this.current = null;
      this.worker.terminate();
      this.start();
      if (entry) {
        if (reason) entry.reject(reason); else entry.resolve({ id: entry.job.id, code: kAborted });
      }
      this.pump();
    }

  }

  // ------------------------------------------------------------ messages

  // The program's texts, filled in from the library when the engine starts.
  let programTexts = [];

  // Whose name the program puts before each message, as its error line
  // shows it: the difference file's or the old file's.
  const kVtxSubject = new Set([29, 41, 43, 46, 49, 50, 51]);
  const kOldSubject = new Set([31, 32, kBadOldSize, kBadOldCrc]);

  // A plain sentence for every message the program stops or warns with.
  // c: {vtx, old, oldSize, needName, needSize, needCrc, what}
  const kSentences = {
    29: (c) => `${c.vtx} is not a name a .VTX file can have.`,
    30: () => 'That is not a command VERTO knows.',
    31: (c) => `${c.old || 'A file'} could not be opened.`,
    32: (c) => `${c.old || 'A file'} could not be read: the browser could not get its content.`,
    33: () => 'The result could not be written.',
    34: () => 'The result could not be written: there is no room left for it.',
    35: () => 'The result could not be created.',
    36: () => 'Too many files are open at once.',
    37: () => 'Stopped before the work was done. Nothing was saved.',
    38: () => 'There is not enough memory in this browser tab for these files. ' +
              'Close other tabs, or use the verto program.',
    39: () => 'This system is not one VERTO can run on.',
    40: () => 'The files given do not fit together as a command.',
    41: (c) => `${c.vtx} is not a .VTX difference file, or its beginning is damaged.`,
    42: (c) => `${c.vtx} was made by a newer VERTO, with a method this one does not know.`,
    43: (c) => `${c.vtx} could not be found.`,
    44: (c) => `${c.old} is not the old file ${c.vtx} needs: ${c.old} has ` +
               `${bytes(c.oldSize)}, but ${c.needName} has ${bytes(c.needSize)}. ` +
               'Nothing was made.',
    45: (c) => `${c.old} is not the old file ${c.vtx} needs: its size is right, but its ` +
               `content is not that of ${c.needName} (its CRC-16 is not ${hex(c.needCrc)}). ` +
               'Nothing was made.',
    46: (c) => `${c.vtx} is damaged: its difference data ends too early or does not fit ` +
               'the old file. Nothing was made.',
    47: () => 'The .VTX file could not be made.',
    48: (c) => `The file rebuilt from ${c.vtx} does not have the size or the CRC-16 that ` +
               `${c.vtx} stores for it, so the .VTX file is damaged. Nothing was saved.`,
    49: (c) => `${c.vtx} is an archive of another program, not a .VTX difference file.`,
    50: (c) => `${c.vtx} is an LHarc archive (an .LZH file), not a .VTX difference file: ` +
               'unpack it with LHA.',
    51: (c) => `${c.vtx} is an archive of Tesk, not a .VTX difference file.`,
    52: (c) => `${c.vtx} was made by VERTO (MOSKA) 1.2x, in a token layout this VERTO ` +
               'does not read.',
    53: (c) => `${c.vtx} was made by VERTO (MOSKA) 2.xx, in a format this VERTO does not read.`,
  };

  // The sentence for a message number, and the program's own line for it.
  function describe(number, context) {
    const sentence = kSentences[number]
      ? kSentences[number](context)
      : `Something went wrong (message ${number}).`;
    const text = programTexts[number] || '';
    let subject = '';
    if (kVtxSubject.has(number)) subject = context.vtx || '';
    if (kOldSubject.has(number)) subject = context.old || '';
    const line = (subject ? subject + ' ' : '') + text;
    return { sentence, number, line };
  }

  // A failure of the engine itself, which has no message number.
  function engineFailure(error) {
    return { sentence: 'The page\'s engine stopped unexpectedly; nothing was made.',
             number: 0, line: String(error && error.message || error) };
  }

  // --------------------------------------------------------------- format

  const numberFormat = new Intl.NumberFormat('en');

  function bytes(n) {
    return n === 1 ? '1 byte' : numberFormat.format(n) + ' bytes';
  }

  function hex(crc) {
    return crc.toString(16).toUpperCase().padStart(4, '0');
  }

  function two(n) {
    return String(n).padStart(2, '0');
  }

  function formatDate(d) {
    return `${d.year}-${two(d.month)}-${two(d.day)} ${two(d.hour)}:${two(d.minute)}:${two(d.second)}`;
  }

  // A stored name's bytes as text: what the page wrote is UTF-8, what a DOS
  // machine wrote is mostly Shift-JIS.
  function decodeName(raw) {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(raw);
    } catch {
      return new TextDecoder('shift_jis').decode(raw);
    }
  }

  // A host file name as the program stores it: without directory, at most
  // 8 characters of name and 4 of extension (the dot counted), upper case.
  function storedForm(name) {
    const tail = name.replace(/^.*[\\/:]/, '');
    const dot = tail.lastIndexOf('.');
    const base = dot < 0 ? tail : tail.slice(0, dot);
    const ext = dot < 0 ? '' : tail.slice(dot);
    return (base.slice(0, 8) + ext.slice(0, 4)).replace(/[a-z]+/g, (s) => s.toUpperCase());
  }

  // The new file's name for the name of its .VTX file, as `verto c` names
  // it: the new file's name part and ".VTX".
  function vtxNameFor(storedNewName) {
    const dot = storedNewName.lastIndexOf('.');
    return (dot < 0 ? storedNewName : storedNewName.slice(0, dot)) + '.VTX';
  }

  function isVtxName(name) {
    return /\.vtx$/i.test(name);
  }

  // The DOS stamp `verto c` gives a file modified at `ms`, in local time.
  function dosStamp(ms) {
    const d = new Date(ms);
    const year = d.getFullYear();
    if (year < 1980) return ((1 << 5 | 1) << 16) >>> 0;
    if (year > 2107) return 0xFF9FBF7D;
    const date = (year - 1980) << 9 | (d.getMonth() + 1) << 5 | d.getDate();
    const time = d.getHours() << 11 | d.getMinutes() << 5 | Math.floor(d.getSeconds() / 2);
    return ((date << 16) | time) >>> 0;
  }

  // ------------------------------------------------------------------ page

  const $ = (selector, root = document) => root.querySelector(selector);

  function element(tag, attributes = {}, ...children) {
    const e = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes)) {
      if (key === 'class') e.className = value;
      else if (key === 'text') e.textContent = value;
      else if (key.startsWith('on')) e.addEventListener(key.slice(2), value);
      else e.setAttribute(key, value);
    }
    for (const child of children) if (child) e.append(child);
    return e;
  }

  // Offers bytes as a download under `name`; returns the address, which
  // stays valid for a link to save them again.
  function offer(data, name) {
    const url = URL.createObjectURL(new Blob([data], { type: 'application/octet-stream' }));
    const a = element('a', { href: url, download: name, hidden: '' });
    document.body.append(a);
    a.click();
    a.remove();
    return url;
  }

  function saveLink(url, name, size) {
    return element('a', { class: 'button', href: url, download: name,
                          'aria-label': `Save ${name} again, ${bytes(size)}` },
                   'Save again', element('span', { class: 'size', text: ` (${bytes(size)})` }));
  }

  function problem(described) {
    return element('div', { class: 'problem', role: 'alert' },
                   element('p', { class: 'sentence', text: described.sentence }),
                   element('p', { class: 'program' },
                           element('span', { class: 'number',
                                             text: described.number ? `Message ${described.number}` : 'Engine' }),
                           ' ', element('code', { text: described.line })));
  }

  // Reads a file whole; null (message 32 for it) if the browser cannot.
  async function read(file) {
    try {
      return await file.arrayBuffer();
    } catch {
      return null;
    }
  }

  function fileChooser(button, input, take) {
    button.addEventListener('click', () => input.click());
    input.addEventListener('change', () => {
      const files = Array.from(input.files);
      input.value = '';
      if (files.length) take(files);
    });
  }

  // Files dropped on `zone` go to take(); the zone shows when it will take them.
  function dropZone(zone, take) {
    let depth = 0;
    zone.addEventListener('dragenter', (event) => {
      event.preventDefault();
      if (++depth === 1) zone.classList.add('over');
    });
    zone.addEventListener('dragleave', () => {
      if (--depth <= 0) { depth = 0; zone.classList.remove('over'); }
    });
    zone.addEventListener('dragover', (event) => {
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    });
    zone.addEventListener('drop', (event) => {
      event.preventDefault();
      event.stopPropagation();
      depth = 0;
      zone.classList.remove('over');
      const files = Array.from(event.dataTransfer.files || []);
      if (files.length) take(files);
    });
  }

  let engine = null;

  // ----------------------------------------------------------------- apply

  const patches = [];
  const oldFiles = [];

  // Where each patch stands: 'reading' its header, 'waiting' for its old
  // file, 'working', 'done', or 'failed' (retry: another old file may help).
  function facts(patch) {
    const info = patch.info;
    const list = element('dl', { class: 'facts' });
    const row = (term, ...values) =>
      list.append(element('div', {}, element('dt', { text: term }), element('dd', {}, ...values)));
    const detail = (text) => element('span', { class: 'detail', text });
    row('Makes', element('strong', { text: patch.newName }), ' ',
        detail(`${bytes(info.newSize)} · CRC-16 ${hex(info.newCrc)} · dated ${formatDate(info.date)}`));
    row('Needs', element('strong', { text: patch.oldName || patch.newName }), ' ',
        detail(`${bytes(info.oldSize)} · CRC-16 ${hex(info.oldCrc)}`));
    return list;
  }

  function renderPatch(patch) {
    const item = patch.element;
    item.replaceChildren();
    item.dataset.state = patch.state;
    const title = patch.info
      ? [patch.name, element('span', { class: 'arrow', 'aria-hidden': 'true', text: ' → ' }),
         element('span', { class: 'visually-hidden', text: ' makes ' }), patch.newName]
      : [patch.name];
    const badges = {
      reading: 'Reading', waiting: 'Needs its old file', working: 'Working',
      done: 'Done', failed: 'Problem',
    };
    item.append(element('div', { class: 'job-head' },
                        element('h3', { class: 'job-title' }, ...title),
                        element('span', { class: 'badge', text: badges[patch.state] })));
    if (patch.info) item.append(facts(patch));

    if (patch.state === 'waiting') {
      item.append(element('p', { class: 'status',
        text: `Drop or choose the old file ${patch.oldName || patch.newName} ` +
              `(${bytes(patch.info.oldSize)}).` }));
    }
    if (patch.state === 'working') {
      const bar = element('progress', { max: '1', 'aria-label': `Rebuilding ${patch.newName}` });
      if (patch.progress !== null) bar.value = patch.progress;
      item.append(element('div', { class: 'working' }, bar,
                          element('span', { class: 'status', text: `Rebuilding ${patch.newName} from ${patch.oldUsed}…` })));
    }
    if (patch.state === 'done') {
      item.append(element('p', { class: 'status ok',
        text: `Rebuilt from ${patch.oldUsed}: ${bytes(patch.resultSize)}, size and CRC-16 checked. ` +
              'Saved to your downloads.' }));
    }
    if (patch.problem) item.append(problem(patch.problem));
    if (patch.state === 'failed' && patch.retry) {
      item.append(element('p', { class: 'status', text: 'Drop or choose the right old file to try again.' }));
    }

    const actions = element('div', { class: 'job-actions' });
    if (patch.state === 'waiting' || (patch.state === 'failed' && patch.retry)) {
      const input = element('input', { type: 'file', hidden: '', 'data-old-for': patch.name });
      const button = element('button', { type: 'button', class: 'button',
                                         text: `Choose the old file…` });
      button.setAttribute('aria-label', `Choose the old file for ${patch.name}`);
      fileChooser(button, input, (files) => applyPatch(patch, files[0]));
      actions.append(button, input);
    }
    if (patch.state === 'working') {
      actions.append(element('button', { type: 'button', class: 'button',
                                         onclick: () => engine.cancel(patch.task), text: 'Stop' }));
    }
    if (patch.state === 'done') actions.append(saveLink(patch.url, patch.newName, patch.resultSize));
    if (patch.state !== 'working' && patch.state !== 'reading') {
      const remove = element('button', { type: 'button', class: 'button quiet', text: 'Remove',
                                         onclick: () => removePatch(patch) });
      remove.setAttribute('aria-label', `Remove ${patch.name} from the list`);
      actions.append(remove);
    }
    if (actions.childElementCount) item.append(actions);
  }

  function removePatch(patch) {
    const index = patches.indexOf(patch);
    if (index >= 0) patches.splice(index, 1);
    if (patch.url) URL.revokeObjectURL(patch.url);
    patch.element.remove();
    updateApplyList();
  }

  function updateApplyList() {
    $('#apply-clear').hidden = patches.length === 0 && oldFiles.length === 0;
    const held = $('#old-files');
    held.replaceChildren();
    if (oldFiles.length) {
      held.append(element('span', { class: 'label', text: 'Other files given:' }));
      for (const file of oldFiles) {
        held.append(element('span', { class: 'chip', text: `${file.name} (${bytes(file.size)})` }));
      }
    }
  }

  async function addPatch(file) {
    const patch = {
      file, name: file.name, state: 'reading', info: null, problem: null,
      retry: false, progress: null, element: element('li', { class: 'job', 'data-name': file.name }),
    };
    patches.push(patch);
    $('#apply-list').append(patch.element);
    renderPatch(patch);
    const data = await read(file);
    const answer = data === null
      ? { code: 32 }
      : await engine.call({ op: 'inspect', vtx: data }, { transfer: [data], first: true })
        .catch((error) => ({ code: -1, error }));
    if (answer.code !== 0) {
      patch.state = 'failed';
      patch.problem = answer.code > 0
        ? describe(answer.code, { vtx: file.name, old: file.name })
        : engineFailure(answer.error);
    } else {
      patch.info = answer.info;
      patch.newName = decodeName(answer.info.newName) || file.name.replace(/\.vtx$/i, '');
      patch.oldName = decodeName(answer.info.oldName);
      patch.state = 'waiting';
    }
    renderPatch(patch);
  }

  // Whether a file's name is one the patch's old file goes by: its stored
  // old name, or the new file's name (the old version of a file that the
  // patch updates in place).
  function namedFor(patch, file) {
    const name = storedForm(file.name);
    return name === patch.oldName || name === patch.newName;
  }

  // Gives each waiting patch its old file: one with its name and size, else
  // one with its name (which the apply will show to be wrong), else the one
  // file just given when one patch alone waits.
  function matchOldFiles(fresh) {
    const waiting = patches.filter((p) => p.state === 'waiting' || (p.state === 'failed' && p.retry));
    for (const patch of waiting) {
      const candidates = oldFiles.slice().reverse();
      const found =
        candidates.find((f) => namedFor(patch, f) && f.size === patch.info.oldSize) ||
        candidates.find((f) => namedFor(patch, f) && fresh.includes(f)) ||
        (waiting.length === 1 && fresh.length === 1 ? fresh[0] : null) ||
        (waiting.length === 1 ? onlyOne(fresh.filter((f) => f.size === patch.info.oldSize)) : null);
      if (found && found !== patch.oldTried) applyPatch(patch, found);
    }
  }

  function onlyOne(list) {
    return list.length === 1 ? list[0] : null;
  }

  async function applyPatch(patch, oldFile) {
    patch.state = 'working';
    patch.problem = null;
    patch.progress = null;
    patch.oldUsed = oldFile.name;
    patch.oldTried = oldFile;
    patch.task = {};
    renderPatch(patch);
    const context = {
      vtx: patch.name, old: oldFile.name, oldSize: oldFile.size,
      needName: patch.oldName || patch.newName, needSize: patch.info.oldSize, needCrc: patch.info.oldCrc,
    };
    const vtx = await read(patch.file);
    const old = vtx === null ? null : await read(oldFile);
    let answer;
    if (vtx === null) {
      answer = { code: 32 };
      context.old = patch.name;
    } else if (old === null) {
      answer = { code: 32 };
    } else {
      const bar = () => $('progress', patch.element);
      answer = await engine.call({ op: 'apply', vtx, old, expected: patch.info.newSize }, {
        transfer: [vtx, old],
        task: patch.task,
        onProgress: (fraction) => {
          patch.progress = fraction;
          const b = bar();
          if (b) b.value = fraction;
        },
      }).catch((error) => ({ code: -1, error }));
    }
    if (answer.code === 0) {
      patch.state = 'done';
      patch.resultSize = answer.bytes.byteLength;
      patch.url = offer(answer.bytes, patch.newName);
    } else {
      patch.state = 'failed';
      patch.retry = answer.code === kBadOldSize || answer.code === kBadOldCrc ||
                    answer.code === kAborted || answer.code === 32;
      patch.problem = answer.code > 0 ? describe(answer.code, context) : engineFailure(answer.error);
    }
    renderPatch(patch);
  }

  async function takeApplyFiles(files) {
    const vtxFiles = files.filter((f) => isVtxName(f.name));
    const others = files.filter((f) => !isVtxName(f.name));
    for (const file of others) {
      const same = oldFiles.findIndex((f) => f.name === file.name && f.size === file.size &&
                                             f.lastModified === file.lastModified);
      if (same >= 0) oldFiles.splice(same, 1);
      oldFiles.push(file);
    }
    updateApplyList();
    await Promise.all(vtxFiles.map(addPatch));
    updateApplyList();
    matchOldFiles(others);
  }

  // ---------------------------------------------------------------- create

  const pair = { old: null, new: null };
  let made = null;

  function renderPair() {
    for (const side of ['old', 'new']) {
      const file = pair[side];
      const slot = $(`#create-${side}`);
      slot.classList.toggle('filled', file !== null);
      $('.slot-file', slot).textContent = file ? file.name : 'none chosen yet';
      $('.slot-size', slot).textContent = file ? bytes(file.size) : '';
    }
    const run = $('#create-run');
    run.disabled = !(pair.old && pair.new) || made === 'working';
    run.textContent = pair.new ? `Make ${vtxNameFor(storedForm(pair.new.name))}` : 'Make the .VTX';
    $('#create-swap').disabled = !(pair.old || pair.new) || made === 'working';
  }

  function takeCreateFile(side, files) {
    pair[side] = files[0];
    const note = $('#create-status');
    note.replaceChildren();
    if (files.length > 1) {
      note.append(element('p', { class: 'status',
        text: `Only one file goes in each box; ${files[0].name} was taken as the ${side} file.` }));
    }
    renderPair();
  }

  async function makeVtx() {
    const oldFile = pair.old;
    const newFile = pair.new;
    const status = $('#create-status');
    made = 'working';
    const task = {};
    renderPair();
    status.replaceChildren(element('div', { class: 'working' },
      element('progress', { 'aria-label': 'Making the .VTX file' }),
      element('span', { class: 'status', text: `Reading ${oldFile.name} and ${newFile.name}…` }),
      element('button', { type: 'button', class: 'button', text: 'Stop', onclick: () => engine.cancel(task) })));
    const old = await read(oldFile);
    const data = old === null ? null : await read(newFile);
    let answer;
    if (old === null || data === null) {
      answer = { code: 32, failed: old === null ? oldFile.name : newFile.name };
    } else {
      answer = await engine.call({
        op: 'create', old, new: data, newName: newFile.name, oldName: oldFile.name,
        stamp: dosStamp(newFile.lastModified), attributes: 0x20,
      }, {
        transfer: [old, data],
        task,
        onStart: () => {
          $('.working .status', status).textContent = `Comparing ${newFile.name} with ${oldFile.name}…`;
        },
      }).catch((error) => ({ code: -1, error }));
    }
    made = null;
    status.replaceChildren();
    if (answer.code === 0) {
      const name = vtxNameFor(decodeName(answer.info.newName));
      const url = offer(answer.bytes, name);
      const size = answer.bytes.byteLength;
      const ratio = newFile.size ? ` (${(size / newFile.size * 100).toFixed(2)}% of ${newFile.name})` : '';
      status.append(element('p', { class: 'status ok',
        text: `Made ${name}: ${bytes(size)}${ratio}. Saved to your downloads.` }),
                    element('div', { class: 'job-actions' }, saveLink(url, name, size)));
    } else if (answer.code > 0) {
      status.append(problem(describe(answer.code, { old: answer.failed, vtx: newFile.name })));
    } else {
      status.append(problem(engineFailure(answer.error)));
    }
    renderPair();
  }

  // ------------------------------------------------------------------ start

  function start() {
    if (typeof vertoEngine !== 'function') {
      $('#engine-missing').hidden = false;
      return;
    }
    engine = new Engine();
    engine.call({ op: 'start' }).then((answer) => {
      programTexts = answer.messages;
      $('#version').textContent = answer.version;
      document.body.dataset.ready = 'true';
    }, (error) => {
      $('#engine-missing').hidden = false;
      $('#engine-missing').textContent = 'The engine could not start: ' + error.message;
    });

    fileChooser($('#apply-choose'), $('#apply-input'), takeApplyFiles);
    dropZone($('#apply-drop'), takeApplyFiles);
    $('#apply-clear').addEventListener('click', () => {
      for (const patch of patches.slice()) if (patch.state !== 'working') removePatch(patch);
      oldFiles.length = 0;
      updateApplyList();
    });

    for (const side of ['old', 'new']) {
      const slot = $(`#create-${side}`);
      fileChooser($('button', slot), $('input', slot), (files) => takeCreateFile(side, files));
      dropZone(slot, (files) => takeCreateFile(side, files));
    }
    $('#create-swap').addEventListener('click', () => {
      [pair.old, pair.new] = [pair.new, pair.old];
      renderPair();
    });
    $('#create-run').addEventListener('click', makeVtx);
    renderPair();

    // A file dropped anywhere else is taken for applying, never opened by
    // the browser in place of the page.
    window.addEventListener('dragover', (event) => event.preventDefault());
    window.addEventListener('drop', (event) => {
      event.preventDefault();
      const files = Array.from(event.dataTransfer.files || []);
      if (files.length) takeApplyFiles(files);
    });
  }

  start();
})();
