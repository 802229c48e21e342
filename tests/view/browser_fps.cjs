// Frames per second the page receives and draws at 640 x 512 in a headless
// Chromium: a measurement (printed), not a test.
//   node browser_fps.cjs FIXTURE WORKDIR
'use strict';
const { startFixture, launch } = require('./browser_common.cjs');

const [fixture] = process.argv.slice(2);

async function measure(publishFps, seconds) {
  const { url, proc } = await startFixture(fixture, ['--width', '640', '--height', '512', '--fps', String(publishFps),
                                                      '--period', '16', '--seconds', '120']);
  const { browser, close } = await launch();
  try {
    const page = await browser.newPage();
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForFunction(() => window.qzViewer && window.qzViewer.state.seq > 5, { timeout: 30000 });
    await new Promise((r) => setTimeout(r, 1000));   // warm-up
    const r = await page.evaluate(async (ms) => {
      const s = window.qzViewer.state;
      const shown0 = s.shown, seq0 = s.seq, t0 = performance.now();
      await new Promise((res) => setTimeout(res, ms));
      return { seconds: (performance.now() - t0) / 1000, shown: s.shown - shown0, published: s.seq - seq0 };
    }, seconds * 1000);
    return { publishFps, fps: r.shown / r.seconds, offered: r.published / r.seconds, seconds: r.seconds };
  } finally {
    await close();
    proc.kill('SIGTERM');
  }
}

(async () => {
  for (const fps of [60, 0]) {
    const m = await measure(fps, 5);
    console.log(`640x512, producer ${fps ? fps + ' fps' : 'unthrottled'}: the page received and drew ` +
                `${m.fps.toFixed(1)} frames/s over ${m.seconds.toFixed(1)} s (${m.offered.toFixed(1)} frames/s published)`);
  }
})().catch((e) => { console.error(e); process.exit(1); });
