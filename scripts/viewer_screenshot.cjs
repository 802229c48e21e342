// The README's picture of the viewer (docs/viewer.png): a real
// `qzrad view --simulate` of the live scene in a headless Chromium, with
// regions of every kind, the door's alarm, a difference, the trend of the door's value over
// the last minute (a person walks in every 40 s of the scene) and the profile
// along a line across the mug. Run it through scripts/viewer_screenshot.sh.
//   node viewer_screenshot.cjs QZRAD_TOOL WORKDIR   (QZ_SHOT_OUT: the PNG)
'use strict';
const fs = require('node:fs');
const { launch, startView } = require('../tests/view/browser_common.cjs');

const [tool, work] = process.argv.slice(2);
const out = process.env.QZ_SHOT_OUT;
const W = 256, H = 192;
// The trend keeps the page's own time: at twice the scene's speed its last
// minute holds three visits of the person.
const kSpeed = 2, kTrendMinutes = 1;

(async () => {
  fs.mkdirSync(work, { recursive: true });
  const { url, proc } = await startView(tool, [
    '--simulate', '--scenario', 'live', '--fps', '20', '--speed', String(kSpeed), '--listen', '127.0.0.1:0', '--uncertainty',
    '--roi', 'box:door:55,75,12,12', '--roi', 'ellipse:mug:122,76,46,77', '--roi', 'spot:pack:209,127',
    '--roi', 'line:across:96,114,196,114', '--roi', 'polygon:panel:200,10,250,10,225,50',
    '--alarm', 'door.max > 30', '--alarm', 'mug.max > 85']);
  const { browser, close } = await launch();
  try {
    const page = await browser.newPage();
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForSelector('#regions tr[data-name="panel"][data-seq]', { timeout: 20000 });
    await page.select('#trendregion', 'door');
    await page.select('#trendminutes', String(kTrendMinutes));
    await page.select('#profileregion', 'across');
    await page.select('#diffa', 'mug');
    await page.select('#diffb', 'door');
    await page.click('#diffadd');
    // Let the trend fill its window, then stop on a frame with the person in
    // the doorway (the door's alarm on).
    const fillMs = kTrendMinutes * 60 * 1000;
    await new Promise((r) => setTimeout(r, fillMs));
    await page.waitForFunction(() => {
      const mean = document.querySelector('#regions tr[data-name="door"] td[data-stat="mean"]');
      return document.querySelector('#alarms .alarm.active') && mean && Number(mean.dataset.value) > 30;
    }, { timeout: 60000, polling: 50 });
    await page.click('#pause');
    await new Promise((r) => setTimeout(r, 500));
    // The readout under the cursor, on the mug.
    const r = await page.$eval('#image', (c) => { const b = c.getBoundingClientRect(); return { l: b.left, t: b.top, w: b.width, h: b.height }; });
    await page.mouse.move(r.l + (150.5 * r.w) / W, r.t + (100.5 * r.h) / H);
    await new Promise((r) => setTimeout(r, 300));
    await page.screenshot({ path: out, fullPage: true });
    console.log('wrote ' + out);
  } finally {
    await close();
    proc.kill('SIGINT');
  }
})().catch((e) => { console.error(e.stack || String(e)); process.exit(1); });
