#!/usr/bin/env node
// Opens the HTML result folder of `korvu2 -html` in headless Chromium and checks what a
// user sees and can do: the frames and their sources, a summary row showing its hit in
// both frames (a pairwise one too), the viewer's file, label and mode, page navigation,
// the folder of a search without hits, and that hostile file names, options and page
// addresses show as text and run nothing.
//
// The folders are served by a loopback HTTP server together with a JSmol stand-in that
// records the viewer's calls. Every failure, the browser not starting included, makes
// the test fail: it never skips.
//
//   node html_folder_test.js --korvu2 BIN --data tests/data --out BUILD_DIR [--chromium PATH]
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const nodeUrl = require('node:url');

function parseArgs(argv) {
  const opts = { chromium: '/usr/bin/chromium' };
  for (let i = 2; i + 1 < argv.length; i += 2) opts[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const key of ['korvu2', 'data', 'out']) {
    if (!opts[key]) throw new Error(`missing --${key}`);
  }
  return opts;
}

let playwright;
try {
  playwright = require('playwright-core');
} catch (e) {
  console.error('playwright-core is missing: run scripts/install-deps.sh (npm ci in tests/browser)');
  process.exit(1);
}

const STANDIN = path.join(__dirname, 'jsmol');
const STANDIN_FILES = ['JSmol.min.js', 'js/JSmolThree.js', 'js/JSmolGLmol.js'];
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.pdb': 'text/plain' };

// Serves the work folder under /r/ and the stand-in at any path ending in one of its
// files, so that a JSmol location with odd bytes still reaches it. Keeps every request.
function startServer(root) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    let file = null;
    try {
      const p = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
      if (p.startsWith('/r/')) {
        const f = path.resolve(root, '.' + p.slice(2));
        if (f.startsWith(root + path.sep)) file = f;
      } else {
        const name = STANDIN_FILES.find((n) => p.endsWith('/' + n));
        if (name) file = path.join(STANDIN, name);
      }
    } catch (e) {
      file = null;
    }
    if (file && fs.existsSync(file) && fs.statSync(file).isFile()) {
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
      res.end(fs.readFileSync(file));
    } else {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, requests, port: server.address().port }));
  });
}

function runKorvu2(bin, args, cwd) {
  const r = childProcess.spawnSync(bin, args, { cwd, encoding: 'utf8', timeout: 120000 });
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`korvu2 exited with ${r.status}: ${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

function copy(from, to) {
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.copyFileSync(from, to);
  return to;
}

// The test's own runner: every check runs, the failures are listed at the end.
const failures = [];
async function check(name, fn) {
  try {
    await fn();
    console.log(`ok   ${name}`);
  } catch (e) {
    failures.push(name);
    console.log(`FAIL ${name}\n     ${String(e && e.stack ? e.stack : e).split('\n').slice(0, 6).join('\n     ')}`);
  }
}

// Marks the viewer document that a click is about to replace: a link to the address the
// frame already shows reloads it, so its URL alone cannot tell the new document.
async function leaving(frame) {
  await frame.evaluate(() => { window.__leaving = true; });
}

// Waits until the frame's viewer stand-in has made its applet and fetched its file, in
// a document not marked by leaving().
async function viewerRecord(frame) {
  await frame.waitForFunction(
    () => !window.__leaving && window.__jsmol && window.__jsmol.applets.length > 0 &&
      window.__jsmol.loads.every((l) => l.done),
    null, { timeout: 30000 });
  return frame.evaluate(() => ({
    record: window.__jsmol,
    label: document.getElementById('sid').textContent,
    images: document.querySelectorAll('img').length,
  }));
}

function chainCount(pdb, chain) {
  return pdb.split('\n').filter((l) => l.startsWith('ATOM') && l[21] === chain).length;
}

async function main() {
  const opts = parseArgs(process.argv);
  const korvu2 = path.resolve(opts.korvu2);
  const data = path.resolve(opts.data);
  const work = path.join(path.resolve(opts.out), 'html_folder_work');
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });

  const { server, requests, port } = await startServer(work);
  const base = `http://127.0.0.1:${port}`;
  const globins = fs.readdirSync(path.join(data, 'globins')).sort();
  const query = path.join(data, 'globins', 'd1asha_');

  // Run 1: 105 subjects (21 copies of five globins), so 105 hits on two detail pages.
  const many = path.join(work, 'many');
  for (let i = 1; i <= 21; ++i) {
    for (const g of globins) copy(path.join(data, 'globins', g), path.join(many, 's', `c${String(i).padStart(2, '0')}_${g}.pdb`));
  }
  const jsmolMany = `${base}/jsmol`;
  // -v repeats the list header as the summary page always does, so the two lists match.
  const manyReport = runKorvu2(korvu2, [query, 's', '-html', 'H', '-v', '-jsmol', jsmolMany], many);

  // Run 2: the same search with -detail 0.
  const zero = path.join(work, 'zero');
  for (const g of globins) copy(path.join(data, 'globins', g), path.join(zero, 's', `${g}.pdb`));
  runKorvu2(korvu2, [query, 's', '-html', 'H', '-detail', '0', '-jsmol', jsmolMany], zero);

  // Run 3: hostile names. A query and subjects whose paths hold markup, quotes and a
  // "</script>" (through a folder named "x\"'<" holding a folder "script>"), and a JSmol
  // location with blanks, quotes and angle brackets.
  const hostile = path.join(work, 'hostile');
  const evilName = '<img src=x onerror=alert(1)>';
  const hostileQuery = copy(query, path.join(hostile, `q'"&amp;<b>.pdb`));
  const evilSubjects = [
    copy(path.join(data, 'globins', globins[1]), path.join(hostile, `${evilName}.pdb`)),
    copy(path.join(data, 'globins', globins[2]), path.join(hostile, `x"'<`, 'script>', 'q.pdb')),
    copy(path.join(data, 'globins', globins[3]), path.join(hostile, `a'b"c.pdb`)),
  ];
  // A folder of names with a line feed, a carriage return, backticks and bytes that are
  // not UTF-8 in front of markup: a decoder that swallowed the "<" would show an <i>.
  const odd = path.join(hostile, 'odd');
  copy(path.join(data, 'globins', globins[4]), path.join(odd, 'new\nline\r<i>x.pdb'));
  copy(path.join(data, 'globins', globins[0]), path.join(odd, '`tick`<i>$(x).pdb'));
  fs.copyFileSync(path.join(data, 'globins', globins[1]),
    Buffer.concat([Buffer.from(odd + '/'), Buffer.from([0xff, 0xfe, 0xc3]), Buffer.from('<i>bad.pdb')]));
  const jsmolHostile = `${base}/js mol'"<x>`;
  runKorvu2(korvu2, [hostileQuery, ...evilSubjects, 'odd', '-html', 'H', '-jsmol', jsmolHostile], hostile);

  // Run 4: the folder opened from the disk, as users do, with JSmol in a local folder
  // whose name holds bytes a file URL must encode.
  const disk = path.join(work, 'disk');
  for (const g of globins) copy(path.join(data, 'globins', g), path.join(disk, 's', `${g}.pdb`));
  const jsmolDir = path.join(disk, "js mol%#?'&");
  for (const f of STANDIN_FILES) copy(path.join(STANDIN, f), path.join(jsmolDir, f));
  runKorvu2(korvu2, [query, 's', '-html', 'H', '-jsmol', path.basename(jsmolDir)], disk);

  // Run 5: a pairwise alignment, whose one row links to its block's anchor.
  const pair = path.join(work, 'pair');
  copy(path.join(data, 'globins', globins[1]), path.join(pair, 's.pdb'));
  runKorvu2(korvu2, [query, 's.pdb', '-html', 'H', '-jsmol', jsmolMany], pair);

  // Run 6: a search without hits still gets its pages.
  const nohit = path.join(work, 'nohit');
  for (const g of globins) copy(path.join(data, 'globins', g), path.join(nohit, 's', `${g}.pdb`));
  copy(path.join(data, '1A8O.pdb'), path.join(nohit, 'q.pdb'));
  runKorvu2(korvu2, ['q.pdb', 's', '-html', 'H', '-jsmol', jsmolMany], nohit);

  let context;
  const userData = fs.mkdtempSync(path.join(os.tmpdir(), 'korvu-chromium-'));
  try {
    context = await playwright.chromium.launchPersistentContext(userData, {
      executablePath: opts.chromium,
      headless: true,
      viewport: { width: 1280, height: 900 },
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
  } catch (e) {
    server.close();
    fs.rmSync(userData, { recursive: true, force: true });
    throw new Error(`the browser ${opts.chromium} did not start: ${e.message}`);
  }

  // Nothing but the loopback server is reached; the pages opened from the disk are not
  // network requests.
  const outside = [];
  await context.route((u) => u.protocol !== 'file:', (route) => {
    const url = route.request().url();
    if (url.startsWith(base + '/')) return route.continue();
    outside.push(url);
    return route.abort();
  });
  const dialogs = [];
  const errors = [];
  const watch = (page) => {
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    page.on('pageerror', (e) => errors.push(e.message));
    return page;
  };

  const page = watch(await context.newPage());
  const mainUrl = `${base}/r/many/H/KorvuResults.html`;
  await page.goto(mainUrl, { waitUntil: 'load' });
  const frame = (name) => page.frame({ name });

  await check('main page: three frames with their sources', async () => {
    const frames = await page.evaluate(() => Array.from(document.querySelectorAll('iframe'))
      .map((f) => [f.name, f.id, f.getAttribute('src')]));
    assert.deepEqual(frames, [
      ['summ', 'summ', 'KorvuResults-sum.html'],
      ['page', 'page', 'KorvuResults-1.html'],
      ['sup', 'sup', 'KorvuResults-sup.html'],
    ]);
    assert.equal(frame('summ').url(), `${base}/r/many/H/KorvuResults-sum.html`);
    assert.equal(frame('page').url(), `${base}/r/many/H/KorvuResults-1.html`);
    assert.equal(frame('sup').url(), `${base}/r/many/H/KorvuResults-sup.html`);
    const text = await page.evaluate(() => document.body.innerText);
    assert.match(text, /## Query: .*d1asha_/);
    assert.match(text, /Dataset size = 105 structure\(s\)/);
  });

  await check('the summary and detail pages show the report\'s text', async () => {
    const rule = '='.repeat(80) + '\n';
    const start = manyReport.indexOf(rule);
    const end = manyReport.indexOf(rule, start + rule.length) + rule.length + 1;
    const summary = await frame('summ').evaluate(() => document.querySelector('pre').textContent);
    assert.equal(summary, manyReport.slice(start, end));
    for (const [h, n] of [[1, 1], [57, 1], [100, 1], [101, 2], [105, 2]]) {
      const from = manyReport.indexOf(`\n>> ${h}\n`);
      assert.ok(from > 0, `report block ${h}`);
      // The block ends at its body's last line end; the report adds an empty line.
      const block = manyReport.slice(from, manyReport.indexOf('\n\n\n', from) + 1);
      const text = fs.readFileSync(path.join(many, 'H', `KorvuResults-${n}.html`), 'utf8');
      const p = await page.context().newPage();
      await p.setContent(text);
      const shown = await p.evaluate(() => document.querySelector('pre').textContent);
      await p.close();
      assert.ok(shown.includes(block), `block ${h}`);
    }
  });

  await check('viewer without a hit: the query, its label, the JSmol location five times', async () => {
    const v = await viewerRecord(frame('sup'));
    assert.deepEqual(v.record.parts, STANDIN_FILES);
    assert.equal(v.record.applets.length, 1);
    const a = v.record.applets[0];
    assert.equal(a.id, 'jmolApplet_qsSup');
    assert.equal(a.info.use, 'HTML5');
    assert.equal(a.info.j2sPath, `${jsmolMany}/j2s`);
    assert.equal(a.info.serverURL, `${jsmolMany}/php/jsmol.php`);
    assert.equal(a.info.script, 'load sup/Qry.pdb; background white; set ambient 10; restrict none; ' +
      'select :Q; color blue; cartoons; select :S; color red; cartoons');
    assert.equal(a.debugCode, false);
    assert.equal(v.label, 'Query');
    assert.equal(v.record.loads[0].status, 200);
    assert.equal(chainCount(v.record.loads[0].text, 'Q'), 147);
    assert.equal(chainCount(v.record.loads[0].text, 'S'), 0);
  });

  // A click on summary row i shows hit i in both frames.
  for (const i of [3, 22, 101]) {
    await check(`summary row ${i} shows hit ${i} in the viewer and the detail frame`, async () => {
      const nnn = String(i).padStart(3, '0');
      const row = frame('summ').locator('a.lnk').nth(i - 1);
      const rowText = await frame('summ').evaluate((n) => {
        const a = document.querySelectorAll('a.lnk')[n];
        return a.textContent + a.nextSibling.textContent;
      }, i - 1);
      const [rank, name, size] = rowText.trim().split(/\s+/);
      assert.equal(rank, String(i));
      await leaving(frame('sup'));
      await row.click();
      const pageNo = Math.floor((i - 1) / 100) + 1;
      await frame('sup').waitForURL(`${base}/r/many/H/KorvuResults-sup.html?s=${nnn}`);
      await frame('page').waitForURL(`${base}/r/many/H/KorvuResults-${pageNo}.html#${nnn}`);
      await frame('page').waitForLoadState('load');
      const v = await viewerRecord(frame('sup'));
      assert.equal(v.label, `Query vs Sbjct ${nnn}`);
      assert.match(v.record.applets[0].info.script, new RegExp(`^load sup/Qry-Sbj${nnn}\\.pdb; `));
      assert.equal(v.record.loads[0].status, 200);
      assert.equal(chainCount(v.record.loads[0].text, 'S'), Number(size));
      // The detail frame is scrolled to the block of hit i, whose subject is the row's.
      const block = await frame('page').evaluate((id) => {
        const a = document.getElementsByName(id)[0];
        return { top: a.getBoundingClientRect().top, text: a.textContent, subject: a.nextElementSibling.textContent };
      }, nnn);
      assert.ok(Math.abs(block.top) < 2, `anchor ${nnn} at ${block.top}`);
      assert.equal(block.text.trim(), `>> ${i}`);
      assert.equal(path.basename(block.subject.replace(/^## Sbjct: /, '')), `${name}.pdb`);
    });
  }

  await check('the subject line of a block and the query link switch the viewer', async () => {
    await leaving(frame('sup'));
    await frame('page').locator('a.lnk', { hasText: '## Sbjct:' }).first().click();
    await frame('sup').waitForURL(`${base}/r/many/H/KorvuResults-sup.html?s=101`);
    assert.equal((await viewerRecord(frame('sup'))).label, 'Query vs Sbjct 101');
    await leaving(frame('sup'));
    await page.locator('a.lnk', { hasText: '## Query:' }).click();
    await frame('sup').waitForURL(`${base}/r/many/H/KorvuResults-sup.html`);
    const v = await viewerRecord(frame('sup'));
    assert.equal(v.label, 'Query');
    assert.match(v.record.applets[0].info.script, /^load sup\/Qry\.pdb; /);
  });

  await check('page navigation stops at the ends', async () => {
    const state = async () => [await page.evaluate(() => document.getElementById('page').getAttribute('src')),
      await page.inputValue('#p')];
    const next = page.locator('a.lnk', { hasText: '>>' });
    const prev = page.locator('a.lnk', { hasText: '<<' });
    await page.evaluate(() => { document.getElementById('p').value = '1'; });
    await next.click();
    assert.deepEqual(await state(), ['KorvuResults-2.html', '2']);
    await next.click();
    assert.deepEqual(await state(), ['KorvuResults-2.html', '2']);
    await prev.click();
    await prev.click();
    assert.deepEqual(await state(), ['KorvuResults-1.html', '1']);
    for (const [typed, want] of [['7', '2'], ['0', '1'], ['-3', '1'], ['abc', '1'], ['2', '2']]) {
      await page.fill('#p', typed);
      await page.press('#p', 'Enter');  // the form's submit runs gotoPage and stays on the page
      assert.deepEqual(await state(), [`KorvuResults-${want}.html`, want], `typed ${typed}`);
    }
    await page.fill('#p', '1');
    await page.locator('input[value="Go"]').click();
    assert.deepEqual(await state(), ['KorvuResults-1.html', '1']);
    assert.equal(page.url(), mainUrl);
    await frame('page').waitForURL(`${base}/r/many/H/KorvuResults-1.html`);
  });

  await check('viewer buttons: scripts, and WEBGL when asked', async () => {
    await leaving(frame('sup'));
    await frame('summ').locator('a.lnk').nth(2).click();
    await frame('sup').waitForURL(/s=003$/);
    await viewerRecord(frame('sup'));
    const sup = frame('sup');
    const buttons = [
      ['Query', 'restrict none; select :Q; cartoons'],
      ['Sbjct', 'restrict none; select :S; cartoons'],
      ['Backbone', 'restrict none; select :Q; color blue; backbone 0.5; select :S; color red; backbone 0.5'],
      ['Reset', 'set background white; set ambient 10; restrict none; select :Q; color blue; cartoons; ' +
        'select :S; color red; cartoons'],
    ];
    for (const [value] of buttons) await sup.locator(`input[value="${value}"]`).click();
    const scripts = await sup.evaluate(() => window.__jsmol.scripts);
    assert.deepEqual(scripts, buttons.map(([, script]) => ({ id: 'jmolApplet_qsSup', script })));
    await leaving(sup);
    await sup.locator('input[value="WEBGL"]').click();
    await frame('sup').waitForURL(`${base}/r/many/H/KorvuResults-sup.html?m=WEBGL&s=003`);
    const v = await viewerRecord(frame('sup'));
    assert.equal(v.record.applets[0].info.use, 'WEBGL');
    assert.match(v.record.applets[0].info.script, /^load sup\/Qry-Sbj003\.pdb; /);
    assert.equal(v.label, 'Query vs Sbjct 003');
    // ReloadSup makes the applet again in place.
    await frame('sup').evaluate(() => ReloadSup('HTML5'));
    const again = await frame('sup').evaluate(() => window.__jsmol.applets);
    assert.equal(again.length, 2);
    assert.equal(again[1].how, 'getAppletHtml');
    assert.equal(again[1].info.use, 'HTML5');
  });

  await page.screenshot({ path: path.join(path.resolve(opts.out), 'html_main.png') });

  await check('viewer addresses: only digits for s, only known modes for m', async () => {
    const viewer = watch(await context.newPage());
    const cases = [
      ['?s=003', 'Qry-Sbj003.pdb', 'HTML5', 'Query vs Sbjct 003'],
      ['?m=WEBGL&s=105', 'Qry-Sbj105.pdb', 'WEBGL', 'Query vs Sbjct 105'],
      ['?s=', 'Qry.pdb', 'HTML5', 'Query'],
      [`?s=1'%3Balert(1)%3B//`, 'Qry.pdb', 'HTML5', 'Query'],
      ['?s=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E', 'Qry.pdb', 'HTML5', 'Query'],
      ['?s=003%22%3E%3Cscript%3Ealert(1)%3C/script%3E', 'Qry.pdb', 'HTML5', 'Query'],
      ['?s=../KorvuResults', 'Qry.pdb', 'HTML5', 'Query'],
      ['?s=%E0%A4%A', 'Qry.pdb', 'HTML5', 'Query'],
      ['?m=javascript:alert(1)&s=002', 'Qry-Sbj002.pdb', 'HTML5', 'Query vs Sbjct 002'],
      ['?m=%3C/script%3E%3Cscript%3Ealert(1)%3C/script%3E&s=002', 'Qry-Sbj002.pdb', 'HTML5', 'Query vs Sbjct 002'],
      ['?m=webgl&s=002', 'Qry-Sbj002.pdb', 'HTML5', 'Query vs Sbjct 002'],
    ];
    for (const [query, file, mode, label] of cases) {
      await viewer.goto(`${base}/r/many/H/KorvuResults-sup.html${query}`, { waitUntil: 'load' });
      const v = await viewerRecord(viewer.mainFrame());
      assert.equal(v.record.applets[0].info.script.split(';')[0], `load sup/${file}`, query);
      assert.equal(v.record.applets[0].info.use, mode, query);
      assert.equal(v.label, label, query);
      assert.equal(v.images, 0, query);
      assert.equal(v.record.loads[0].status, 200, query);
    }
    await viewer.goto(`${base}/r/many/H/KorvuResults-sup.html?s=001&debugcode`, { waitUntil: 'load' });
    assert.equal((await viewerRecord(viewer.mainFrame())).record.applets[0].debugCode, true);
    await viewer.close();
    assert.deepEqual(dialogs, []);
  });

  await check('-detail 0: main and viewer pages work, rows link nowhere', async () => {
    const p = watch(await context.newPage());
    await p.goto(`${base}/r/zero/H/KorvuResults.html`, { waitUntil: 'load' });
    assert.equal(await p.evaluate(() => document.getElementById('page').getAttribute('src')), 'about:blank');
    const summ = p.frame({ name: 'summ' });
    assert.equal(await summ.evaluate(() => document.querySelectorAll('a').length), 0);
    assert.match(await summ.evaluate(() => document.body.innerText), /Ranking {2}Protein/);
    await p.locator('a.lnk', { hasText: '>>' }).click();
    assert.equal(await p.evaluate(() => document.getElementById('page').getAttribute('src')), 'about:blank');
    const v = await viewerRecord(p.frame({ name: 'sup' }));
    assert.equal(v.label, 'Query');
    assert.equal(v.record.loads[0].status, 200);
    await p.close();
  });

  await check('pairwise: the row shows the hit and lands on its block\'s anchor', async () => {
    const p = watch(await context.newPage());
    await p.goto(`${base}/r/pair/H/KorvuResults.html`, { waitUntil: 'load' });
    const sup = p.frame({ name: 'sup' });
    await viewerRecord(sup);
    await leaving(sup);
    await p.frame({ name: 'summ' }).locator('a.lnk').first().click();
    await sup.waitForURL(`${base}/r/pair/H/KorvuResults-sup.html?s=1`);
    const detail = p.frame({ name: 'page' });
    await detail.waitForURL(`${base}/r/pair/H/KorvuResults-1.html#1`);
    await detail.waitForLoadState('load');
    // The address's fragment names the block's anchor (the page is too short to scroll).
    const anchor = await detail.evaluate(() => {
      const a = document.getElementsByName('1');
      return { count: a.length, target: a.length > 0 && document.querySelector(':target') === a[0],
        next: a.length ? a[0].nextSibling.textContent : '' };
    });
    assert.equal(anchor.count, 1);
    assert.ok(anchor.target, 'the anchor is the target of #1');
    assert.match(anchor.next, /^\n\n## Sbjct: s\.pdb\n/);
    const v = await viewerRecord(sup);
    assert.equal(v.label, 'Query vs Sbjct 1');
    assert.equal(v.record.loads[0].status, 200);
    await p.close();
  });

  await check('no hit: the main page says so, the viewer shows the query', async () => {
    const p = watch(await context.newPage());
    await p.goto(`${base}/r/nohit/H/KorvuResults.html`, { waitUntil: 'load' });
    assert.match(await p.evaluate(() => document.body.innerText), /No homolog identified\./);
    assert.equal(await p.evaluate(() => document.getElementById('page').getAttribute('src')), 'about:blank');
    const summ = p.frame({ name: 'summ' });
    await summ.waitForLoadState('load');
    assert.match(await summ.evaluate(() => document.body.innerText), /={80}\nNo homolog identified\.\n={80}/);
    const v = await viewerRecord(p.frame({ name: 'sup' }));
    assert.equal(v.label, 'Query');
    assert.equal(v.record.loads[0].status, 200);
    assert.equal(chainCount(v.record.loads[0].text, 'Q'), 70);
    await p.close();
  });

  await check('hostile names show verbatim, add no element and run no script', async () => {
    const p = watch(await context.newPage());
    await p.goto(`${base}/r/hostile/H/KorvuResults.html`, { waitUntil: 'load' });
    const frames = ['summ', 'page', 'sup'].map((n) => p.frame({ name: n }));
    for (const f of frames) await f.waitForLoadState('load');
    const v = await viewerRecord(p.frame({ name: 'sup' }));
    // The location became a URL and reached the stand-in in all five places.
    const jsmolUrl = `${base}/js%20mol'%22%3Cx%3E`;
    assert.deepEqual(v.record.parts, STANDIN_FILES);
    assert.equal(v.record.applets[0].info.j2sPath, `${jsmolUrl}/j2s`);
    assert.equal(v.record.applets[0].info.serverURL, `${jsmolUrl}/php/jsmol.php`);
    const counts = async (f) => f.evaluate(() => ({
      img: document.querySelectorAll('img').length,
      i: document.querySelectorAll('i').length,
      b: document.querySelectorAll('b').length,
      scripts: document.querySelectorAll('script').length,
      text: document.body.innerText,
      raw: document.body.textContent,
    }));
    const main = await counts(p.mainFrame());
    assert.equal(main.img, 0);
    assert.equal(main.i, 0);
    assert.equal(main.scripts, 1);
    assert.ok(main.text.includes(`## Query: ${hostileQuery}`), main.text);
    const summ = await counts(frames[0]);
    assert.equal(summ.img, 0);
    assert.equal(summ.i, 0);
    assert.equal(summ.b, 0);
    assert.equal(summ.scripts, 0);
    assert.ok(summ.text.includes(evilName.slice(0, 25)), summ.text);
    const detail = await counts(frames[1]);
    assert.equal(detail.img, 0);
    assert.equal(detail.i, 0);
    assert.equal(detail.scripts, 0);
    for (const s of evilSubjects) assert.ok(detail.text.includes(`## Sbjct: ${s}`), s);
    // A line feed and a carriage return of a name show as the report shows them.
    assert.ok(detail.raw.includes('## Sbjct: odd/new\\x0Aline\\x0D<i>x.pdb'), detail.raw);
    assert.ok(detail.raw.includes('## Sbjct: odd/`tick`<i>$(x).pdb'), detail.raw);
    assert.ok(detail.raw.includes('## Sbjct: odd/\ufffd\ufffd\ufffd<i>bad.pdb'), detail.raw);
    assert.equal(detail.b, 1);  // the "Page 1" line alone
    // Each hostile row still shows its own hit.
    for (let i = 1; i <= 3; ++i) {
      await leaving(p.frame({ name: 'sup' }));
      await frames[0].locator('a.lnk').nth(i - 1).click();
      await p.frame({ name: 'sup' }).waitForURL(new RegExp(`KorvuResults-sup\\.html\\?s=${i}$`));
      const w = await viewerRecord(p.frame({ name: 'sup' }));
      assert.equal(w.label, `Query vs Sbjct ${i}`);
      assert.equal(w.record.loads[0].status, 200);
    }
    await p.close();
    assert.deepEqual(dialogs, []);
    assert.ok(!requests.some((u) => /\/x$/.test(u)), 'no image request');
  });

  await check('opened from the disk: JSmol from its file URL, a row shows its hit in both frames', async () => {
    const p = watch(await context.newPage());
    const folder = path.join(disk, 'H');
    await p.goto(nodeUrl.pathToFileURL(path.join(folder, 'KorvuResults.html')).href, { waitUntil: 'load' });
    const sup = p.frame({ name: 'sup' });
    let v = await viewerRecord(sup);
    assert.deepEqual(v.record.parts, STANDIN_FILES);
    const j2s = new URL(v.record.applets[0].info.j2sPath);
    assert.equal(j2s.protocol, 'file:');
    assert.equal(decodeURIComponent(j2s.pathname), `${jsmolDir}/j2s`);
    assert.equal(v.label, 'Query');
    const summ = p.frame({ name: 'summ' });
    await leaving(sup);
    await summ.locator('a.lnk').nth(1).click();
    await sup.waitForURL(nodeUrl.pathToFileURL(path.join(folder, 'KorvuResults-sup.html')).href + '?s=2');
    await p.frame({ name: 'page' }).waitForURL(nodeUrl.pathToFileURL(path.join(folder, 'KorvuResults-1.html')).href + '#2');
    v = await viewerRecord(sup);
    assert.equal(v.label, 'Query vs Sbjct 2');
    assert.equal(v.record.loads[0].file, 'sup/Qry-Sbj2.pdb');
    await p.close();
  });

  await check('no script error, no dialog, nothing fetched from outside', async () => {
    assert.deepEqual(errors, []);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(outside, []);
  });

  await context.close();
  server.close();
  fs.rmSync(userData, { recursive: true, force: true });
  if (failures.length) throw new Error(`${failures.length} check(s) failed: ${failures.join('; ')}`);
  console.log(`screenshot: ${path.join(path.resolve(opts.out), 'html_main.png')}`);
}

main().then(() => process.exit(0), (e) => {
  console.error(String(e && e.stack ? e.stack : e));
  process.exit(1);
});
