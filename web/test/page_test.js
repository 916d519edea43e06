// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The web page in headless Chromium, against the verto program: what the
// page downloads must be byte for byte what `verto x` rebuilds and what
// `verto c` writes for the same files.
//
//   node page_test.js --verto PROGRAM --site SITE_DIR --out WORK_DIR
//                     [--screenshots DIR] [--chromium PATH]

'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const puppeteer = require('puppeteer-core');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const needed of ['verto', 'site', 'out']) {
  if (!args[needed]) throw new Error(`page_test.js: --${needed} is missing`);
}
const verto = path.resolve(args.verto);
const site = path.resolve(args.site);
const out = path.resolve(args.out);
const screenshots = path.resolve(args.screenshots || out);
const chromium = args.chromium || '/usr/bin/chromium';

// Both the program and the browser take local time from here, so that the
// stamps they store agree; a zone away from UTC catches a stamp in UTC.
const kZone = 'Asia/Tokyo';
const kWait = 20000;

// ------------------------------------------------------------- fixtures

// Text-like content from a fixed generator: old and new versions share
// long runs, moved and changed in places, as versions of a file do.
function generator(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6D2B79F5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const kWords = ['VERTO', 'difference', 'file', 'old', 'new', 'byte', 'copy', 'DOS', 'patch',
  'version', 'header', 'token', 'stream', 'CRC-16', 'archive', 'floppy', 'disk', 'update'];

function textOf(size, seed) {
  const random = generator(seed);
  let text = '';
  while (text.length < size) {
    text += kWords[Math.floor(random() * kWords.length)] + (random() < 0.1 ? '\r\n' : ' ');
  }
  return Buffer.from(text.slice(0, size), 'latin1');
}

// The old version with some stretches changed, some inserted, some dropped.
function editOf(old, seed, size) {
  const random = generator(seed);
  const pieces = [];
  let at = 0;
  while (at < old.length) {
    const run = 200 + Math.floor(random() * 3000);
    pieces.push(old.subarray(at, at + run));
    at += run;
    const roll = random();
    if (roll < 0.3) pieces.push(textOf(20 + Math.floor(random() * 300), seed + at));
    else if (roll < 0.5) at += Math.floor(random() * 400);
  }
  let edited = Buffer.concat(pieces);
  if (size !== undefined) edited = Buffer.concat([edited, textOf(Math.max(0, size - edited.length), seed)]).subarray(0, size);
  return edited;
}

// 1994-03-05 12:34:56 in kZone, the stamp each new file carries.
const kStampTime = new Date('1994-03-05T12:34:56+09:00');

function write(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
  fs.utimesSync(file, kStampTime, kStampTime);
  return file;
}

function run(program, argv, cwd) {
  return execFileSync(program, argv, {
    cwd, env: { ...process.env, TZ: kZone }, stdio: ['ignore', 'pipe', 'pipe'],
  });
}

// Writes an old and a new file in their own folder and makes the .VTX with
// `verto c`; `rebuilt` is what `verto x` makes of it again.
function pair(name, oldName, oldBytes, newBytes) {
  const dir = path.join(out, 'files', name.replace('.', '_'));
  fs.rmSync(dir, { recursive: true, force: true });
  const oldPath = write(path.join(dir, 'OLD', oldName), oldBytes);
  const newPath = write(path.join(dir, name), newBytes);
  run(verto, ['c', `OLD/${oldName}`, name], dir);
  const vtxPath = path.join(dir, name.replace(/\..*$/, '') + '.VTX');
  run(verto, ['x', path.basename(vtxPath), `OLD/${oldName}`, 'REBUILT.OUT'], dir);
  return {
    name, oldName, oldPath, newPath, vtxPath,
    vtx: fs.readFileSync(vtxPath), rebuilt: fs.readFileSync(path.join(dir, 'REBUILT.OUT')),
  };
}

fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });

const testOld = textOf(30000, 1);
const small = pair('TEST.COM', 'TEST.ORG', testOld, editOf(testOld, 2));
// Above 65,535 bytes: the large token layout.
const dataOld = textOf(80000, 3);
const large = pair('DATA.BIN', 'DATA.OLD', dataOld, editOf(dataOld, 4, 100000));
// The old version under the new file's own name, as a file is updated in place.
const mainOld = textOf(20000, 5);
const inPlace = pair('MAIN.EXE', 'MAIN.EXE', mainOld, editOf(mainOld, 6));
const emptyOld = pair('FRESH.TXT', 'EMPTY.DAT', Buffer.alloc(0), textOf(5000, 7));

const other = write(path.join(out, 'files', 'wrong', 'OTHER.BIN'), textOf(12345, 8));
const sameSize = Buffer.from(testOld);
sameSize[sameSize.length >> 1] ^= 0x20;
const wrongContent = write(path.join(out, 'files', 'wrong', 'TEST.ORG'), sameSize);
const junk = write(path.join(out, 'files', 'bad', 'JUNK.VTX'), textOf(500, 9));
// A .VTX cut short in its token stream: its header is sound.
const cut = write(path.join(out, 'files', 'bad', 'TEST.VTX'), small.vtx.subarray(0, small.vtx.length - 200));
const readme = write(path.join(out, 'files', 'wrong', 'README.TXT'), textOf(700, 10));
// A .VTX whose header says the new file is one byte shorter than its
// stream makes it (the header's checksum mended): the size is checked too.
const shortHeader = Buffer.from(small.vtx);
shortHeader.writeUInt32LE(shortHeader.readUInt32LE(11) - 1, 11);
shortHeader[1] = [...shortHeader.subarray(2, 2 + shortHeader[0])].reduce((a, b) => a + b, 0) & 0xFF;
const sized = write(path.join(out, 'files', 'bad', 'SIZE.VTX'), shortHeader);

assert.ok(small.rebuilt.equals(fs.readFileSync(small.newPath)), 'verto x rebuilds TEST.COM');
assert.equal(large.vtx[29 + 'DATA.BIN'.length], 18, 'DATA.VTX has the large layout');

// ---------------------------------------------------------------- browser

let browser;
let downloads;

// Every download the browser makes, by its suggested name, read once done.
class Downloads {
  constructor(session, dir) {
    this.dir = dir;
    this.names = new Map();
    this.done = [];
    this.waiters = [];
    session.on('Browser.downloadWillBegin', (e) => this.names.set(e.guid, e.suggestedFilename));
    session.on('Browser.downloadProgress', (e) => {
      if (e.state !== 'completed') return;
      const file = path.join(dir, e.guid);
      this.done.push({ name: this.names.get(e.guid), bytes: fs.readFileSync(file) });
      fs.rmSync(file);
      for (const wake of this.waiters.splice(0)) wake();
    });
  }

  // The next download not yet taken, which must have this name.
  async take(name) {
    const deadline = Date.now() + kWait;
    while (this.done.length === 0) {
      if (Date.now() > deadline) throw new Error(`no download of ${name}`);
      await new Promise((wake) => { this.waiters.push(wake); setTimeout(wake, 250); });
    }
    const download = this.done.shift();
    assert.equal(download.name, name, 'download name');
    return download.bytes;
  }

  // Takes one download of each name, in any order.
  async takeAll(names) {
    const got = new Map();
    for (let i = 0; i < names.length; ++i) {
      const deadline = Date.now() + kWait;
      while (this.done.length === 0) {
        if (Date.now() > deadline) throw new Error(`downloads missing: ${names.filter((n) => !got.has(n))}`);
        await new Promise((wake) => { this.waiters.push(wake); setTimeout(wake, 250); });
      }
      const download = this.done.shift();
      assert.ok(names.includes(download.name) && !got.has(download.name), `unexpected download ${download.name}`);
      got.set(download.name, download.bytes);
    }
    return got;
  }

  none(why) {
    assert.deepEqual(this.done.map((d) => d.name), [], why);
  }
}

async function openPage(url, viewport = { width: 1280, height: 900 }) {
  const page = await browser.newPage();
  page.problems = [];
  page.requests = [];
  page.on('pageerror', (error) => page.problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') page.problems.push(message.text());
  });
  page.on('request', (request) => page.requests.push(request.url()));
  await page.setViewport(viewport);
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: kWait });
  return page;
}

async function closePage(page) {
  assert.deepEqual(page.problems, [], 'errors on the page');
  await page.close();
}

async function give(page, selector, files) {
  const input = await page.$(selector);
  await input.uploadFile(...files);
}

function row(name) {
  return `li.job[data-name="${name}"]`;
}

// Waits for the row of a .VTX to reach a state, and returns its text.
async function rowIn(page, name, state) {
  const selector = `${row(name)}[data-state="${state}"]`;
  await page.waitForSelector(selector, { timeout: kWait }).catch(async () => {
    const now = await page.$eval(row(name), (e) => `${e.dataset.state}: ${e.textContent}`).catch(() => 'no row');
    throw new Error(`${name} did not become ${state} (${now})`);
  });
  return page.$eval(selector, (e) => e.innerText.replace(/\s+/g, ' '));
}

// Drops files on an element as a user's drag and drop does.
async function drop(page, selector, files) {
  const payload = files.map((file) => ({
    name: path.basename(file), data: fs.readFileSync(file).toString('base64'),
    lastModified: fs.statSync(file).mtimeMs,
  }));
  await page.evaluate((selector, payload) => {
    const transfer = new DataTransfer();
    for (const file of payload) {
      const bytes = Uint8Array.from(atob(file.data), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], file.name, { lastModified: file.lastModified }));
    }
    const target = document.querySelector(selector);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }
  }, selector, payload);
}

function same(actual, expected, what) {
  assert.ok(Buffer.compare(Buffer.from(actual), expected) === 0,
            `${what}: ${actual.length} bytes downloaded, ${expected.length} expected, or content differs`);
}

// ------------------------------------------------------------------ cases

const pageUrl = pathToFileURL(path.join(site, 'index.html')).href;
const cases = [];
function test(name, body) { cases.push({ name, body }); }

test('apply: the page shows what a .VTX needs, names a wrong old file, then rebuilds', async () => {
  const page = await openPage(pageUrl);
  await give(page, '#apply-input', [small.vtxPath]);
  const waiting = await rowIn(page, 'TEST.VTX', 'waiting');
  // The CRC-16 of the new file at offset 19, of the old one after the stored name.
  const crc = (offset) => small.vtx.readUInt16LE(offset).toString(16).toUpperCase().padStart(4, '0');
  assert.ok(waiting.includes(`Makes TEST.COM 31,145 bytes · CRC-16 ${crc(19)} · dated 1994-03-05 12:34:56`), waiting);
  assert.ok(waiting.includes(`Needs TEST.ORG 30,000 bytes · CRC-16 ${crc(22 + 8)}`), waiting);

  // One file of another name and size, given for the one .VTX that waits.
  await give(page, '#apply-input', [other]);
  let failed = await rowIn(page, 'TEST.VTX', 'failed');
  assert.match(failed, /OTHER\.BIN is not the old file TEST\.VTX needs: OTHER\.BIN has 12,345 bytes, but TEST\.ORG has 30,000 bytes/);
  assert.match(failed, /Message 44 OTHER\.BIN : Bad size of old file/);

  // The right name and size, but other content.
  await give(page, '#apply-input', [wrongContent]);
  await page.waitForFunction((s) => document.querySelector(s)?.innerText.includes('Message 45'),
                             { timeout: kWait }, row('TEST.VTX'));
  failed = await rowIn(page, 'TEST.VTX', 'failed');
  assert.match(failed, /TEST\.ORG is not the old file TEST\.VTX needs: its size is right, but its content is not that of TEST\.ORG/);
  assert.match(failed, /Message 45 TEST\.ORG : Bad CRC of old file/);
  downloads.none('nothing is saved from a wrong old file');

  // The right one, through the row's own chooser.
  await give(page, `${row('TEST.VTX')} input[type=file]`, [small.oldPath]);
  assert.match(await rowIn(page, 'TEST.VTX', 'done'), /Rebuilt from TEST\.ORG: 31,145 bytes, size and CRC-16 checked/);
  assert.equal(small.rebuilt.length, 31145);
  same(await downloads.take('TEST.COM'), small.rebuilt, 'TEST.COM');
  assert.ok(page.requests.every((url) => /^(file|blob|data):/.test(url)),
            `the page asked the network for ${page.requests.filter((url) => !/^(file|blob|data):/.test(url))}`);
  await closePage(page);
});

test('apply: a patch set dropped at once finds each old file by stored name and size', async () => {
  const page = await openPage(pageUrl);
  await drop(page, '#apply-drop', [inPlace.vtxPath, large.vtxPath, emptyOld.vtxPath,
                                   readme, inPlace.oldPath, large.oldPath, emptyOld.oldPath]);
  const got = await downloads.takeAll(['MAIN.EXE', 'DATA.BIN', 'FRESH.TXT']);
  same(got.get('MAIN.EXE'), inPlace.rebuilt, 'MAIN.EXE (old version under its own name)');
  same(got.get('DATA.BIN'), large.rebuilt, 'DATA.BIN (large layout)');
  same(got.get('FRESH.TXT'), emptyOld.rebuilt, 'FRESH.TXT (empty old file)');
  for (const name of ['MAIN.VTX', 'DATA.VTX', 'FRESH.VTX']) await rowIn(page, name, 'done');
  assert.match(await page.$eval('#old-files', (e) => e.textContent), /README\.TXT/);
  await closePage(page);
});

test('apply: a damaged .VTX gives its message and nothing else', async () => {
  const page = await openPage(pageUrl);
  await give(page, '#apply-input', [junk, cut]);
  assert.match(await rowIn(page, 'JUNK.VTX', 'failed'),
               /JUNK\.VTX is not a \.VTX difference file.*Message 41 JUNK\.VTX is not VTX file \?/);
  await rowIn(page, 'TEST.VTX', 'waiting');
  await give(page, '#apply-input', [small.oldPath]);
  assert.match(await rowIn(page, 'TEST.VTX', 'failed'),
               /TEST\.VTX is damaged.*Message 46 TEST\.VTX Packing Error : disk full\?/);
  // TEST.ORG, given already, is the old file it names.
  await give(page, '#apply-input', [sized]);
  assert.match(await rowIn(page, 'SIZE.VTX', 'failed'),
               /does not have the size or the CRC-16 that SIZE\.VTX stores for it.*Message 48/);
  downloads.none('nothing is saved from a damaged .VTX');
  await closePage(page);
});

test('create: the .VTX downloaded is the one verto c writes', async () => {
  const page = await openPage(pageUrl);
  for (const made of [small, large, emptyOld]) {
    await give(page, '#create-old input', [made.oldPath]);
    await give(page, '#create-new input', [made.newPath]);
    const vtxName = path.basename(made.vtxPath);
    assert.equal(await page.$eval('#create-run', (e) => e.textContent), `Make ${vtxName}`);
    await page.click('#create-run');
    same(await downloads.take(vtxName), made.vtx, vtxName);
    assert.match(await page.$eval('#create-status', (e) => e.innerText), new RegExp(`Made ${vtxName}: `));
  }
  await closePage(page);
});

// Random bytes that take the search some seconds in the browser, and a
// .VTX of them that takes a while to apply.
function hugePair() {
  const random = generator(11);
  const bytes = Buffer.alloc(32 << 20);
  for (let j = 0; j < bytes.length; j += 4) bytes.writeUInt32LE(Math.floor(random() * 4294967296), j);
  return pair('HUGE.BIN', 'HUGE.ORG', bytes.subarray(0, 256 << 10), bytes);
}

test('progress: a long apply moves the bar, a long create stops with message 37', async () => {
  const huge = hugePair();
  const page = await openPage(pageUrl);
  // What the bar shows while the apply runs, seen every few milliseconds.
  await page.evaluate(() => {
    window.shown = [];
    window.watch = setInterval(() => {
      const bar = document.querySelector('li.job progress');
      if (bar && bar.hasAttribute('value')) window.shown.push(bar.value);
    }, 5);
  });
  await give(page, '#apply-input', [huge.vtxPath, huge.oldPath]);
  same(await downloads.take('HUGE.BIN'), huge.rebuilt, 'HUGE.BIN');
  const shown = await page.evaluate(() => { clearInterval(window.watch); return window.shown; });
  assert.ok(shown.some((value) => value > 0 && value < 1), `the bar moved: ${shown.slice(0, 20)}`);
  assert.deepEqual(shown, shown.slice().sort((a, b) => a - b), 'the bar never goes back');

  await give(page, '#create-old input', [huge.oldPath]);
  await give(page, '#create-new input', [huge.newPath]);
  await page.click('#create-run');
  // Stopped while the worker compares, past the reading of the files.
  await page.waitForFunction(() => document.querySelector('#create-status').innerText.includes('Comparing'),
                             { timeout: kWait });
  await page.click('#create-status button');
  await page.waitForFunction(() => document.querySelector('#create-status').innerText.includes('Message 37'),
                             { timeout: kWait });
  assert.match(await page.$eval('#create-status', (e) => e.innerText),
               /Stopped before the work was done\. Nothing was saved\.\s+Message 37 Aborted/);
  // The next job runs in a fresh worker.
  await give(page, '#create-old input', [small.oldPath]);
  await give(page, '#create-new input', [small.newPath]);
  await page.click('#create-run');
  same(await downloads.take('TEST.VTX'), small.vtx, 'TEST.VTX made after the stop');
  fs.rmSync(path.dirname(huge.newPath), { recursive: true });
  await closePage(page);
});

test('keyboard: the choosers are reached with Tab and open with Enter', async () => {
  const page = await openPage(pageUrl);
  // Which file input a key opened, in place of the browser's own dialog.
  await page.evaluate(() => {
    window.opened = [];
    HTMLInputElement.prototype.click = function () { window.opened.push(this.parentElement.id); };
  });
  for (const id of ['apply-drop', 'create-old', 'create-new']) {
    let reached = false;
    for (let i = 0; i < 12 && !reached; ++i) {
      await page.keyboard.press('Tab');
      reached = await page.evaluate((id) => document.activeElement?.parentElement?.id === id, id);
    }
    assert.ok(reached, `Tab reaches the chooser in ${id}`);
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.opened.pop()), id, `Enter opens the chooser in ${id}`);
  }
  await closePage(page);
});

test('hosted: the page works from a static web server too', async () => {
  const server = http.createServer((request, response) => {
    const file = path.join(site, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(site) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
    response.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  try {
    const origin = `http://127.0.0.1:${server.address().port}`;
    const page = await openPage(`${origin}/index.html`);
    await give(page, '#apply-input', [small.vtxPath, small.oldPath]);
    same(await downloads.take('TEST.COM'), small.rebuilt, 'TEST.COM over http');
    assert.ok(page.requests.every((url) => url.startsWith(origin) || /^(blob|data):/.test(url)),
              'only the page\'s own files are fetched');
    await closePage(page);
  } finally {
    server.close();
  }
});

// The pictures for the README: a patch set done, a wrong old file named,
// and a .VTX made, on a desktop and on a phone screen.
test('screenshots', async () => {
  for (const [file, viewport, fullPage] of [
    ['web-page.png', { width: 1280, height: 800 }, true],
    ['web-page-phone.png', { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 }, false],
  ]) {
    const page = await openPage(pageUrl, viewport);
    await give(page, '#apply-input', [inPlace.vtxPath, large.vtxPath, inPlace.oldPath, large.oldPath]);
    await downloads.takeAll(['MAIN.EXE', 'DATA.BIN']);
    await give(page, '#apply-input', [small.vtxPath]);
    await rowIn(page, 'TEST.VTX', 'waiting');
    await give(page, '#apply-input', [other]);
    await rowIn(page, 'TEST.VTX', 'failed');
    await give(page, '#create-old input', [small.oldPath]);
    await give(page, '#create-new input', [small.newPath]);
    await page.click('#create-run');
    await downloads.take('TEST.VTX');
    await page.evaluate(() => document.activeElement?.blur());
    fs.mkdirSync(screenshots, { recursive: true });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(screenshots, file), fullPage });
    await closePage(page);
  }
});

// ------------------------------------------------------------------- run

(async () => {
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // Root may not use Chromium's sandbox; the page is our own.
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
    env: { ...process.env, TZ: kZone },
  });
  const downloadDir = path.join(out, 'downloads');
  fs.mkdirSync(downloadDir, { recursive: true });
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior',
                     { behavior: 'allowAndName', downloadPath: downloadDir, eventsEnabled: true });
  downloads = new Downloads(session, downloadDir);

  let failed = 0;
  for (const { name, body } of cases) {
    const started = Date.now();
    try {
      await body();
      downloads.none('every download was expected');
      console.log(`ok    ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      ++failed;
      downloads.done.length = 0;
      console.log(`FAIL  ${name}\n      ${String(error.stack || error).replace(/\n/g, '\n      ')}`);
    }
  }
  await browser.close();
  console.log(failed ? `web page: ${failed} of ${cases.length} failed` : `web page: all ${cases.length} passed`);
  process.exitCode = failed ? 1 : 0;
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
