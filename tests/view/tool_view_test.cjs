// The real `qzrad view --simulate` in a headless Chromium: the command is
// started as a user starts it, and what the page shows is checked against
// the frame the page itself downloads (CSV of exact floats) and against the
// simulated scene.
//   node tool_view_test.cjs QZRAD_TOOL WORKDIR
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, startView: startViewOf } = require('./browser_common.cjs');

const [tool, work] = process.argv.slice(2);
const W = 256, H = 192;
// The simulated scene at 256 x 192 (the simulated core's own layout).
const mug = { x0: 122, y0: 76, x1: 168, y1: 153, spotX: 145, spotY: 114 };
const door = 'door.max > 30';

const results = [];
async function check(name, fn) {
  try {
    await fn();
    results.push(['ok', name]);
    console.log('ok   ' + name);
  } catch (e) {
    results.push(['FAIL', name]);
    console.log('FAIL ' + name + '\n     ' + (e.stack || e).toString().split('\n').slice(0, 4).join('\n     '));
  }
}

const startView = (args) => startViewOf(tool, args);

// The CSV download: comment lines, then one row of floats per image row.
function parseCsv(text) {
  const rows = text.split(/\r?\n/).filter((l) => l && !l.startsWith('#'));
  const map = new Float32Array(W * H);
  assert.equal(rows.length, H, 'one CSV row per image row');
  rows.forEach((r, y) => {
    const v = r.split(',');
    assert.equal(v.length, W);
    v.forEach((t, x) => { map[y * W + x] = t === 'nan' ? NaN : Number(t); });
  });
  return map;
}

// Regions of a --rois file, measured beside the --roi of the command line.
const roisFile = path.join(work, 'tool-view-rois.json');
fs.mkdirSync(work, { recursive: true });
fs.writeFileSync(roisFile, JSON.stringify({ regions: [
  { name: 'mugbox', kind: 'box', x: 130, y: 90, width: 30, height: 40 },
  { name: 'pipe', kind: 'line', points: [[0, 180], [255, 170]] },
  'polygon:panel:200,10,250,10,225,50',
] }));

(async () => {
  const { url, proc } = await startView(['--simulate', '--fps', '20', '--speed', '10', '--listen', '127.0.0.1:0',
                                         '--roi', 'box:door:55,75,12,12', '--rois', roisFile, '--alarm', door, '--uncertainty']);
  const exited = new Promise((r) => proc.on('exit', (code, sig) => r({ code, sig })));
  const { browser, close } = await launch();
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });

  const screenOf = async (x, y) => {
    const r = await page.$eval('#image', (c) => { const b = c.getBoundingClientRect(); return { l: b.left, t: b.top, w: b.width, h: b.height }; });
    return { sx: r.l + (x + 0.5) * r.w / W, sy: r.t + (y + 0.5) * r.h / H };
  };
  // The row of a region, with its statistics and the frame they belong to.
  const rowOf = (name) => page.$eval(`#regions tr[data-name="${name}"]`, (tr) => ({
    seq: Number(tr.dataset.seq), fixed: tr.dataset.fixed === '1', removable: !!tr.querySelector('button'),
    stats: Object.fromEntries([...tr.querySelectorAll('td[data-stat]')].map((td) => [td.dataset.stat, Number(td.dataset.value)])),
  }));
  const overlayRgba = (x, y) => page.evaluate((x, y) => Array.from(document.getElementById('overlay').getContext('2d').getImageData(x, y, 1, 1).data), x, y);
  const drag = async (a, b) => {
    const pa = await screenOf(...a), pb = await screenOf(...b);
    await page.mouse.move(pa.sx, pa.sy);
    await page.mouse.down();
    await page.mouse.move(pb.sx, pb.sy, { steps: 6 });
    await page.mouse.up();
  };
  const pause = async (p) => {
    if (await page.evaluate(() => window.qzViewer.state.paused) !== p) await page.click('#pause');
  };
  // The frame the page shows, as the page downloads it.
  const shownFrame = async () => {
    const { seq, csv } = await page.evaluate(async () => {
      const s = window.qzViewer.state.seq;
      const res = await fetch(`/api/frame.csv?seq=${s}`);
      return { seq: s, csv: res.ok ? await res.text() : `HTTP ${res.status}` };
    });
    return { seq, map: parseCsv(csv) };
  };

  try {
    await check('the page loads and draws the live frames of qzrad view', async () => {
      await page.goto(url, { waitUntil: 'load' });
      await page.waitForFunction(() => window.qzViewer && window.qzViewer.state.seq > 2, { timeout: 20000 });
      assert.deepEqual(await page.$eval('#image', (c) => [c.width, c.height]), [W, H]);
      const s0 = await page.evaluate(() => window.qzViewer.state.seq);
      await page.waitForFunction((s) => window.qzViewer.state.seq > s + 3, { timeout: 5000 }, s0);
    });

    await check('the colour bar is as tall as the image, however tall the panels beside it', async () => {
      const h = await page.evaluate(() => ['image', 'bar', 'aside'].map((id) =>
        (id === 'aside' ? document.querySelector('aside') : document.getElementById(id)).getBoundingClientRect().height));
      assert.ok(h[2] > h[0] + 100, `the panels (${h[2]} px) are taller than the image (${h[0]} px)`);
      assert.ok(h[1] <= h[0] && h[1] > h[0] - 80, `bar ${h[1]} px beside an image of ${h[0]} px`);
    });

    await check('the regions of the command line and of --rois are drawn and listed from the start', async () => {
      await page.waitForSelector('#regions tr[data-name="panel"][data-seq]', { timeout: 10000 });
      await pause(true);
      await new Promise((r) => setTimeout(r, 300));
      const names = await page.$$eval('#regions tbody tr', (rows) => rows.map((r) => r.dataset.name));
      assert.deepEqual(names, ['mugbox', 'pipe', 'panel', 'door']);
      const { seq, map } = await shownFrame();
      const door = await rowOf('door');
      assert.ok(door.fixed && !door.removable, 'listed as set at start, not removable');
      assert.equal(door.seq, seq);
      let hi = -Infinity;
      for (let y = 75; y < 87; y++) for (let x = 55; x < 67; x++) hi = Math.max(hi, map[y * W + x]);
      assert.equal(door.stats.max, hi);
      const pipe = await rowOf('pipe');
      const profile = await page.evaluate(() => window.qzViewer.state.profile);
      assert.equal(profile.name, 'pipe'); assert.equal(profile.values.length, 256);
      assert.ok(Math.abs(pipe.stats.value - profile.values.reduce((a, b) => a + b) / 256) < 1e-9, 'the line\'s value is the mean of its profile');
      // Outlined in the colour of the regions set at start: the door box's corner, the panel's first vertex, the pipe's end.
      for (const [x, y] of [[55, 75], [66, 86], [200, 10], [0, 180]]) {
        const [r, g, b, a] = await overlayRgba(x, y);
        assert.ok(a > 0 && r > 200 && g > 150 && b < 100, `outline at ${x},${y}: ${[r, g, b, a]}`);
      }
      assert.equal((await overlayRgba(100, 20))[3], 0, 'no outline where no region lies');
    });

    await check('paused, the hover readout shows the digits its uncertainty supports', async () => {
      await pause(true);
      const digits = await page.evaluate(() => [0.3, 0.04, 2, 0.96, 0.12, 15, 0.0049].map(window.qzViewer.decimalsFor));
      assert.deepEqual(digits, [1, 2, 0, 0, 1, 0, 3]);
      const { seq, map } = await shownFrame();
      for (const [x, y] of [[0, 0], [W - 1, H - 1], [mug.spotX, mug.spotY], [61, 81], [200, 20], [130, 150]]) {
        const { sx, sy } = await screenOf(x, y);
        await page.mouse.move(sx, sy);
        const d = await page.$eval('#readout', (e) => ({ ...e.dataset, text: e.textContent }));
        assert.equal(Number(d.seq), seq);
        assert.equal(Number(d.x), x); assert.equal(Number(d.y), y);
        assert.equal(Math.fround(Number(d.value)), map[y * W + x], `pixel ${x},${y}: ${d.text}`);
        const u = Number(d.uncertainty), n = Number(d.decimals);
        assert.ok(u > 0, d.text);
        assert.equal(n, Math.max(0, -Math.floor(Math.log10(Number(u.toPrecision(1))))), `${u} -> ${n} decimals`);
        assert.equal(d.text, `x ${x}, y ${y}: ${map[y * W + x].toFixed(n)} ± ${u.toFixed(n)} °C`);
      }
      // The same readout in K: the value shifted, the uncertainty (a difference) the same.
      await page.select('#unit', 'K');
      const { sx, sy } = await screenOf(mug.spotX, mug.spotY);
      await page.mouse.move(sx, sy);
      const k = await page.$eval('#readout', (e) => ({ ...e.dataset, text: e.textContent }));
      const n = Number(k.decimals);
      assert.equal(k.text, `x ${mug.spotX}, y ${mug.spotY}: ${(map[mug.spotY * W + mug.spotX] + 273.15).toFixed(n)} ± ${Number(k.uncertainty).toFixed(n)} K`);
      await page.select('#unit', 'degC');
      const mugValue = map[mug.spotY * W + mug.spotX];
      assert.ok(mugValue > 75 && mugValue < 95, `the mug reads ${mugValue}`);
    });

    await check('a drawn box shows statistics equal to those of the downloaded frame', async () => {
      await pause(false);
      const a = [mug.x0 - 4, mug.y0 - 3], b = [mug.x1 + 2, mug.y1 - 10];
      await page.select('#tool', 'box');
      await drag(a, b);
      const box = await page.evaluate(() => window.qzViewer.state.regions[0]);
      await page.waitForSelector(`#regions tr[data-name="${box.name}"][data-seq]`, { timeout: 10000 });
      await pause(true);
      await new Promise((r) => setTimeout(r, 300));
      const row = await page.$eval(`#regions tr[data-name="${box.name}"]`, (tr) => ({
        seq: Number(tr.dataset.seq),
        stats: Object.fromEntries([...tr.querySelectorAll('td[data-stat]')].map((td) => [td.dataset.stat, Number(td.dataset.value)])),
      }));
      const { seq, map } = await shownFrame();
      assert.equal(row.seq, seq);
      let lo = Infinity, hi = -Infinity, sum = 0, n = 0;
      for (let y = box.y; y < box.y + box.height; y++)
        for (let x = box.x; x < box.x + box.width; x++) { const v = map[y * W + x]; lo = Math.min(lo, v); hi = Math.max(hi, v); sum += v; n++; }
      assert.equal(row.stats.min, lo);
      assert.equal(row.stats.max, hi);
      assert.ok(Math.abs(row.stats.mean - sum / n) < 1e-9, `${row.stats.mean} vs ${sum / n}`);
      assert.ok(hi > 75, 'the box holds the hot mug');
    });

    await check('a region\'s own emissivity is measured: the mug reads hotter at a lower emissivity', async () => {
      await pause(false);
      await drag([130, 90], [159, 129]);   // the pixels of the mugbox of the --rois file
      const name = await page.evaluate(() => window.qzViewer.state.regions.at(-1).name);
      await page.waitForSelector(`#regions tr[data-name="${name}"][data-seq]`, { timeout: 10000 });
      await pause(true);
      await new Promise((r) => setTimeout(r, 300));
      const same = await rowOf(name), fixed = await rowOf('mugbox');
      assert.equal(same.seq, fixed.seq);
      assert.equal(same.stats.mean, fixed.stats.mean, 'the same pixels on the same map');
      await pause(false);
      await page.$eval(`#regions tr[data-name="${name}"] input.emissivity`, (e) => { e.value = '0.5'; e.dispatchEvent(new Event('change')); });
      // A frame measured with the new emissivity: the page region reads far above the set one.
      const h = await page.waitForFunction((n) => {
        const row = (k) => document.querySelector(`#regions tr[data-name="${k}"]`);
        const mean = (k) => Number(row(k).querySelector('td[data-stat="mean"]').dataset.value);
        return mean(n) > mean('mugbox') + 10 ? { a: mean(n), b: mean('mugbox') } : null;
      }, { timeout: 10000 }, name);
      const { a, b } = await h.jsonValue();
      assert.ok(a > b + 10 && b > 60, `${a} at e = 0.5 against ${b}`);
      assert.equal(await page.$eval('#regionerror', (e) => e.textContent), '');
      await page.click('#clear');
    });

    await check('the alarm indicator follows the person through the door box', async () => {
      await pause(false);
      for (const want of [true, false, true]) {
        // The indicator reaches each state in turn...
        await page.waitForFunction((w) => !!document.querySelector('#alarms .alarm.active') === w, { timeout: 30000 }, want);
        await pause(true);
        // ...and, paused, it agrees with the frame the page shows (a frame
        // may have arrived between the change and the pause: the state is
        // read after it).
        const text = await page.$eval('#alarms', (e) => e.textContent);
        assert.ok(text.includes(door), text);
        const active = text.includes('ALARM');
        const { map } = await shownFrame();
        let hi = -Infinity;
        for (let y = 75; y < 87; y++) for (let x = 55; x < 67; x++) hi = Math.max(hi, map[y * W + x]);
        assert.equal(hi > 30, active, `door box maximum ${hi}, indicator ${text}`);
        await pause(false);
      }
    });

    await check('a screenshot shows the hot mug in the hottest colour of the fixed span', async () => {
      await pause(true);
      const palettes = await page.evaluate(() => fetch('/api/palettes').then((r) => r.json()));
      await page.select('#palette', 'iron');
      await page.click('#spanauto');
      for (const [id, v] of [['#spanmin', '10'], ['#spanmax', '30']])
        await page.$eval(id, (e, val) => { e.value = val; e.dispatchEvent(new Event('input')); }, v);
      await page.mouse.move(5, 5);
      const { map } = await shownFrame();
      const el = await page.$('#image');
      const shot = await el.screenshot({ encoding: 'base64' });
      const pts = [[mug.spotX, mug.spotY], [200, 20], [W - 10, H - 5]];
      const rgb = await page.evaluate(async (data, pts, w, h) => {
        const img = new Image();
        img.src = 'data:image/png;base64,' + data;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width; c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return pts.map(([x, y]) => Array.from(g.getImageData(Math.floor((x + 0.5) * img.width / w), Math.floor((y + 0.5) * img.height / h), 1, 1).data.slice(0, 3)));
      }, shot, pts, W, H);
      const pal = palettes.palettes.iron;
      assert.deepEqual(rgb[0], pal[255], 'the mug in the hottest colour');
      for (const i of [1, 2]) {
        const [x, y] = pts[i];
        const j = Math.max(0, Math.min(255, Math.floor((map[y * W + x] - 10) * 256 / 20)));
        assert.deepEqual(rgb[i], pal[j], `pixel ${x},${y} at ${map[y * W + x]} degC`);
      }
    });

    await check('the page logged no errors', async () => { assert.deepEqual(errors, []); });

    await check('SIGTERM stops qzrad view with exit code 0', async () => {
      proc.kill('SIGTERM');
      const { code } = await exited;
      assert.equal(code, 0);
    });
  } finally {
    await close();
    proc.kill('SIGKILL');
  }
  const failed = results.filter((r) => r[0] !== 'ok').length;
  console.log(`${results.length - failed} of ${results.length} browser checks of qzrad view passed`);
  process.exit(failed ? 1 : 0);
})().catch((e) => { console.error(e); process.exit(1); });
