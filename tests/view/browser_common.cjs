// Shared by the browser scripts: the fixture process and a headless Chromium
// driven by puppeteer-core.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require(path.join(process.env.QZ_VIEW_NODE_MODULES, 'puppeteer-core'));

// Starts qz_view_fixture with the arguments; resolves with { url, proc }
// once it prints "listening URL".
function startFixture(fixture, args) {
  return new Promise((resolve, reject) => {
    const proc = spawn(fixture, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => { proc.kill(); reject(new Error('fixture did not start: ' + out)); }, 60000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /listening (\S+)/.exec(out);
      if (m) { clearTimeout(timer); resolve({ url: m[1], proc }); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`fixture exited with ${code}: ${out}`)); });
  });
}

// Starts `TOOL view ARGS` as a user starts it; resolves with { url, proc }
// once it prints the page's address as its first line.
function startView(tool, args) {
  return new Promise((resolve, reject) => {
    const proc = spawn(tool, ['view', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => { proc.kill(); reject(new Error('qzrad view did not start: ' + out)); }, 60000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /^(http:\S+)\n/.exec(out);
      if (m) { clearTimeout(timer); resolve({ url: m[1], proc }); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`qzrad view exited with ${code}: ${out}`)); });
  });
}

async function launch() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qzrad-view-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${userDataDir}`,
                '--force-color-profile=srgb', '--window-size=1400,1000'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');   // root cannot use the sandbox
  const browser = await puppeteer.launch({ executablePath: process.env.QZRAD_CHROMIUM, headless: true, args,
                                           defaultViewport: { width: 1400, height: 1000, deviceScaleFactor: 1 } });
  const close = async () => { await browser.close(); fs.rmSync(userDataDir, { recursive: true, force: true }); };
  return { browser, close };
}

module.exports = { startFixture, startView, launch };
