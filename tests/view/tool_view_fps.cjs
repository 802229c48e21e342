// Frames per second the page receives and draws from the real
// `qzrad view --simulate --width 640 --height 512 --fps 60` in a headless
// Chromium: a measurement (printed), not a test.
//   node tool_view_fps.cjs QZRAD_TOOL WORKDIR
'use strict';
const { launch, startView: startViewOf } = require('./browser_common.cjs');

const [tool] = process.argv.slice(2);

const startView = (args) => startViewOf(tool, args);

(async () => {
  for (const extra of [[], ['--uncertainty']]) {
    const { url, proc } = await startView(['--simulate', '--width', '640', '--height', '512', '--fps', '60',
                                           '--listen', '127.0.0.1:0', ...extra]);
    const { browser, close } = await launch();
    try {
      const page = await browser.newPage();
      await page.goto(url, { waitUntil: 'load' });
      await page.waitForFunction(() => window.qzViewer && window.qzViewer.state.seq > 5, { timeout: 30000 });
      await new Promise((r) => setTimeout(r, 1000));
      const r = await page.evaluate(async (ms) => {
        const s = window.qzViewer.state;
        const shown0 = s.shown, seq0 = s.seq, t0 = performance.now();
        await new Promise((res) => setTimeout(res, ms));
        return { seconds: (performance.now() - t0) / 1000, shown: s.shown - shown0, published: s.seq - seq0 };
      }, 10000);
      console.log(`qzrad view --simulate 640x512 --fps 60 ${extra.join(' ')}: the page received and drew ` +
                  `${(r.shown / r.seconds).toFixed(1)} frames/s over ${r.seconds.toFixed(1)} s ` +
                  `(${(r.published / r.seconds).toFixed(1)} frames/s published)`);
    } finally {
      await close();
      proc.kill('SIGTERM');
    }
  }
})().catch((e) => { console.error(e); process.exit(1); });
