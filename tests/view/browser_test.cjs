// The viewer page in a real headless Chromium, fed by qz_view_fixture (the
// simulated core measured by a qzrad::Camera). Every check compares what the
// page shows with what the fixture published (its map files and its own
// statistics) or with values computed here from those files.
//   node browser_test.cjs FIXTURE WORKDIR
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startFixture, launch } = require('./browser_common.cjs');

const [fixture, work] = process.argv.slice(2);
const out = path.join(work, 'run');
fs.rmSync(out, { recursive: true, force: true });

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

const readMap = (seq) => {
  const b = fs.readFileSync(path.join(out, `frame-${seq}.f32`));
  return new Float32Array(b.buffer, b.byteOffset, b.length / 4);
};
const readMeta = (seq) => JSON.parse(fs.readFileSync(path.join(out, `frame-${seq}.json`), 'utf8'));

(async () => {
  const W = 256, H = 192;
  const { url, proc } = await startFixture(fixture, ['--width', W, '--height', H, '--fps', '10', '--period', '24',
                                                      '--seconds', '240', '--out', out].map(String));
  const scene = JSON.parse(fs.readFileSync(path.join(out, 'scene.json'), 'utf8'));
  const mug = scene.objects.find((o) => o.name === 'hot mug');
  const { browser, close } = await launch();
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The browser logs an answer 400 as an error: only where a check asks for one.
  let refusalsExpected = false;
  page.on('console', (m) => {
    if (m.type() === 'error' && !(refusalsExpected && /status of 400/.test(m.text()))) errors.push(m.text());
  });

  // The screen position of the centre of a map pixel.
  const screenOf = async (x, y) => {
    const r = await page.$eval('#image', (c) => { const b = c.getBoundingClientRect(); return { l: b.left, t: b.top, w: b.width, h: b.height }; });
    return { sx: r.l + (x + 0.5) * r.w / W, sy: r.t + (y + 0.5) * r.h / H };
  };
  const seqShown = () => page.evaluate(() => window.qzViewer.state.seq);
  const pause = async (p) => {
    const paused = await page.evaluate(() => window.qzViewer.state.paused);
    if (paused !== p) await page.click('#pause');
  };
  // A drag with the mouse from one map pixel to another.
  const drag = async (a, b) => {
    const pa = await screenOf(...a), pb = await screenOf(...b);
    await page.mouse.move(pa.sx, pa.sy);
    await page.mouse.down();
    await page.mouse.move((pa.sx + pb.sx) / 2, (pa.sy + pb.sy) / 2, { steps: 4 });
    await page.mouse.move(pb.sx, pb.sy, { steps: 4 });
    await page.mouse.up();
  };
  // The row of a region once it shows statistics, read paused with the frame it belongs to.
  const rowOf = (name) => page.$eval(`#regions tr[data-name="${name}"]`, (tr) => ({
    seq: Number(tr.dataset.seq),
    stats: Object.fromEntries([...tr.querySelectorAll('td[data-stat]')].map((td) => [td.dataset.stat, Number(td.dataset.value)])),
    text: tr.textContent,
  }));
  // Whether the overlay has drawn anything within a pixel of map pixel (x, y).
  const overlayInk = (x, y) => page.evaluate((x, y) => {
    const g = document.getElementById('overlay').getContext('2d');
    const d = g.getImageData(Math.max(0, x - 1), Math.max(0, y - 1), 3, 3).data;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) return true;
    return false;
  }, x, y);
  const canvasPixels = () => page.evaluate(() => {
    const c = document.getElementById('image');
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
  });

  try {
    await check('the page loads and draws frames', async () => {
      await page.goto(url, { waitUntil: 'load' });
      await page.waitForFunction(() => window.qzViewer && window.qzViewer.state.seq > 2, { timeout: 20000 });
      const size = await page.$eval('#image', (c) => [c.width, c.height]);
      assert.deepEqual(size, [W, H]);
      assert.match(await page.$eval('#barunit', (e) => e.textContent), /°C/);
    });

    await check('the page watches through its one WebSocket, without polls', async () => {
      const polls = [];
      const onRequest = (r) => { if (r.url().includes('/api/frame')) polls.push(r.url()); };
      page.on('request', onRequest);
      const seq0 = await seqShown();
      await page.waitForFunction((s) => window.qzViewer.state.seq >= s + 5, { timeout: 20000 }, seq0);
      page.off('request', onRequest);
      assert.equal(await page.evaluate(() => window.qzViewer.state.transport), 'stream');
      assert.deepEqual(polls, []);
    });

    await check('the hover readout is the published float of the pixel', async () => {
      await pause(true);
      const seq = await seqShown();
      const map = readMap(seq);
      const points = [[0, 0], [W - 1, H - 1], [mug.spotX, mug.spotY], [37, 101], [200, 20], [129, 77]];
      for (const [x, y] of points) {
        const { sx, sy } = await screenOf(x, y);
        await page.mouse.move(sx, sy);
        const d = await page.$eval('#readout', (e) => ({ ...e.dataset, text: e.textContent }));
        assert.equal(Number(d.x), x); assert.equal(Number(d.y), y); assert.equal(Number(d.seq), seq);
        assert.equal(Math.fround(Number(d.value)), map[y * W + x], `pixel ${x},${y}: ${d.text}`);
        assert.ok(d.text.includes(d.value), d.text);
      }
    });

    await check('the keyboard moves the readout cursor', async () => {
      await page.focus('#image');
      const before = await page.$eval('#readout', (e) => Number(e.dataset.x));
      await page.keyboard.press('ArrowRight');
      const after = await page.$eval('#readout', (e) => Number(e.dataset.x));
      assert.equal(after, Math.min(W - 1, before + 1));
    });

    await check('pause holds the frame and step shows exactly the next one', async () => {
      await pause(true);
      const held = await seqShown();
      await new Promise((r) => setTimeout(r, 400));   // four frames published meanwhile
      assert.equal(await seqShown(), held);
      assert.equal(await page.$eval('#pause', (b) => b.getAttribute('aria-pressed')), 'true');
      await page.click('#step');
      await page.waitForFunction((s) => window.qzViewer.state.seq > s, { timeout: 5000 }, held);
      const stepped = await seqShown();
      await new Promise((r) => setTimeout(r, 400));
      assert.equal(await seqShown(), stepped, 'one step shows one frame');
    });

    await check('a drawn box shows the statistics of its pixels', async () => {
      await pause(false);
      const a = [mug.x0 - 4, mug.y0 - 3], b = [mug.x1 + 2, mug.y1 - 10];
      await page.select('#tool', 'box');
      await drag(a, b);
      const box = await page.evaluate(() => window.qzViewer.state.regions.find((r) => r.kind === 'box'));
      assert.deepEqual(box, { name: 'bx1', kind: 'box', x: a[0], y: a[1], width: b[0] - a[0] + 1, height: b[1] - a[1] + 1 });
      await page.waitForSelector('#regions tr[data-name="bx1"][data-seq]', { timeout: 10000 });
      await pause(true);
      await new Promise((r) => setTimeout(r, 300));
      const row = await page.$eval('#regions tr[data-name="bx1"]', (tr) => ({
        seq: Number(tr.dataset.seq),
        stats: Object.fromEntries([...tr.querySelectorAll('td[data-stat]')].map((td) => [td.dataset.stat, Number(td.dataset.value)])),
        text: tr.textContent,
      }));
      assert.equal(row.seq, await seqShown());
      // The producer's statistics for that frame ...
      const mine = readMeta(row.seq).regions.find((r) => r.name === 'bx1');
      assert.equal(row.stats.min, mine.min); assert.equal(row.stats.max, mine.max); assert.equal(row.stats.mean, mine.mean);
      // ... and the same statistics computed here from the published map.
      const map = readMap(row.seq);
      let lo = Infinity, hi = -Infinity, sum = 0, n = 0;
      for (let y = box.y; y < box.y + box.height; y++)
        for (let x = box.x; x < box.x + box.width; x++) { const v = map[y * W + x]; lo = Math.min(lo, v); hi = Math.max(hi, v); sum += v; n++; }
      assert.equal(row.stats.min, lo); assert.equal(row.stats.max, hi);
      assert.ok(Math.abs(row.stats.mean - sum / n) < 1e-9, `${row.stats.mean} vs ${sum / n}`);
      assert.ok(hi > 70, 'the box holds the hot mug');
      assert.ok(row.text.includes(hi.toFixed(2)), row.text);
    });

    await check('each region kind drawn on the page is measured by the producer over its own pixels', async () => {
      await pause(false);
      // An ellipse and a line dragged, a polygon clicked vertex by vertex (on pixel corners), a spot clicked.
      await page.select('#tool', 'ellipse');
      await drag([mug.x0, mug.y0], [mug.x1, mug.y1]);
      await page.select('#tool', 'line');
      await drag([10, 170], [240, 100]);
      await page.select('#tool', 'polygon');
      const corner = async (x, y) => {
        const r = await page.$eval('#image', (c) => { const b = c.getBoundingClientRect(); return { l: b.left, t: b.top, w: b.width, h: b.height }; });
        await page.mouse.click(r.l + x * r.w / W + 0.2, r.t + y * r.h / H + 0.2);
      };
      for (const [x, y] of [[20, 20], [80, 25], [50, 70]]) await corner(x, y);
      await page.click('#polydone');
      await page.select('#tool', 'spot');
      const sp = await screenOf(mug.spotX, mug.spotY);
      await page.mouse.click(sp.sx, sp.sy);
      const regions = await page.evaluate(() => window.qzViewer.state.regions);
      const byName = Object.fromEntries(regions.map((r) => [r.name, r]));
      assert.deepEqual(byName.el1, { name: 'el1', kind: 'ellipse', x: mug.x0, y: mug.y0, width: mug.x1 - mug.x0 + 1, height: mug.y1 - mug.y0 + 1 });
      assert.deepEqual(byName.ln1, { name: 'ln1', kind: 'line', points: [[10, 170], [240, 100]] });
      assert.deepEqual(byName.pg1, { name: 'pg1', kind: 'polygon', points: [[20, 20], [80, 25], [50, 70]] });
      assert.deepEqual(byName.sp1, { name: 'sp1', kind: 'spot', x: mug.spotX, y: mug.spotY });
      // The server holds exactly what the page posted.
      const held = await page.evaluate(() => fetch('/api/regions').then((r) => r.json()));
      assert.deepEqual(held.regions, regions);
      for (const n of ['el1', 'ln1', 'pg1', 'sp1']) await page.waitForSelector(`#regions tr[data-name="${n}"][data-seq]`, { timeout: 10000 });
      await pause(true);
      await new Promise((r) => setTimeout(r, 300));
      const seq = await seqShown();
      const meta = readMeta(seq);
      for (const n of ['el1', 'ln1', 'pg1', 'sp1']) {
        const row = await rowOf(n);
        assert.equal(row.seq, seq, n);
        const mine = meta.regions.find((r) => r.name === n);
        for (const k of ['value', 'min', 'max', 'mean']) assert.equal(row.stats[k], mine[k], `${n} ${k}`);
      }
      assert.equal((await rowOf('sp1')).stats.value, readMap(seq)[mug.spotY * W + mug.spotX]);
      // Each outline is on the overlay: the ellipse's left and top extremes, the line's middle, a polygon edge.
      assert.ok(await overlayInk(mug.x0, Math.floor((mug.y0 + mug.y1) / 2)), 'ellipse outline');
      assert.ok(await overlayInk(125, 135), 'line outline');
      assert.ok(await overlayInk(50, 22), 'polygon outline');
      assert.ok(!(await overlayInk(160, 40)), 'nothing drawn where no region lies');
    });

    await check('the line profile is plotted from the producer\'s profile of that frame', async () => {
      const seq = await seqShown();
      const mine = readMeta(seq).regions.find((r) => r.name === 'ln1');
      const p = await page.evaluate(() => window.qzViewer.state.profile);
      assert.equal(p.name, 'ln1'); assert.equal(p.seq, seq);
      assert.equal(p.values.length, 231);   // max(|dx|, |dy|) + 1 pixels
      assert.deepEqual(p.values, mine.profile);
      const ink = await page.evaluate(() => {
        const c = document.getElementById('profile'), d = c.getContext('2d').getImageData(56, 8, c.width - 64, c.height - 26).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i + 2] > 200 && d[i] < 120) n++;   // the plot's blue line
        return n;
      });
      assert.ok(ink > 200, `${ink} pixels of the profile's line`);
    });

    await check('a difference shows region A minus region B of the frame shown', async () => {
      await page.select('#diffa', 'sp1');
      await page.select('#diffb', 'pg1');
      await page.click('#diffadd');
      const d = await page.$eval('#diffs tr[data-a="sp1"][data-b="pg1"]', (tr) => ({ seq: Number(tr.dataset.seq), value: Number(tr.dataset.value), text: tr.textContent }));
      const meta = readMeta(d.seq);
      const v = (n) => meta.regions.find((r) => r.name === n).value;
      assert.equal(d.value, v('sp1') - v('pg1'));
      assert.ok(d.value > 40, `the mug is far hotter than the wall: ${d.text}`);
      assert.ok(d.text.includes('+' + d.value.toFixed(2) + ' K'), d.text);
    });

    await check('per-region emissivity reaches the producer, and a bad one is refused with the parser\'s message', async () => {
      const set = async (name, value) => {
        const input = `#regions tr[data-name="${name}"] input.emissivity`;
        await page.$eval(input, (e, v) => { e.value = v; e.dispatchEvent(new Event('change')); }, value);
      };
      await set('el1', '0.5');
      await page.waitForFunction(() => fetch('/api/regions').then((r) => r.json()).then((j) => j.regions.some((r) => r.name === 'el1' && r.emissivity === 0.5)), { timeout: 10000 });
      assert.equal(await page.$eval('#regionerror', (e) => e.textContent), '');
      refusalsExpected = true;
      await set('el1', '0');
      await page.waitForFunction(() => document.getElementById('regionerror').textContent !== '', { timeout: 10000 });
      assert.match(await page.$eval('#regionerror', (e) => e.textContent), /regions\[\d+\]: region "el1": emissivity 0 lies outside 0.01..1/);
      const held = await page.evaluate(() => fetch('/api/regions').then((r) => r.json()));
      assert.equal(held.regions.find((r) => r.name === 'el1').emissivity, 0.5, 'the refused set left the accepted one');
      refusalsExpected = false;
      await set('el1', '');
      await page.waitForFunction(() => document.getElementById('regionerror').textContent === '', { timeout: 10000 });
    });

    await check('the trend holds each region\'s value of every frame of the last minutes and plots it', async () => {
      await page.select('#trendregion', 'sp1');
      await pause(false);
      // Twelve more frames as the page received them (a page on a loaded
      // machine may be sent fewer than were published: it skips, never lags).
      const s0 = await seqShown();
      await page.waitForFunction((s) => window.qzViewer.trend('sp1').filter((p) => p.seq > s).length >= 12, { timeout: 30000 }, s0);
      const points = await page.evaluate(() => window.qzViewer.trend('sp1'));
      const recent = points.filter((p) => p.seq > s0);
      assert.ok(recent.length >= 12, `${recent.length} trend points`);
      for (const p of recent) {
        const mine = readMeta(p.seq).regions.find((r) => r.name === 'sp1');
        assert.equal(p.v, mine.value, `frame seq ${p.seq}`);
      }
      for (let i = 1; i < points.length; i++) assert.ok(points[i].t > points[i - 1].t, 'in time order');
      const drawn = await page.$eval('#trend', (c) => ({ name: c.dataset.name, points: Number(c.dataset.points) }));
      assert.equal(drawn.name, 'sp1');
      assert.ok(drawn.points >= recent.length, JSON.stringify(drawn));
    });

    await check('the span fields show the span in the unit chosen, and switching unit converts them', async () => {
      await pause(true);
      const span = await page.evaluate(() => window.qzViewer.state.span);
      const field = () => page.evaluate(() => [Number(document.getElementById('spanmin').value), Number(document.getElementById('spanmax').value)]);
      const round = (v) => Math.round(v * 100) / 100;
      assert.deepEqual(await field(), [round(span.lo), round(span.hi)], 'the automatic span, in degC');
      await page.select('#unit', 'K');
      assert.deepEqual(await field(), [round(span.lo + 273.15), round(span.hi + 273.15)], 'in K');
      await page.select('#unit', 'degF');
      assert.deepEqual(await field(), [round(span.lo * 1.8 + 32), round(span.hi * 1.8 + 32)], 'in degF');
      assert.match(await page.$eval('#barunit', (e) => e.textContent), /°F/);
      await page.select('#unit', 'degC');
      // The drawn regions go, the image is bare again for the checks below.
      await page.click('#clear');
      await page.waitForFunction(() => window.qzViewer.state.regions.length === 0, { timeout: 10000 });
      assert.equal(await page.$$eval('#regions tbody tr', (rows) => rows.length), 0);
    });

    await check('the keyboard draws the chosen kind: B at both ends of a line, Enter at each polygon vertex', async () => {
      const p = await screenOf(100, 100);
      await page.mouse.move(p.sx, p.sy);
      await page.select('#tool', 'line');
      await page.focus('#image');
      await page.keyboard.press('b');
      await page.keyboard.down('Shift'); await page.keyboard.press('ArrowRight'); await page.keyboard.up('Shift');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('b');
      await page.select('#tool', 'polygon');
      await page.focus('#image');
      await page.keyboard.press('Enter');
      await page.keyboard.down('Shift'); await page.keyboard.press('ArrowRight'); await page.keyboard.up('Shift');
      await page.keyboard.press('Enter');
      await page.keyboard.down('Shift'); await page.keyboard.press('ArrowDown'); await page.keyboard.up('Shift');
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');   // a fourth Enter closes it
      assert.deepEqual(await page.evaluate(() => window.qzViewer.state.regions), [
        { name: 'ln1', kind: 'line', points: [[100, 100], [110, 101]] },
        { name: 'pg1', kind: 'polygon', points: [[110, 101], [120, 101], [120, 111]] },
      ]);
      await page.waitForSelector('#regions tr[data-name="pg1"][data-seq]', { timeout: 10000 });
      await page.select('#tool', 'spot');
      await page.click('#clear');
      await page.waitForFunction(() => window.qzViewer.state.regions.length === 0, { timeout: 10000 });
    });

    await check('a palette switch changes the pixels', async () => {
      await page.select('#palette', 'iron');
      const iron = await canvasPixels();
      await page.select('#palette', 'rainbow');
      const rainbow = await canvasPixels();
      let differ = 0;
      for (let i = 0; i < iron.length; i += 4)
        if (iron[i] !== rainbow[i] || iron[i + 1] !== rainbow[i + 1] || iron[i + 2] !== rainbow[i + 2]) differ++;
      assert.ok(differ > 0.9 * W * H, `${differ} of ${W * H} pixels changed`);
    });

    await check('a screenshot shows the hot mug in the hottest colour of the fixed span', async () => {
      const palettes = await page.evaluate(() => fetch('/api/palettes').then((r) => r.json()));
      await page.click('#spanauto');   // fixed span from here on
      for (const [id, v] of [['#spanmin', '10'], ['#spanmax', '30']]) {
        await page.$eval(id, (e, val) => { e.value = val; e.dispatchEvent(new Event('input')); }, v);
      }
      await page.mouse.move(5, 5);   // the cursor away from the image
      const seq = await seqShown();
      const map = readMap(seq);
      const el = await page.$('#image');
      const shot = await el.screenshot({ encoding: 'base64' });
      const rgbAt = await page.evaluate(async (data, pts, w, h) => {
        const img = new Image();
        img.src = 'data:image/png;base64,' + data;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width; c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return pts.map(([x, y]) => Array.from(g.getImageData(Math.floor((x + 0.5) * img.width / w), Math.floor((y + 0.5) * img.height / h), 1, 1).data.slice(0, 3)));
      }, shot, [[mug.spotX, mug.spotY], [3, 3], [W - 10, H - 5]], W, H);
      const pal = palettes.palettes.rainbow;
      assert.deepEqual(rgbAt[0], pal[255], 'the mug (above 30 degC) in the hottest colour');
      // A fixed span switched to K keeps its temperatures.
      await page.select('#unit', 'K');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('spanmin').value, document.getElementById('spanmax').value]), ['283.15', '303.15']);
      await page.select('#unit', 'degC');
      for (const [i, [x, y]] of [[1, [3, 3]], [2, [W - 10, H - 5]]]) {
        const j = Math.max(0, Math.min(255, Math.floor((map[y * W + x] - 10) * 256 / 20)));
        assert.deepEqual(rgbAt[i], pal[j], `background pixel ${x},${y} at ${map[y * W + x]} degC`);
      }
    });

    await check('the isotherm band highlights the pixels inside it', async () => {
      await page.click('#isoon');
      for (const [id, v] of [['#isolo', '60'], ['#isohi', '100']]) {
        await page.$eval(id, (e, val) => { e.value = val; e.dispatchEvent(new Event('input')); }, v);
      }
      const px = await canvasPixels();
      const map = readMap(await seqShown());
      let inBand = 0, painted = 0;
      for (let i = 0; i < W * H; i++) {
        const green = px[4 * i] === 0x00 && px[4 * i + 1] === 0xff && px[4 * i + 2] === 0x66;
        const inside = map[i] >= 60 && map[i] <= 100;
        assert.equal(green, inside, `pixel ${i % W},${Math.floor(i / W)} at ${map[i]}`);
        inBand += inside; painted += green;
      }
      assert.ok(inBand > 100, 'the mug lies in the band');
      await page.click('#isoon');
    });

    await check('the download links give the paused frame', async () => {
      const idx = await page.$eval('#frameinfo', (e) => Number(e.dataset.index));
      const r = await page.evaluate(async () => {
        const res = await fetch(document.getElementById('dl-csv').href);
        return { status: res.status, cd: res.headers.get('content-disposition') };
      });
      assert.equal(r.status, 200);
      assert.ok(r.cd.includes(`qzrad-frame-${idx}.csv`), r.cd);
      const png = await page.evaluate(async () => (await fetch(document.getElementById('dl-png').href)).status);
      assert.equal(png, 200);
    });

    await check('an alarm indicator appears while the frame maximum is above the rule', async () => {
      await pause(false);
      for (const want of [true, false, true]) {
        // The indicator and the frame it belongs to, read in one go (the
        // stream goes on meanwhile).
        const h = await page.waitForFunction((w) => {
          const on = !!document.querySelector('#alarms .alarm.active');
          return on === w ? { seq: Number(document.getElementById('frameinfo').dataset.seq),
                              text: document.getElementById('alarms').textContent } : null;
        }, { timeout: 15000 }, want);
        const { seq, text } = await h.jsonValue();
        assert.equal(readMeta(seq).alarm, want, `frame seq ${seq}`);
        assert.ok(text.includes(scene.alarm), text);
        assert.equal(text.includes('ALARM'), want, text);
      }
    });

    await check('the page logged no errors', async () => {
      assert.deepEqual(errors, []);
    });
  } finally {
    await close();
    proc.kill('SIGTERM');
  }
  const failed = results.filter((r) => r[0] !== 'ok').length;
  console.log(`${results.length - failed} of ${results.length} browser checks passed`);
  process.exit(failed ? 1 : 0);
})().catch((e) => { console.error(e); process.exit(1); });
