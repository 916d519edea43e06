// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The worker's side of the page: runs libvtx's calls on the bytes the page
// sends, one job at a time, and answers each job with its message number
// (0 for success) and its result. The page never waits on the library: a
// large file keeps only this worker busy.
//
// Jobs:  {id, op: 'start'}                          -> {id, code, version, messages}
//        {id, op: 'inspect', vtx}                   -> {id, code, info}
//        {id, op: 'apply', vtx, old}                -> {id, progress}..., {id, code, bytes}
//        {id, op: 'create', old, new, newName, oldName, stamp, attributes}
//                                                   -> {id, code, bytes, info}
// Buffers travel as ArrayBuffers and are handed over, not copied.


const kNoMemory = 38;
const kMessageCount = 54;

// Offsets in vtx_info and vtx_date_time; src/engine.cc asserts them.
const kInfoSize = 68;
const kDateTimeSize = 24;

const modulePromise = VertoModule();
let progressJob = 0;
let progressTotal = 0;

class OutOfMemory extends Error {}

// A block of the module's memory, freed by release().
function allocate(m, size) {
  const p = m._malloc(Math.max(size, 1));
  if (!p) throw new OutOfMemory();
  return p;
}

function copyIn(m, buffer) {
  const bytes = new Uint8Array(buffer || new ArrayBuffer(0));
  const p = allocate(m, bytes.length);
  m.HEAPU8.set(bytes, p);
  return { p, size: bytes.length };
}

function copyInString(m, text) {
  const bytes = new TextEncoder().encode(text || '');
  const p = allocate(m, bytes.length + 1);
  m.HEAPU8.set(bytes, p);
  m.HEAPU8[p + bytes.length] = 0;
  return p;
}

// The bytes of a NUL-terminated field of at most `size` bytes.
function fieldBytes(m, p, size) {
  const all = m.HEAPU8.subarray(p, p + size);
  const end = all.indexOf(0);
  return all.slice(0, end < 0 ? size : end);
}

function readInfo(m, p) {
  // Every read goes through a fresh view: memory may have grown.
  const view = new DataView(m.HEAPU8.buffer);
  return {
    newName: fieldBytes(m, p, 13),
    oldName: fieldBytes(m, p + 13, 13),
    newSize: view.getUint32(p + 28, true),
    oldSize: view.getUint32(p + 32, true),
    newCrc: view.getUint16(p + 36, true),
    oldCrc: view.getUint16(p + 38, true),
    stamp: view.getUint32(p + 40, true),
    attributes: view.getUint8(p + 44),
    largeLayout: view.getInt32(p + 48, true) !== 0,
    olderHeader: view.getInt32(p + 52, true) !== 0,
  };
}

function splitStamp(m, stamp, scratch) {
  m._vtx_split_stamp(stamp, scratch);
  const view = new DataView(m.HEAPU8.buffer);
  const field = (i) => view.getInt32(scratch + 4 * i, true);
  return {
    year: field(0), month: field(1), day: field(2),
    hour: field(3), minute: field(4), second: field(5),
  };
}

function inspect(m, vtx, blocks) {
  const input = copyIn(m, vtx);
  blocks.push(input.p);
  const info = allocate(m, kInfoSize + kDateTimeSize);
  blocks.push(info);
  const code = m._vtx_inspect(input.p, input.size, info);
  if (code !== 0) return { code };
  const read = readInfo(m, info);
  read.date = splitStamp(m, read.stamp, info + kInfoSize);
  return { code, info: read };
}

// Takes the result out of the module's memory as a buffer of its own.
function takeResult(m, outs, freeFn) {
  const view = new DataView(m.HEAPU8.buffer);
  const p = view.getUint32(outs, true);
  const size = view.getUint32(outs + 4, true);
  const bytes = m.HEAPU8.slice(p, p + size).buffer;
  if (p) freeFn(p);
  return bytes;
}

function run(m, job) {
  const blocks = [];
  try {
    switch (job.op) {
      case 'start': {
        const messages = [];
        for (let n = 0; n < kMessageCount; ++n) messages.push(m.UTF8ToString(m._verto_web_program_text(n)));
        return { code: 0, version: m.UTF8ToString(m._vtx_version()), messages };
      }
      case 'inspect':
        return inspect(m, job.vtx, blocks);
      case 'apply': {
        const vtx = copyIn(m, job.vtx);
        blocks.push(vtx.p);
        const old = copyIn(m, job.old);
        blocks.push(old.p);
        const outs = allocate(m, 8);
        blocks.push(outs);
        progressJob = job.id;
        progressTotal = job.expected || 0;
        const code = m._verto_web_apply(vtx.p, vtx.size, old.p, old.size, outs, outs + 4);
        if (code !== 0) return { code };
        return { code, bytes: takeResult(m, outs, m._free) };
      }
      case 'create': {
        const old = copyIn(m, job.old);
        blocks.push(old.p);
        const made = copyIn(m, job.new);
        blocks.push(made.p);
        const oldName = copyInString(m, job.oldName);
        blocks.push(oldName);
        const newName = copyInString(m, job.newName);
        blocks.push(newName);
        const outs = allocate(m, 8);
        blocks.push(outs);
        const code = m._vtx_create(old.p, old.size, made.p, made.size, oldName, newName,
                                     job.stamp >>> 0, job.attributes & 0xFF, outs, outs + 4);
        if (code !== 0) return { code };
        const bytes = takeResult(m, outs, m._vtx_free);
        const read = inspect(m, bytes, blocks);
        return { code, bytes, info: read.info };
      }
      default:
        throw new Error('unknown job ' + job.op);
    }
  } catch (error) {
    if (error instanceof OutOfMemory) return { code: kNoMemory };
    throw error;
  } finally {
    progressJob = 0;
    for (const p of blocks) m._free(p);
  }
}

modulePromise.then((m) => {
  // Called by the engine while an apply runs, at most every few hundred KiB.
  let lastPost = 0;
  m.onApplied = (bytes) => {
    const now = Date.now();
    if (!progressJob || now - lastPost < 50) return;
    lastPost = now;
    postMessage({ id: progressJob, progress: progressTotal ? Math.min(1, bytes / progressTotal) : 0,
                  bytes });
  };
});

self.onmessage = (event) => {
  const job = event.data;
  modulePromise.then((m) => {
    let answer;
    try {
      answer = run(m, job);
    } catch (error) {
      answer = { failure: String(error && error.message || error) };
    }
    answer.id = job.id;
    const transfer = answer.bytes ? [answer.bytes] : [];
    postMessage(answer, transfer);
  }, (error) => {
    postMessage({ id: job.id, failure: 'the engine could not start: ' + String(error) });
  });
};
