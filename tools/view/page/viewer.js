// qzrad view: the live temperature image. Frames arrive as float32 maps
// (degC), one binary WebSocket message each from /api/stream (or, where a
// WebSocket cannot open, by polling /api/frame); palette, span and isotherm
// are applied here, so switching them is instant and never touches the
// server.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const canvas = $('image'), overlay = $('overlay'), bar = $('bar');
  const ctx = canvas.getContext('2d', { alpha: false });
  const octx = overlay.getContext('2d');

  const state = {
    seq: 0, meta: null, temps: null, uncertainty: null, w: 0, h: 0,
    paused: false, stepping: false, shown: 0, transport: null,
    palettes: {}, paletteName: 'iron', lut: new Uint32Array(256),
    unit: null,                       // display unit; null until the first frame says
    spanAuto: true, spanLo: 0, spanHi: 1, span: { lo: 0, hi: 1 },
    iso: { on: false, lo: 30, hi: 40, rgba: 0 },
    // The page's own regions in the form a --rois file writes them
    // ({name, kind, x, y[, width, height] | points[, emissivity]}), and
    // those the producer measures from the start (drawn, listed, not removable).
    regions: [], fixed: [], tool: 'spot', polygon: null,
    diffs: [], trend: new Map(), trendMinutes: 5, profile: null,
    cursor: null, drag: null, keyBoxStart: null,
    counters: { received: 0, drawn: 0, since: performance.now(), fpsReceived: 0, fpsDrawn: 0 },
    image: null,
  };

  // ---- Units: the stream is degC; the page shows the chosen unit. ----
  const unitLabel = { degC: '°C', K: 'K', degF: '°F' };
  const toUnit = (c, u = state.unit) => (u === 'K' ? c + 273.15 : u === 'degF' ? c * 1.8 + 32 : c);
  const fromUnit = (v, u = state.unit) => (u === 'K' ? v - 273.15 : u === 'degF' ? (v - 32) / 1.8 : v);
  const diffToUnit = (d, u = state.unit) => (u === 'degF' ? d * 1.8 : d);

  // The shortest decimal that reads back as the same float32: the exact
  // value of the pixel, without the noise digits of its double form.
  function floatText(v) {
    if (!Number.isFinite(v)) return String(v);
    const f = Math.fround(v);
    for (let p = 1; p <= 9; p++) {
      const s = f.toPrecision(p);
      if (Math.fround(Number(s)) === f) return String(Number(s));
    }
    return String(f);
  }
  // Decimals the standard uncertainty u (> 0, in the display unit) supports:
  // u rounded to one significant digit decides the last digit shown
  // (u = 0.3 -> one decimal, 0.04 -> two, 2 -> none).
  function decimalsFor(u) {
    if (!(u > 0) || !Number.isFinite(u)) return null;
    const one = Number(u.toPrecision(1));
    return Math.max(0, Math.min(6, -Math.floor(Math.log10(one))));
  }
  function tempText(c, decimals = 2) {
    if (c === null || c === undefined || !Number.isFinite(c)) return '—';
    return toUnit(c).toFixed(decimals) + ' ' + unitLabel[state.unit];
  }

  // ---- Palettes (the server's, the same colours as its PNGs). ----
  function setPalette(name) {
    const colours = state.palettes[name];
    if (!colours) return;
    state.paletteName = name;
    for (let i = 0; i < 256; i++) {
      const [r, g, b] = colours[i];
      state.lut[i] = (255 << 24) | (b << 16) | (g << 8) | r;   // RGBA bytes, little-endian
    }
    drawBar();
    redraw();
  }

  // ---- Span: fixed, or the 1st to 99th percentile of the frame. ----
  function autoSpan(t) {
    let lo = Infinity, hi = -Infinity, n = 0;
    for (let i = 0; i < t.length; i++) {
      const v = t[i];
      if (v === v) { if (v < lo) lo = v; if (v > hi) hi = v; n++; }
    }
    if (!n) return { lo: 0, hi: 1 };
    const bins = 4096, hist = new Uint32Array(bins), width = (hi - lo) || 1, k = bins / width;
    for (let i = 0; i < t.length; i++) {
      const v = t[i];
      if (v === v) hist[Math.min(bins - 1, ((v - lo) * k) | 0)]++;
    }
    const at = (q) => {
      const target = q * n;
      let acc = 0;
      for (let b = 0; b < bins; b++) {
        if (acc + hist[b] >= target) return lo + (b + (hist[b] ? (target - acc) / hist[b] : 0)) / k;
        acc += hist[b];
      }
      return hi;
    };
    let a = at(0.01), z = at(0.99);
    if (z - a < 1) { const c = (a + z) / 2; a = c - 0.5; z = c + 0.5; }   // a flat scene stays flat
    return { lo: a, hi: z };
  }

  // ---- Drawing ----
  function redraw() {
    const t = state.temps;
    if (!t) return;
    const { w, h } = state;
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = overlay.width = w;
      canvas.height = overlay.height = h;
      const scale = Math.max(1, Math.min(4, Math.floor(800 / w)));
      document.documentElement.style.setProperty('--view-w', w * scale + 'px');
      document.documentElement.style.setProperty('--view-h', h * scale + 'px');
      state.image = null;
    }
    if (!state.image) state.image = ctx.createImageData(w, h);
    const span = state.spanAuto ? autoSpan(t) : { lo: state.spanLo, hi: state.spanHi };
    state.span = span;
    const px = new Uint32Array(state.image.data.buffer);
    const lut = state.lut, lo = span.lo, k = 256 / (span.hi - span.lo);
    const noValue = 0xff808080;
    const iso = state.iso.on, ilo = state.iso.lo, ihi = state.iso.hi, irgba = state.iso.rgba;
    let inBand = 0;
    for (let i = 0; i < t.length; i++) {
      const v = t[i];
      if (v !== v) { px[i] = noValue; continue; }
      if (iso && v >= ilo && v <= ihi) { px[i] = irgba; inBand++; continue; }
      let j = Math.floor((v - lo) * k);
      j = j < 0 ? 0 : j > 255 ? 255 : j;
      px[i] = lut[j];
    }
    ctx.putImageData(state.image, 0, 0);
    $('isostat').textContent = iso ? (100 * inBand / t.length).toFixed(1) + ' % of the frame in the band' : '';
    drawBar();
    drawOverlay();
    if (state.spanAuto) syncSpan();
    state.counters.drawn++;
  }

  function drawBar() {
    const bctx = bar.getContext('2d');
    const img = bctx.createImageData(1, 256);
    const px = new Uint32Array(img.data.buffer);
    for (let i = 0; i < 256; i++) px[255 - i] = state.lut[i];   // hottest at the top
    bar.width = 1; bar.height = 256;
    bctx.putImageData(img, 0, 0);
    if (!state.unit) return;
    const lo = toUnit(state.span.lo), hi = toUnit(state.span.hi);
    $('barmax').textContent = hi.toFixed(1);
    $('barmin').textContent = lo.toFixed(1);
    $('barunit').textContent = unitLabel[state.unit];
    const ticks = $('barticks');
    ticks.textContent = '';
    const raw = (hi - lo) / 5, mag = Math.pow(10, Math.floor(Math.log10(raw || 1)));
    const step = [1, 2, 5, 10].map((m) => m * mag).find((s) => s >= raw) || raw;
    for (let v = Math.ceil(lo / step) * step; v <= hi + 1e-9; v += step) {
      const s = document.createElement('span');
      s.textContent = (Math.abs(v) < step / 1e6 ? 0 : v).toFixed(step < 1 ? 1 : 0);
      s.style.top = (100 * (hi - v) / (hi - lo)) + '%';
      ticks.appendChild(s);
    }
  }

  // One region's outline on the overlay (pixel coordinates; polygons on
  // pixel corners, the rest through pixel centres).
  function outline(r) {
    octx.beginPath();
    if (r.kind === 'spot') {
      octx.moveTo(r.x - 3, r.y + 0.5); octx.lineTo(r.x + 4, r.y + 0.5);
      octx.moveTo(r.x + 0.5, r.y - 3); octx.lineTo(r.x + 0.5, r.y + 4);
      octx.stroke();
      octx.fillText(r.name, r.x + 4, r.y - 4);
    } else if (r.kind === 'box') {
      octx.strokeRect(r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1);
      octx.fillText(r.name, r.x + 1, Math.max(8, r.y - 2));
    } else if (r.kind === 'ellipse') {
      octx.ellipse(r.x + r.width / 2, r.y + r.height / 2, Math.max(0.5, r.width / 2 - 0.5), Math.max(0.5, r.height / 2 - 0.5), 0, 0, 2 * Math.PI);
      octx.stroke();
      octx.fillText(r.name, r.x + 1, Math.max(8, r.y - 2));
    } else if (r.kind === 'line') {
      const [[x0, y0], [x1, y1]] = r.points;
      octx.moveTo(x0 + 0.5, y0 + 0.5); octx.lineTo(x1 + 0.5, y1 + 0.5);
      octx.stroke();
      octx.fillText(r.name, x0 + 3, Math.max(8, y0 - 3));
    } else if (r.kind === 'polygon') {
      r.points.forEach(([x, y], i) => (i ? octx.lineTo(x, y) : octx.moveTo(x, y)));
      if (!r.open) octx.closePath();
      octx.stroke();
      octx.fillText(r.name, r.points[0][0] + 2, Math.max(8, r.points[0][1] - 2));
    }
  }

  function drawOverlay() {
    octx.clearRect(0, 0, overlay.width, overlay.height);
    octx.lineWidth = Math.max(1, state.w / 320);
    octx.font = `${Math.max(8, Math.round(state.w / 40))}px sans-serif`;
    octx.strokeStyle = octx.fillStyle = '#ffd60a';   // the producer's regions
    for (const r of state.fixed) outline(r);
    octx.strokeStyle = octx.fillStyle = '#fff';
    for (const r of state.regions) outline(r);
    const d = state.drag || (state.keyBoxStart && state.cursor ? { a: state.keyBoxStart, b: state.cursor } : null);
    octx.setLineDash([3, 2]);
    if (d && state.tool !== 'spot' && state.tool !== 'polygon') outline(shapeOf(state.tool, '', d.a, d.b));
    if (state.polygon && state.polygon.length) {
      const pts = state.polygon.map((p) => [p.x, p.y]);
      if (state.cursor) pts.push([state.cursor.x, state.cursor.y]);
      outline({ kind: 'polygon', name: '', points: pts, open: true });
    }
    octx.setLineDash([]);
    if (state.cursor && document.activeElement === canvas) {
      octx.strokeStyle = '#4fa3ff';
      octx.strokeRect(state.cursor.x, state.cursor.y, 1, 1);
    }
  }

  // ---- Readout, regions, alarms ----
  function readAt(p) {
    const out = $('readout');
    if (!p || !state.temps) return;
    const v = state.temps[p.y * state.w + p.x];
    let text = `x ${p.x}, y ${p.y}: `;
    const u = state.uncertainty && v === v ? diffToUnit(state.uncertainty[p.y * state.w + p.x]) : null;
    const d = u === null ? null : decimalsFor(u);
    if (v !== v) text += 'no valid temperature';
    else if (d !== null) text += `${toUnit(v).toFixed(d)} ± ${u.toFixed(d)} ${unitLabel[state.unit]}`;
    else text += (state.unit === 'degC' ? floatText(v) : floatText(toUnit(v))) + ' ' + unitLabel[state.unit];
    out.textContent = text;
    out.dataset.decimals = d === null ? '' : d;
    out.dataset.uncertainty = u === null ? '' : u;
    out.dataset.x = p.x; out.dataset.y = p.y; out.dataset.seq = state.seq;
    out.dataset.value = v === v ? floatText(v) : 'nan';   // degC, exact
  }

  // Region statistics from the producer: an array of entries with a name or
  // an object keyed by name; temperatures in the entry's "unit" (degC when
  // absent).
  function regionStats(name) {
    const r = state.meta && state.meta.regions;
    if (!r) return null;
    const e = Array.isArray(r) ? r.find((x) => x && x.name === name) : r[name];
    if (!e) return null;
    const u = e.unit === 'K' || e.unit === 'degF' ? e.unit : 'degC';
    const c = (v) => (typeof v === 'number' ? fromUnit(v, u) : null);
    const value = typeof e.value === 'number' ? c(e.value) : c(e.mean);
    return { value, min: c(e.min), max: c(e.max), mean: c(e.mean), count: e.count,
             profile: Array.isArray(e.profile) ? e.profile.map(c) : null };
  }

  const allRegions = () => [...state.fixed.map((r) => ({ ...r, fixed: true })), ...state.regions];
  function whereText(r) {
    if (r.kind === 'spot') return `${r.x}, ${r.y}` + (r.mean3x3 ? ' (3×3)' : '');
    if (r.kind === 'box' || r.kind === 'ellipse') return `${r.kind} ${r.x}, ${r.y} ${r.width}×${r.height}`;
    return `${r.kind} ` + r.points.map(([x, y]) => `${x},${y}`).join(' ');
  }

  function updateRegionTable() {
    const body = $('regions').tBodies[0];
    // A field being edited keeps its text and focus.
    const editing = document.activeElement && document.activeElement.closest && document.activeElement.closest('#regions') ? document.activeElement : null;
    if (editing) { refreshRegionValues(); return; }
    body.textContent = '';
    for (const r of allRegions()) {
      const tr = document.createElement('tr');
      tr.dataset.name = r.name; tr.dataset.kind = r.kind;
      if (r.fixed) { tr.dataset.fixed = '1'; tr.className = 'fixed'; }
      const name = document.createElement('td'); name.textContent = r.name; tr.appendChild(name);
      const where = document.createElement('td'); where.textContent = whereText(r); tr.appendChild(where);
      const eps = document.createElement('td');
      const input = document.createElement('input');
      input.type = 'number'; input.step = '0.01'; input.min = '0.01'; input.max = '1'; input.className = 'emissivity';
      input.placeholder = state.meta ? String(state.meta.object.emissivity) : '';
      input.setAttribute('aria-label', 'Emissivity of ' + r.name);
      if (typeof r.emissivity === 'number') input.value = r.emissivity;
      if (r.fixed) input.disabled = true;
      else input.addEventListener('change', () => setEmissivity(r.name, input.value));
      eps.appendChild(input); tr.appendChild(eps);
      for (const k of ['value', 'min', 'max', 'mean']) {
        const td = document.createElement('td');
        td.dataset.stat = k;
        tr.appendChild(td);
      }
      const td = document.createElement('td');
      if (!r.fixed) {
        const del = document.createElement('button');
        del.type = 'button'; del.textContent = '✕'; del.setAttribute('aria-label', 'Remove ' + r.name);
        del.addEventListener('click', () => {
          state.regions = state.regions.filter((x) => x.name !== r.name);
          postRegions();
        });
        td.appendChild(del);
      }
      tr.appendChild(td);
      body.appendChild(tr);
    }
    refreshRegionValues();
    updateRegionChoices();
  }

  // The statistics cells of every row, for the frame shown.
  function refreshRegionValues() {
    for (const tr of $('regions').tBodies[0].rows) {
      const st = regionStats(tr.dataset.name);
      for (const td of tr.querySelectorAll('td[data-stat]')) {
        const v = st ? st[td.dataset.stat] : null;
        td.textContent = st ? tempText(v) : '…';
        if (st && typeof v === 'number') td.dataset.value = v; else delete td.dataset.value;
      }
      if (st) tr.dataset.seq = state.seq; else delete tr.dataset.seq;
    }
    updateDiffs();
  }

  function setEmissivity(name, text) {
    const r = state.regions.find((x) => x.name === name);
    if (!r) return;
    if (text === '') delete r.emissivity; else r.emissivity = Number(text);
    postRegions();
  }

  // The region choices of the difference, trend and profile selectors.
  function fillSelect(sel, names) {
    const keep = sel.value;
    sel.textContent = '';
    for (const n of names) {
      const o = document.createElement('option');
      o.value = o.textContent = n;
      sel.appendChild(o);
    }
    if (names.includes(keep)) sel.value = keep;
  }
  function updateRegionChoices() {
    const all = allRegions();
    const names = all.map((r) => r.name);
    fillSelect($('diffa'), names);
    fillSelect($('diffb'), names);
    fillSelect($('trendregion'), names);
    fillSelect($('profileregion'), all.filter((r) => r.kind === 'line').map((r) => r.name));
  }

  // ---- Differences: region A minus region B, on the frame shown. ----
  function updateDiffs() {
    const body = $('diffs').tBodies[0];
    body.textContent = '';
    state.diffs.forEach((d, i) => {
      const a = regionStats(d.a), b = regionStats(d.b);
      const v = a && b && typeof a.value === 'number' && typeof b.value === 'number' ? a.value - b.value : null;
      const tr = document.createElement('tr');
      tr.dataset.a = d.a; tr.dataset.b = d.b;
      if (v !== null) { tr.dataset.value = v; tr.dataset.seq = state.seq; }
      const t = document.createElement('td');
      t.textContent = `${d.a} − ${d.b}`;
      const val = document.createElement('td');
      val.textContent = v === null ? '—' : (v >= 0 ? '+' : '') + diffToUnit(v).toFixed(2) + ' ' + (state.unit === 'degC' ? 'K' : unitLabel[state.unit]);
      const x = document.createElement('td');
      const del = document.createElement('button');
      del.type = 'button'; del.textContent = '✕'; del.setAttribute('aria-label', `Remove ${d.a} − ${d.b}`);
      del.addEventListener('click', () => { state.diffs.splice(i, 1); updateDiffs(); });
      x.appendChild(del);
      tr.append(t, val, x);
      body.appendChild(tr);
    });
  }

  // ---- Trend: each region's value over the last minutes, kept here. ----
  const kTrendKeepS = 600;
  function recordTrend(meta) {
    const list = meta && meta.regions;
    if (!Array.isArray(list)) return;
    const t = meta.time;
    for (const e of list) {
      if (!e || typeof e.name !== 'string') continue;
      const u = e.unit === 'K' || e.unit === 'degF' ? e.unit : 'degC';
      const v = typeof e.value === 'number' ? fromUnit(e.value, u) : null;
      let h = state.trend.get(e.name);
      if (!h) { h = []; state.trend.set(e.name, h); }
      if (h.length && h[h.length - 1].seq >= meta.seq) continue;   // a frame sent again after a reconnection
      h.push({ t, v, seq: meta.seq });
      let drop = 0;
      while (drop < h.length && h[drop].t < t - kTrendKeepS) drop++;
      if (drop) h.splice(0, drop);
      if (h.length > 20000) h.splice(0, h.length - 20000);
    }
  }

  // A plot of points [x, y] on a canvas: y in the display unit, with its
  // range written at the left and `xLabel` below.
  function plot(cv, points, x0, x1, xLabel) {
    const g = cv.getContext('2d');
    const W = cv.width, H = cv.height, left = 56, bottom = 18, top = 8, right = 8;
    g.fillStyle = '#0d0e11'; g.fillRect(0, 0, W, H);
    const ys = points.map((p) => p[1]).filter((v) => Number.isFinite(v));
    g.fillStyle = '#9aa0a6'; g.font = '11px sans-serif';
    g.fillText(xLabel, left, H - 4);
    if (!ys.length) { g.fillText('no values yet', left + 8, H / 2); return null; }
    let lo = Infinity, hi = -Infinity;
    for (const v of ys) { if (v < lo) lo = v; if (v > hi) hi = v; }
    if (hi - lo < 0.1) { const c = (lo + hi) / 2; lo = c - 0.05; hi = c + 0.05; }
    const X = (x) => left + (x - x0) * (W - left - right) / ((x1 - x0) || 1);
    const Y = (y) => top + (hi - y) * (H - top - bottom) / (hi - lo);
    g.fillText(hi.toFixed(1), 2, top + 8);
    g.fillText(lo.toFixed(1), 2, H - bottom);
    g.fillText(unitLabel[state.unit], 2, (H - bottom + top) / 2 + 4);
    g.strokeStyle = '#333'; g.strokeRect(left, top, W - left - right, H - top - bottom);
    g.strokeStyle = '#4fa3ff'; g.lineWidth = 1.5;
    g.beginPath();
    let pen = false;
    for (const [x, y] of points) {
      if (!Number.isFinite(y)) { pen = false; continue; }
      if (pen) g.lineTo(X(x), Y(y)); else g.moveTo(X(x), Y(y));
      pen = true;
    }
    if (points.length === 1) g.arc(X(points[0][0]), Y(points[0][1]), 2, 0, 2 * Math.PI);
    g.stroke();
    return { lo, hi };
  }

  function drawTrend() {
    const name = $('trendregion').value, cv = $('trend');
    const h = state.trend.get(name) || [];
    const now = h.length ? h[h.length - 1].t : 0, span = 60 * state.trendMinutes;
    const shown = h.filter((p) => p.t >= now - span);
    // Many more frames than the plot has columns: each column's lowest and
    // highest value, in time order, so that no peak is lost.
    let pts = shown.map((p) => [p.t - now, p.v === null ? NaN : toUnit(p.v)]);
    const columns = cv.width;
    if (pts.length > 4 * columns) {
      const out = [];
      for (let c = 0, i = 0; c < columns; c++) {
        const end = -span + (c + 1) * span / columns;
        let lo = null, hi = null;
        for (; i < pts.length && (pts[i][0] <= end || c === columns - 1); i++) {
          const p = pts[i];
          if (!Number.isFinite(p[1])) continue;
          if (!lo || p[1] < lo[1]) lo = p;
          if (!hi || p[1] > hi[1]) hi = p;
        }
        if (lo) out.push(...(lo[0] <= hi[0] ? (lo === hi ? [lo] : [lo, hi]) : [hi, lo]));
      }
      pts = out;
    }
    plot(cv, pts, -span, 0, `last ${state.trendMinutes} min`);
    cv.dataset.name = name; cv.dataset.points = shown.length;
  }

  function drawProfile() {
    const name = $('profileregion').value, cv = $('profile');
    const st = name ? regionStats(name) : null;
    const values = st && st.profile ? st.profile : [];
    plot(cv, values.map((v, i) => [i, v === null ? NaN : toUnit(v)]), 0, Math.max(1, values.length - 1),
         name ? `${name}: ${values.length} pixels from its first end` : 'draw a line to see its profile');
    state.profile = name ? { name, seq: state.seq, values } : null;
    cv.dataset.name = name || ''; cv.dataset.seq = state.seq; cv.dataset.count = values.length;
  }

  function updateAlarms() {
    const box = $('alarms');
    const list = (state.meta && Array.isArray(state.meta.alarms)) ? state.meta.alarms : [];
    box.textContent = '';
    let any = false;
    for (const a of list) {
      const s = document.createElement('span');
      const active = !!a.active;
      any = any || active;
      s.className = 'alarm' + (active ? ' active' : '');
      s.dataset.name = a.name || '';
      s.textContent = (active ? 'ALARM ' : '') + (a.name || 'alarm') +
                      (typeof a.value === 'number' ? ' (' + a.value.toFixed(2) + ')' : '');
      if (active) s.setAttribute('role', 'alert');
      box.appendChild(s);
    }
    document.body.classList.toggle('alarm-active', any);
    document.title = (any ? '⚠ ALARM · ' : '') + 'qzrad view';
  }

  function updateInfo() {
    const m = state.meta;
    const text = `frame ${m.index} · ${m.width}×${m.height} · ε ${m.object.emissivity} · ` +
                 `range ${tempText(m.range.min, 0)} … ${tempText(m.range.max, 0)}`;
    const fi = $('frameinfo');
    fi.textContent = text;
    fi.dataset.seq = state.seq; fi.dataset.index = m.index;
    const q = state.paused ? `?seq=${state.seq}` : '';
    const pq = new URLSearchParams({ palette: state.paletteName });
    if (state.paused) pq.set('seq', state.seq);
    if (!state.spanAuto) { pq.set('min', state.spanLo); pq.set('max', state.spanHi); }
    pq.set('unit', state.unit === 'K' ? 'K' : state.unit === 'degF' ? 'F' : 'C');
    $('dl-tiff').href = '/api/frame.tiff' + q;
    $('dl-csv').href = '/api/frame.csv' + q;
    $('dl-png').href = '/api/frame.png?' + pq.toString();
  }

  // ---- Frames ----
  function parseFrame(buf) {
    const dv = new DataView(buf);
    if (buf.byteLength < 8 || String.fromCharCode(dv.getUint8(0), dv.getUint8(1), dv.getUint8(2), dv.getUint8(3)) !== 'QZV1')
      throw new Error('not a frame');
    const n = dv.getUint32(4, true);
    const meta = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 8, n)));
    const count = meta.width * meta.height;
    const temps = new Float32Array(buf, 8 + n, count);
    const uncertainty = meta.uncertainty ? new Float32Array(buf, 8 + n + 4 * count, count) : null;
    return { meta, temps, uncertainty };
  }

  function show(f) {
    state.meta = f.meta; state.temps = f.temps; state.uncertainty = f.uncertainty;
    state.w = f.meta.width; state.h = f.meta.height; state.seq = f.meta.seq; state.shown++;
    if (!state.unit) { state.unit = f.meta.unit in unitLabel ? f.meta.unit : 'degC'; $('unit').value = state.unit; syncInputs(); }
    redraw();
    readAt(state.cursor);
    refreshRegionValues();
    drawTrend();
    drawProfile();
    updateAlarms();
    updateInfo();
  }

  async function fetchFrame(after, wait) {
    const res = await fetch(`/api/frame?after=${after}&wait=${wait}`, { cache: 'no-store' });
    if (res.status === 204) return null;
    if (!res.ok) throw new Error(`${res.status} ${(await res.text()).trim()}`);
    return parseFrame(await res.arrayBuffer());
  }

  // A frame that arrived: shown unless the page is paused (then only the one
  // a step asks for).
  function arrived(f) {
    state.counters.received++;
    recordTrend(f.meta);
    if (state.paused && !state.stepping) return;
    state.stepping = false;
    show(f);
  }

  // The push channel: one connection, one message per frame, the server
  // sends the latest frame whenever the page has taken the previous one.
  // Resolves when the socket closes: true when it had opened.
  function stream() {
    return new Promise((resolve) => {
      let opened = false;
      const ws = new WebSocket(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/api/stream`);
      ws.binaryType = 'arraybuffer';
      ws.onopen = () => {
        opened = true;
        state.transport = 'stream';
        $('status').textContent = state.paused ? 'paused' : 'live';
      };
      ws.onmessage = (ev) => {
        try {
          arrived(parseFrame(ev.data));
        } catch (e) {
          $('status').textContent = 'bad frame: ' + e.message;
        }
      };
      ws.onclose = () => resolve(opened);
    });
  }

  // Long polls of /api/frame, for a page whose WebSocket cannot open.
  let wake = null;
  async function poll() {
    state.transport = 'poll';
    for (;;) {
      if (state.paused && !state.stepping) {
        await new Promise((r) => { wake = r; });
        continue;
      }
      try {
        const f = await fetchFrame(state.seq, 5000);
        $('status').textContent = state.paused ? 'paused' : 'live';
        if (f) arrived(f);
      } catch (e) {
        $('status').textContent = 'connection lost (' + e.message + '), retrying…';
        await new Promise((r) => setTimeout(r, 1000));
      }
    }
  }

  async function loop() {
    for (let failures = 0; failures < 3;) {
      if (await stream()) failures = 0;
      else failures++;
      $('status').textContent = 'connection lost, reconnecting…';
      await new Promise((r) => setTimeout(r, 1000));
    }
    poll();
  }

  setInterval(() => {
    const c = state.counters, now = performance.now(), dt = (now - c.since) / 1000;
    c.fpsReceived = c.received / dt; c.fpsDrawn = c.drawn / dt;
    c.received = 0; c.drawn = 0; c.since = now;
    $('fps').textContent = `${c.fpsReceived.toFixed(1)} frames/s`;
  }, 1000);

  function setPaused(p) {
    state.paused = p;
    $('pause').textContent = p ? 'Resume' : 'Pause';
    $('pause').setAttribute('aria-pressed', String(p));
    $('step').disabled = !p;
    $('status').textContent = p ? 'paused' : 'live';
    if (p && state.seq) {
      // Keep this frame on the server for the download links.
      fetch('/api/hold', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                           body: JSON.stringify({ seq: state.seq }) }).catch(() => {});
    }
    if (state.meta) updateInfo();
    if (!p && wake) { wake(); wake = null; }
  }
  function step() {
    if (!state.paused) return;
    state.stepping = true;
    if (wake) { wake(); wake = null; }
  }

  // ---- Regions: posted to the producer, which measures them. ----
  async function postRegions() {
    drawOverlay();
    updateRegionTable();
    const iso = state.iso.on ? { lo: state.iso.lo, hi: state.iso.hi } : null;
    try {
      const res = await fetch('/api/regions', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ regions: state.regions, isotherm: iso }),
      });
      $('regionerror').textContent = res.ok ? '' : (await res.text()).trim();
    } catch (e) {
      $('regionerror').textContent = 'regions not sent: ' + e.message;
    }
  }

  function pixelOf(ev) {
    const r = canvas.getBoundingClientRect();
    const x = Math.floor((ev.clientX - r.left) * state.w / r.width);
    const y = Math.floor((ev.clientY - r.top) * state.h / r.height);
    return { x: Math.max(0, Math.min(state.w - 1, x)), y: Math.max(0, Math.min(state.h - 1, y)) };
  }
  const boxOf = (a, b) => ({ x: Math.min(a.x, b.x), y: Math.min(a.y, b.y),
                             width: Math.abs(a.x - b.x) + 1, height: Math.abs(a.y - b.y) + 1 });
  // The region a drag from pixel a to pixel b draws with a tool.
  function shapeOf(tool, name, a, b) {
    if (tool === 'line') return { name, kind: 'line', points: [[a.x, a.y], [b.x, b.y]] };
    return { name, kind: tool, ...boxOf(a, b) };
  }
  // A free name for the kind: sp1, bx1, el1, ln1, pg1, ... (never one in use).
  const prefix = { spot: 'sp', box: 'bx', ellipse: 'el', line: 'ln', polygon: 'pg' };
  function freeName(kind) {
    const used = new Set(allRegions().map((r) => r.name));
    for (let i = 1; ; i++) if (!used.has(prefix[kind] + i)) return prefix[kind] + i;
  }
  function addRegion(r) {
    state.regions.push(r);
    updateRegionTable();
    postRegions();
  }
  function addSpot(p) { addRegion({ name: freeName('spot'), kind: 'spot', x: p.x, y: p.y }); }
  function addShape(a, b) {
    if (state.tool === 'line' && a.x === b.x && a.y === b.y) return;   // a line needs two pixels
    addRegion(shapeOf(state.tool, freeName(state.tool), a, b));
  }
  // Polygon vertices lie on pixel corners: the corner nearest the pointer.
  function cornerOf(ev) {
    const r = canvas.getBoundingClientRect();
    const x = Math.round((ev.clientX - r.left) * state.w / r.width);
    const y = Math.round((ev.clientY - r.top) * state.h / r.height);
    return { x: Math.max(0, Math.min(state.w, x)), y: Math.max(0, Math.min(state.h, y)) };
  }
  function addVertex(p) {
    if (!state.polygon) state.polygon = [];
    state.polygon.push(p);
    $('polydone').disabled = state.polygon.length < 3;
    drawOverlay();
  }
  function closePolygon() {
    const v = state.polygon;
    state.polygon = null;
    $('polydone').disabled = true;
    if (v && v.length >= 3) addRegion({ name: freeName('polygon'), kind: 'polygon', points: v.map((p) => [p.x, p.y]) });
    else drawOverlay();
  }
  const hints = {
    spot: 'Click to place a spot.', box: 'Drag to draw a box.', ellipse: 'Drag to draw an ellipse.',
    line: 'Drag to draw a line; its profile is plotted below.',
    polygon: 'Click each vertex, then “Close polygon” (or Enter).',
  };
  function setTool(t) {
    state.tool = t;
    $('tool').value = t;
    $('toolhint').textContent = hints[t];
    if (t !== 'polygon') { state.polygon = null; $('polydone').disabled = true; }
    state.keyBoxStart = null;
    drawOverlay();
  }

  canvas.addEventListener('mousemove', (ev) => {
    if (!state.temps) return;
    state.cursor = pixelOf(ev);
    readAt(state.cursor);
    if (state.drag) { state.drag.b = state.cursor; drawOverlay(); }
  });
  canvas.addEventListener('mousedown', (ev) => {
    if (!state.temps || ev.button !== 0) return;
    if (state.tool === 'polygon') { addVertex(cornerOf(ev)); return; }
    const p = pixelOf(ev);
    state.drag = { a: p, b: p, sx: ev.clientX, sy: ev.clientY };
  });
  window.addEventListener('mouseup', (ev) => {
    const d = state.drag;
    if (!d) return;
    state.drag = null;
    const moved = Math.hypot(ev.clientX - d.sx, ev.clientY - d.sy) >= 4;
    const b = pixelOf(ev);
    if (state.tool === 'spot') addSpot(moved ? b : d.a);
    else if (moved && (b.x !== d.a.x || b.y !== d.a.y)) addShape(d.a, b);
  });

  // Keyboard: arrows move the cursor (Shift: 10 pixels), Enter places a
  // spot, B starts and ends a box; Space pauses, "." steps.
  canvas.addEventListener('keydown', (ev) => {
    if (!state.temps) return;
    const c = state.cursor || { x: state.w >> 1, y: state.h >> 1 };
    const n = ev.shiftKey ? 10 : 1;
    const moves = { ArrowLeft: [-n, 0], ArrowRight: [n, 0], ArrowUp: [0, -n], ArrowDown: [0, n] };
    if (moves[ev.key]) {
      const [dx, dy] = moves[ev.key];
      state.cursor = { x: Math.max(0, Math.min(state.w - 1, c.x + dx)), y: Math.max(0, Math.min(state.h - 1, c.y + dy)) };
      readAt(state.cursor); drawOverlay(); ev.preventDefault();
    } else if (ev.key === 'Enter') {
      if (state.tool !== 'polygon') addSpot(c);
      else if (state.polygon && state.polygon.length >= 3) closePolygon();
      else addVertex(c);
      ev.preventDefault();
    } else if (ev.key === 'b' || ev.key === 'B') {
      const tool = state.tool === 'spot' || state.tool === 'polygon' ? 'box' : state.tool;
      if (state.keyBoxStart) {
        if (state.tool !== tool) setTool(tool);
        addShape(state.keyBoxStart, c); state.keyBoxStart = null;
      } else state.keyBoxStart = c;
      drawOverlay(); ev.preventDefault();
    }
  });
  canvas.addEventListener('focus', () => { if (!state.cursor && state.temps) state.cursor = { x: state.w >> 1, y: state.h >> 1 }; readAt(state.cursor); drawOverlay(); });
  canvas.addEventListener('blur', drawOverlay);
  document.addEventListener('keydown', (ev) => {
    if (ev.target instanceof HTMLInputElement || ev.target instanceof HTMLSelectElement) return;
    if (ev.key === ' ' && ev.target === canvas) { setPaused(!state.paused); ev.preventDefault(); }
    else if (ev.key === '.') step();
  });

  // ---- Controls ----
  // The number inputs show the display unit; the state keeps degC.
  const inUnit = (v) => Math.round(toUnit(v) * 100) / 100;
  function syncSpan() {
    if (!state.unit) return;
    for (const [id, v] of [['spanmin', state.spanAuto ? state.span.lo : state.spanLo],
                           ['spanmax', state.spanAuto ? state.span.hi : state.spanHi]]) {
      const e = $(id);
      if (document.activeElement !== e) e.value = inUnit(v);
    }
  }
  function syncInputs() {
    syncSpan();
    $('isolo').value = inUnit(state.iso.lo);
    $('isohi').value = inUnit(state.iso.hi);
  }
  function readSpan() {
    const lo = fromUnit(Number($('spanmin').value)), hi = fromUnit(Number($('spanmax').value));
    if (Number.isFinite(lo) && Number.isFinite(hi) && lo < hi) { state.spanLo = lo; state.spanHi = hi; redraw(); }
  }
  function readIso() {
    const lo = fromUnit(Number($('isolo').value)), hi = fromUnit(Number($('isohi').value));
    const hex = $('isocolour').value, r = parseInt(hex.slice(1, 3), 16), g = parseInt(hex.slice(3, 5), 16), b = parseInt(hex.slice(5, 7), 16);
    state.iso.rgba = ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;
    state.iso.on = $('isoon').checked && Number.isFinite(lo) && Number.isFinite(hi) && lo < hi;
    if (Number.isFinite(lo) && Number.isFinite(hi) && lo < hi) { state.iso.lo = lo; state.iso.hi = hi; }
    redraw();
  }
  $('palette').addEventListener('change', (ev) => setPalette(ev.target.value));
  $('unit').addEventListener('change', (ev) => {
    state.unit = ev.target.value; syncInputs(); redraw(); readAt(state.cursor); refreshRegionValues();
    drawTrend(); drawProfile(); if (state.meta) updateInfo();
  });
  $('spanauto').addEventListener('change', (ev) => {
    state.spanAuto = ev.target.checked;
    if (!state.spanAuto) { state.spanLo = state.span.lo; state.spanHi = state.span.hi; }
    $('spanmin').disabled = $('spanmax').disabled = state.spanAuto;
    syncInputs(); redraw();
  });
  $('spanmin').addEventListener('input', readSpan);
  $('spanmax').addEventListener('input', readSpan);
  for (const id of ['isolo', 'isohi', 'isocolour']) $(id).addEventListener('input', readIso);
  for (const id of ['isoon', 'isolo', 'isohi']) $(id).addEventListener('change', postRegions);
  $('isoon').addEventListener('change', readIso);
  $('pause').addEventListener('click', () => setPaused(!state.paused));
  $('step').addEventListener('click', step);
  $('clear').addEventListener('click', () => { state.regions = []; updateRegionTable(); postRegions(); });
  $('tool').addEventListener('change', (ev) => setTool(ev.target.value));
  $('polydone').addEventListener('click', closePolygon);
  $('diffadd').addEventListener('click', () => {
    const a = $('diffa').value, b = $('diffb').value;
    if (a && b && a !== b) { state.diffs.push({ a, b }); updateDiffs(); }
  });
  $('trendregion').addEventListener('change', drawTrend);
  $('trendminutes').addEventListener('change', (ev) => { state.trendMinutes = Number(ev.target.value); drawTrend(); });
  $('profileregion').addEventListener('change', drawProfile);

  async function start() {
    try {
      const res = await fetch('/api/palettes', { cache: 'no-store' });
      if (!res.ok) throw new Error(res.status);
      const p = await res.json();
      state.palettes = p.palettes;
      const sel = $('palette');
      for (const name of p.names) {
        const o = document.createElement('option');
        o.value = name; o.textContent = name;
        sel.appendChild(o);
      }
      sel.value = p.default;
      setPalette(p.default);
    } catch (e) {
      $('status').textContent = 'cannot load the palettes: ' + e.message;
      return;
    }
    try {
      const res = await fetch('/api/info', { cache: 'no-store' });
      const info = res.ok ? await res.json() : {};
      state.fixed = Array.isArray(info.regions) ? info.regions : [];
    } catch (e) {
      state.fixed = [];
    }
    updateRegionTable();
    readIso();
    loop();
  }

  // For scripts and tests: the state and a few actions.
  window.qzViewer = { state, setPaused, step, setPalette, setTool, floatText, decimalsFor,
                      trend: (name) => (state.trend.get(name) || []).map((p) => ({ ...p })) };
  start();
})();
