'use strict';
// The live page of one running copy: status, grid, chart and log from /api/v1, kept current by the
// event stream, which the browser reconnects by itself (also after the program restarts).
(function () {
  const DAY_MS = 24 * 3600 * 1000;
  const LAMP_MS = 2000;
  // skewMs: the kiln PC's clock minus this device's; the chart ends and the lamps are judged at the
  // kiln PC's "now", whatever this device's clock says.
  // streamed: the status as the event stream has it, which its changes apply to.
  const state = { status: null, streamed: null, series: [], offsetMin: 0, skewMs: 0 };

  const $ = (id) => document.getElementById(id);

  // Times as the kiln PC shows them: its own wall clock, read from the offset the time carries.
  function wallParts(iso) {
    const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})/.exec(iso || '');
    return m ? { date: m[3] + '.' + m[2] + '.' + m[1], time: m[4] + ':' + m[5] + ':' + m[6] } : null;
  }
  function offsetOf(iso) {
    const m = /([+-])(\d{2}):(\d{2})$/.exec(iso || '');
    return m ? (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3])) : 0;
  }
  function shortTime(iso) {
    const p = wallParts(iso);
    if (!p) return '–';
    const now = wallParts(state.status && state.status.time);
    return now && now.date === p.date ? p.time : p.date + ' ' + p.time;
  }

  function text(el, t) { if (el.textContent !== t) el.textContent = t; }

  function showStatus(s) {
    state.status = s;
    state.offsetMin = offsetOf(s.time);
    const t = Date.parse(s.time);
    if (!isNaN(t)) state.skewMs = t - Date.now();
    text($('caption'), s.caption);
    text($('channel'), 'Kanal ' + s.channel);
    document.title = s.caption + ' · Kanal ' + s.channel;
    text($('moduleLabel'), s.module.label);
    text($('scanState'), s.link.scanning ? (s.link.open ? 'Skeniranje radi' : 'Povezivanje…') : 'Skeniranje zaustavljeno');
    text($('linkText'), s.link.failure ? 'greška veze' + (s.link.text ? ' (' + s.link.text + ')' : '') : (s.link.text || ''));
    text($('lastScan'), s.scan.last ? shortTime(s.scan.last) : '–');
    text($('limit'), s.limitWood.toFixed(1) + ' %');
    for (let c = 0; c < 4; c++) text($('col' + (c + 1)), s.columns[c] || '');
    lamps();
    const body = $('grid').tBodies[0];
    // The time to target has a column only when a target is set, and on a phone only a tooltip.
    const anyEstimate = s.probes.some((p) => p.estimate);
    while (body.rows.length < s.probes.length) {
      const r = body.insertRow();
      for (let c = 0; c < 7; c++) r.insertCell();
    }
    s.probes.forEach((p, i) => {
      const r = body.rows[i];
      text(r.cells[0], p.label);
      r.cells[0].title = p.name + (p.address ? ' · adresa ' + p.address : '') +
        (p.serialNumber ? ' · SN ' + p.serialNumber : '') + (p.kind ? ' · ' + p.kind : '');
      for (let c = 0; c < 4; c++) text(r.cells[c + 1], p.cells[c]);
      r.cells[1].classList.toggle('mark', p.limit !== 'none');
      r.cells[1].classList.toggle('over', p.limit === 'over');
      text(r.cells[5], p.lastHeard ? shortTime(p.lastHeard) : '');
      r.cells[5].className = 'heard';
      text(r.cells[6], p.estimate || '');
      r.cells[6].className = 'est';
      r.cells[6].hidden = !anyEstimate;
      r.cells[1].title = p.estimate ? 'Do cilja: ' + p.estimate : '';
    });
    $('colEst').hidden = !anyEstimate;
    alarms(s.alarms || []);
    text($('clock'), 'Stanje u ' + shortTime(s.time));
  }

  function kilnNow() { return Date.now() + state.skewMs; }

  // The open alarms as a band above the page: unacknowledged ones in red.
  function alarms(list) {
    $('alarms').hidden = list.length === 0;
    const ul = $('alarmList');
    while (ul.children.length > list.length) ul.lastChild.remove();
    while (ul.children.length < list.length) ul.appendChild(document.createElement('li'));
    list.forEach((a, i) => {
      const li = ul.children[i];
      text(li, shortTime(a.raised) + ' ' + a.text + (a.acknowledged ? ' (potvrdio ' + a.by + ')' : ''));
      li.classList.toggle('unseen', !a.acknowledged);
    });
  }

  function lamps() {
    const s = state.status;
    if (!s) return;
    const now = kilnNow();
    const lit = (iso) => iso && now - Date.parse(iso) < LAMP_MS;
    $('lampTx').className = 'lamp tx' + (lit(s.link.lamps.tx.last) ? ' lit' : '');
    $('lampRx').className = 'lamp rx' + (lit(s.link.lamps.rx.last) ? ' lit' : '');
  }

  function setSeries(list) {
    state.series = list.map((s) => ({ name: s.name, color: s.color, width: s.width,
      points: s.points.map((p) => [Date.parse(p[0]), p[1]]) }));
    legend();
    draw();
  }
  // Only the points the chart's span shows are kept: the page may stay open for weeks.
  function dropOld(points) {
    const from = kilnNow() - DAY_MS;
    let n = 0;
    while (n < points.length && points[n][0] < from) n++;
    if (n > 0) points.splice(0, n);
  }
  function addPoints(list) {
    list.forEach((s, i) => {
      const own = state.series[i];
      if (!own) return;
      own.color = s.color; own.width = s.width;
      s.points.forEach((p) => own.points.push([Date.parse(p[0]), p[1]]));
      dropOld(own.points);
    });
    draw();
  }
  // A merge patch (RFC 7386): null removes, an object merges into an object, anything else replaces.
  function merge(target, patch) {
    Object.keys(patch).forEach((k) => {
      const v = patch[k];
      if (v === null) delete target[k];
      else if (typeof v === 'object' && !Array.isArray(v) && target[k] && typeof target[k] === 'object' &&
               !Array.isArray(target[k])) merge(target[k], v);
      else target[k] = v;
    });
  }
  function applyChanges(c) {
    // Before the first whole status the server's last one was nothing either.
    if (!state.streamed) state.streamed = {};
    if (c.set) merge(state.streamed, c.set);
    if (c.probes) Object.keys(c.probes).forEach((i) => { state.streamed.probes[Number(i)] = c.probes[i]; });
    showStatus(state.streamed);
  }
  function legend() {
    const box = $('legend');
    box.textContent = '';
    state.series.forEach((s) => {
      const e = document.createElement('span');
      e.textContent = s.name;
      e.style.setProperty('--c', s.color);
      box.appendChild(e);
    });
  }

  function draw() {
    const cv = $('chart');
    const dpr = window.devicePixelRatio || 1;
    const w = cv.clientWidth, h = cv.clientHeight;
    if (!w || !h) return;
    cv.width = Math.round(w * dpr); cv.height = Math.round(h * dpr);
    const g = cv.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    const x1 = kilnNow(), x0 = x1 - DAY_MS;
    let lo = Infinity, hi = -Infinity;
    state.series.forEach((s) => s.points.forEach((p) => {
      if (p[0] >= x0 && p[1] !== null) { lo = Math.min(lo, p[1]); hi = Math.max(hi, p[1]); }
    }));
    if (lo === Infinity) { lo = 0; hi = 100; }
    if (hi - lo < 1) { hi += 0.5; lo -= 0.5; }
    const pad = (hi - lo) * 0.05; lo -= pad; hi += pad;
    const L = 36, R = 6, T = 6, B = 20;
    const X = (t) => L + (t - x0) / (x1 - x0) * (w - L - R);
    const Y = (v) => T + (hi - v) / (hi - lo) * (h - T - B);
    g.font = '11px sans-serif'; g.fillStyle = '#444'; g.strokeStyle = '#e2e2e2'; g.lineWidth = 1;
    for (let i = 0; i <= 5; i++) {
      const v = lo + (hi - lo) * i / 5, y = Y(v);
      g.beginPath(); g.moveTo(L, y); g.lineTo(w - R, y); g.stroke();
      g.fillText(v.toFixed(1), 2, y + 4);
    }
    const hour = 3600 * 1000, off = state.offsetMin * 60000;
    const step = (w < 500 ? 6 : 3) * hour;
    for (let t = Math.ceil((x0 + off) / step) * step - off; t <= x1; t += step) {
      const x = X(t), d = new Date(t + off);
      g.beginPath(); g.moveTo(x, T); g.lineTo(x, h - B); g.stroke();
      const label = String(d.getUTCHours()).padStart(2, '0') + ':' + String(d.getUTCMinutes()).padStart(2, '0');
      g.fillText(label, x - 14, h - 5);
    }
    g.save();
    // Open to the right edge: the newest point sits at "now", and its dot is drawn whole.
    g.beginPath(); g.rect(L, T, w - L, h - T - B); g.clip();
    state.series.forEach((s) => {
      g.strokeStyle = s.color; g.fillStyle = s.color; g.lineWidth = s.width;
      g.beginPath();
      // A point with a break (or the chart's start) on both sides is no line: it is drawn as a dot,
      // so the first minute of a run and a lone reading between gaps are seen too.
      const dots = [];
      let run = 0, last = null;
      const endRun = () => { if (run === 1) dots.push(last); run = 0; };
      s.points.forEach((p) => {
        if (p[0] < x0 - hour) return;
        // A reading that was missing, not ready or in error breaks the line.
        if (p[1] === null) { endRun(); return; }
        last = [X(p[0]), Y(p[1])];
        if (run > 0) g.lineTo(last[0], last[1]); else g.moveTo(last[0], last[1]);
        run++;
      });
      endRun();
      g.stroke();
      dots.forEach((d) => { g.beginPath(); g.arc(d[0], d[1], Math.max(1.5, s.width), 0, 2 * Math.PI); g.fill(); });
    });
    g.restore();
  }

  function logLines(lines, replace) {
    const list = $('log');
    if (replace) list.textContent = '';
    lines.forEach((l) => { const li = document.createElement('li'); li.textContent = l; list.appendChild(li); });
    while (list.children.length > 200) list.removeChild(list.firstChild);
    list.scrollTop = list.scrollHeight;
  }

  async function getJson(path) {
    const r = await fetch(path, { cache: 'no-store', credentials: 'same-origin' });
    if (!r.ok) throw new Error(path + ': ' + r.status);
    return r.json();
  }

  async function loadAll() {
    const [s, rd, lg] = await Promise.all([getJson('api/v1/status'), getJson('api/v1/readings'), getJson('api/v1/log?lines=100')]);
    showStatus(s); setSeries(rd.series); logLines(lg.lines, true);
  }

  // The other copies on this PC: one tab each, for those this browser can reach by the name it
  // used for this page (the server tells which, and by what address).
  async function loadPeers() {
    let data;
    try { data = await getJson('api/v1/peers'); } catch (e) { return; }
    const nav = $('peers');
    const all = data.peers.concat([{ channel: data.channel, self: true }]).sort((a, b) => a.channel - b.channel);
    nav.textContent = '';
    if (all.length < 2) return;
    all.forEach((p) => {
      const a = document.createElement('a');
      a.textContent = 'Kanal ' + p.channel;
      if (p.self) { a.className = 'current'; a.href = location.pathname; }
      else a.href = p.url;
      nav.appendChild(a);
    });
  }

  function connect() {
    // The whole status at the start, then only what changed.
    const es = new EventSource('api/v1/events?changes=1');
    let broken = false;
    es.addEventListener('status', (e) => { state.streamed = JSON.parse(e.data); showStatus(state.streamed); });
    es.addEventListener('patch', (e) => applyChanges(JSON.parse(e.data)));
    es.addEventListener('chart', (e) => addPoints(JSON.parse(e.data).series));
    es.addEventListener('log', (e) => logLines(JSON.parse(e.data).lines, false));
    es.onopen = () => {
      $('offline').hidden = true;
      // After a break the program may have restarted: everything again.
      if (broken) { broken = false; loadAll().catch(() => {}); loadPeers(); }
    };
    es.onerror = () => {
      broken = true;
      $('offline').hidden = false;
      // A refused answer ends the stream for good: start a new one.
      if (es.readyState === EventSource.CLOSED) setTimeout(connect, 3000);
    };
  }

  window.addEventListener('resize', draw);
  setInterval(lamps, 250);
  setInterval(draw, 60000);
  setInterval(loadPeers, 30000);
  loadAll().catch(() => { $('offline').hidden = false; });
  loadPeers();
  connect();
})();
