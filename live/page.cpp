// The live view's page. One plain page, no framework and nothing fetched from
// elsewhere: the paper on a canvas drawn from the view's tiles and pushed
// rows, and beside it the panel of the recording's state.
#include "page.h"

namespace live {

// A paper view and a state panel run in the browser from three texts: markup, style and script.
// The markup holds empty elements that the script finds by id and fills from pushed events, so an
// id renamed here must change in the other two as well. The script tag sits in the head and relies
// on defer: run any earlier, its first lookups would return null and getContext would throw. The
// canvas data attributes are rewritten at each draw with the position, the row count and the work
// still pending. Each raw string runs to the first )page" and so cannot contain that sequence.
const char kPageHtml[] = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Strip chart</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="/live.css">
<script src="/live.js" defer></script>
</head>
<body>
<header>
  <h1 id="title">Strip chart</h1>
  <span id="state" class="state">connecting</span>
  <div class="controls">
    <label>Time <select id="orient"><option value="down">runs down</option><option value="across">runs across</option></select></label>
    <label>Zoom <select id="zoom"><option value="fit">fit width</option><option value="1">one dot a pixel</option><option value="2">two pixels a dot</option></select></label>
    <button id="start" type="button">Start</button>
    <button id="newest" type="button" aria-pressed="true">Newest</button>
  </div>
</header>
<main>
  <section id="view" aria-label="The paper">
    <canvas id="paper" data-top="0" data-across="0" data-rows="0" data-pending="0"></canvas>
    <div id="scroller" tabindex="0"><div id="spacer"></div></div>
  </section>
  <aside id="panel">
    <section>
      <h2>Channels</h2>
      <table id="channels"><tbody></tbody></table>
    </section>
    <section>
      <h2>Printer</h2>
      <p id="printer">&ndash;</p>
    </section>
    <section>
      <h2>Recording</h2>
      <dl id="summary"></dl>
    </section>
    <section>
      <h2>Alarms <span id="alarmCount"></span></h2>
      <ol id="alarms" reversed></ol>
    </section>
    <section id="notes" hidden>
      <h2>Notes</h2>
      <ul id="noteList"></ul>
    </section>
  </aside>
</main>
</body>
</html>
)page";

// The canvas and the scroller lie on top of each other in #view. The scroller comes later in the
// markup, so it is uppermost and takes the wheel and touch, while the canvas stays put and is
// redrawn for the new position. #view must stay positioned, since both are placed against it.
// min-height: 0 on main lets the paper and the panel scroll inside the window instead of
// stretching the page. The script sets the classes recording, lost, value, units and alert by
// name. On narrow windows column-reverse puts the panel above the paper, though it comes second in
// the markup.
const char kPageStyle[] = R"page(:root { color-scheme: light; --ink: #111; --muted: #666; --line: #ccc; --alert: #b00020; }
* { box-sizing: border-box; }
html, body { height: 100%; margin: 0; }
body { display: flex; flex-direction: column; font: 15px/1.35 system-ui, sans-serif; color: var(--ink); background: #eee; }
header { display: flex; flex-wrap: wrap; align-items: center; gap: .4em 1em; padding: .4em .8em; background: #fff; border-bottom: 1px solid var(--line); }
h1 { font-size: 1.1em; margin: 0; }
h2 { font-size: .85em; text-transform: uppercase; letter-spacing: .05em; color: var(--muted); margin: 0 0 .3em; }
.state { font-size: .85em; padding: .1em .5em; border-radius: 1em; background: #ddd; }
.state.recording { background: #c8f0c8; }
.state.lost { background: #f6c6c6; }
.controls { display: flex; flex-wrap: wrap; gap: .4em .8em; align-items: center; margin-left: auto; }
select, button { font: inherit; }
button[aria-pressed="true"] { background: #333; color: #fff; }
main { flex: 1; display: flex; min-height: 0; }
#view { position: relative; flex: 1; min-width: 0; background: #999; }
#paper { position: absolute; left: 0; top: 0; }
#scroller { position: absolute; inset: 0; overflow: auto; }
#spacer { width: 1px; height: 1px; }
#panel { width: 19em; overflow: auto; background: #fff; border-left: 1px solid var(--line); padding: .6em .8em; }
#panel section { margin-bottom: 1em; }
table { border-collapse: collapse; width: 100%; }
td { padding: .15em .3em; border-bottom: 1px solid #eee; }
td.value { text-align: right; font-variant-numeric: tabular-nums; font-weight: 600; font-size: 1.15em; }
td.units { color: var(--muted); }
dl { display: grid; grid-template-columns: auto 1fr; gap: .1em .8em; margin: 0; }
dt { color: var(--muted); }
dd { margin: 0; text-align: right; font-variant-numeric: tabular-nums; }
#printer.alert, #alarms li:first-child { color: var(--alert); }
ol, ul { margin: 0; padding-left: 1.4em; max-height: 12em; overflow: auto; }
@media (max-width: 700px) {
  main { flex-direction: column-reverse; }
  #panel { width: auto; max-height: 40vh; border-left: 0; border-bottom: 1px solid var(--line); }
  #view { min-height: 55vh; }
}
)page";

// Tiles fill from fetched images, whole from row 0, and from pushed strips, which may start
// anywhere. covered() keeps one run of pushed rows, sfrom to send, and draw() shows a tile only up
// to upTo. With upTo 100, a strip for rows 150 to 200 leaves upTo at 100, so draw() fetches the
// tile; an image of 160 rows then meets the run and upTo becomes 200. A paper event clears the
// runs, as rows may have been missed before it. stripChain draws strips in arrival order, however
// long each takes to decode. expectedScroll keeps the script's own scrolling from switching follow
// off.
const char kPageScript[] = R"page('use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const view = $('view'), canvas = $('paper'), scroller = $('scroller'), spacer = $('spacer');
  const ctx = canvas.getContext('2d');
  // Browsers cap an element's size; longer paper is scrolled in proportion.
  const MAX_EXTENT = 8000000;
  const MAX_FETCHES = 4;
  const KEEP_PIXELS = 48 * 1024 * 1024;

  let paper = null;       // {chart, width, dpi, tileRows, rows, firstTile}
  let rows = 0;           // rows of paper the page has heard of
  let tiles = new Map();  // tile number -> {canvas, g, upTo, sfrom, send, loading, used}
  let fetches = 0;
  let follow = true;
  let expectedScroll = null;
  let drawQueued = false;
  let stripChain = Promise.resolve();
  let decoding = 0;
  let orient = localStorage.getItem('orient') || 'down';
  let zoom = localStorage.getItem('zoom') || 'fit';
  $('orient').value = orient;
  $('zoom').value = zoom;

  function tileStart(i) { return i * paper.tileRows; }
  function tileNeed(i) { return Math.max(0, Math.min(paper.tileRows, rows - tileStart(i))); }

  function tile(i) {
    let t = tiles.get(i);
    if (!t) {
      const c = document.createElement('canvas');
      c.width = paper.width;
      c.height = paper.tileRows;
      const g = c.getContext('2d');
      g.fillStyle = '#fff';
      g.fillRect(0, 0, c.width, c.height);
      t = { canvas: c, g, upTo: 0, sfrom: 0, send: 0, loading: false, used: 0 };
      tiles.set(i, t);
    }
    return t;
  }

  // Rows [a, b) of a tile are drawn; the run they join decides how far it is whole.
  function covered(t, a, b, fetched) {
    if (fetched) {
      t.upTo = Math.max(t.upTo, b);
    } else if (a <= t.send && b > t.sfrom) {
      t.sfrom = Math.min(t.sfrom, a);
      t.send = Math.max(t.send, b);
    } else {
      t.sfrom = a;
      t.send = b;
    }
    if (t.sfrom <= t.upTo) t.upTo = Math.max(t.upTo, t.send);
  }

  function decode(bytes) {
    return createImageBitmap(new Blob([bytes], { type: 'image/png' }),
                             { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  }

  function fromBase64(text) {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; ++i) out[i] = s.charCodeAt(i);
    return out;
  }

  function onPaper(p) {
    if (!paper || p.chart !== paper.chart || p.width !== paper.width) {
      tiles = new Map();
      follow = true;
    }
    paper = p.width ? p : null;
    rows = p.rows || 0;
    if (paper) {
      // Rows of the open tile the page has from the tiles only, not from pushed rows.
      for (const t of tiles.values()) t.sfrom = t.send = 0;
    }
    queueDraw();
  }

  function onRows(e) {
    if (!paper || e.chart !== paper.chart) return;
    paper.firstTile = e.firstTile;
    const first = e.first;
    rows = Math.max(rows, e.rows);
    if (e.png) {
      const bytes = fromBase64(e.png);
      ++decoding;
      stripChain = stripChain.then(() => decode(bytes)).then((bmp) => {
        if (!paper || e.chart !== paper.chart) return;
        const T = paper.tileRows;
        for (let i = Math.floor(first / T); i * T < e.rows; ++i) {
          const t = tile(i);
          t.g.drawImage(bmp, 0, first - i * T);
          const a = Math.max(0, first - i * T), b = Math.min(T, e.rows - i * T);
          covered(t, a, b, false);
        }
        bmp.close();
      }).catch(() => {}).finally(() => { --decoding; queueDraw(); });
    }
    queueDraw();
  }

  function fetchTile(i) {
    const t = tile(i);
    t.loading = true;
    ++fetches;
    const chart = paper.chart;
    fetch('/tiles/' + chart + '/' + i + '.png', { cache: tileNeed(i) < paper.tileRows ? 'no-store' : 'default' })
      .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(r.status)))
      .then((buf) => decode(new Uint8Array(buf)))
      .then((bmp) => {
        if (paper && paper.chart === chart) {
          t.g.drawImage(bmp, 0, 0);
          covered(t, 0, bmp.height, true);
        }
        bmp.close();
      })
      .catch(() => {})
      .finally(() => { t.loading = false; --fetches; queueDraw(); });
  }

  function geometry() {
    const dpr = window.devicePixelRatio || 1;
    const cssW = scroller.clientWidth, cssH = scroller.clientHeight;
    const devW = Math.max(1, Math.round(cssW * dpr)), devH = Math.max(1, Math.round(cssH * dpr));
    const down = orient === 'down';
    const along = down ? devH : devW, across = down ? devW : devH;
    const scale = zoom === 'fit' ? across / paper.width : Number(zoom);
    return { dpr, cssW, cssH, devW, devH, down, along, across, scale };
  }

  function layout(g) {
    const alongCss = Math.min(MAX_EXTENT, Math.max(rows * g.scale / g.dpr, 1));
    const acrossCss = Math.min(MAX_EXTENT, paper.width * g.scale / g.dpr);
    spacer.style.width = (g.down ? acrossCss : alongCss) + 'px';
    spacer.style.height = (g.down ? alongCss : acrossCss) + 'px';
  }

  // Where the paper stands in the window, in rows along and pixels across.
  function position(g) {
    const visAlong = g.along / g.scale, visAcross = g.across / g.scale;
    const maxAlong = Math.max(0, rows - visAlong), maxAcross = Math.max(0, paper.width - visAcross);
    const sAlong = g.down ? scroller.scrollTop : scroller.scrollLeft;
    const sAcross = g.down ? scroller.scrollLeft : scroller.scrollTop;
    const mAlong = g.down ? scroller.scrollHeight - scroller.clientHeight : scroller.scrollWidth - scroller.clientWidth;
    const mAcross = g.down ? scroller.scrollWidth - scroller.clientWidth : scroller.scrollHeight - scroller.clientHeight;
    let top = follow ? maxAlong : mAlong > 0 ? sAlong / mAlong * maxAlong : 0;
    let side = mAcross > 0 ? sAcross / mAcross * maxAcross : 0;
    // Whole dots at whole zooms, so that one dot stays one pixel.
    if (g.scale >= 1) { top = Math.round(top); side = Math.round(side); }
    return { top: Math.min(top, maxAlong), side: Math.min(side, maxAcross), visAlong, maxAlong };
  }

  function scrollToEnd(g) {
    if (g.down) scroller.scrollTop = scroller.scrollHeight; else scroller.scrollLeft = scroller.scrollWidth;
    expectedScroll = g.down ? scroller.scrollTop : scroller.scrollLeft;
  }

  function queueDraw() {
    if (drawQueued) return;
    drawQueued = true;
    requestAnimationFrame(draw);
  }

  function draw() {
    drawQueued = false;
    canvas.dataset.rows = rows;
    if (!paper) {
      canvas.width = canvas.height = 1;
      return;
    }
    const g = geometry();
    if (canvas.width !== g.devW || canvas.height !== g.devH) {
      canvas.width = g.devW;
      canvas.height = g.devH;
      canvas.style.width = g.cssW + 'px';
      canvas.style.height = g.cssH + 'px';
    }
    layout(g);
    if (follow) scrollToEnd(g);
    const p = position(g);
    const s = g.scale, T = paper.tileRows;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = '#999';
    ctx.fillRect(0, 0, g.devW, g.devH);
    // Paper coordinates: x across the paper, y along it, one unit a dot row or column.
    if (g.down) ctx.setTransform(s, 0, 0, s, -p.side * s, -p.top * s);
    else ctx.setTransform(0, -s, s, 0, -p.top * s, (paper.width - p.side) * s);
    ctx.imageSmoothingEnabled = s < 1;
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, paper.width, rows);
    const firstTile = Math.max(paper.firstTile || 0, Math.floor(p.top / T));
    const lastTile = Math.min(Math.floor((rows - 1) / T), Math.floor((p.top + p.visAlong) / T));
    let pending = 0;
    const now = performance.now();
    for (let i = firstTile; i <= lastTile; ++i) {
      const t = tile(i);
      t.used = now;
      const need = tileNeed(i);
      if (t.upTo < need) {
        ++pending;
        if (!t.loading && fetches < MAX_FETCHES) fetchTile(i);
      }
      const h = Math.min(t.upTo, need);
      if (h > 0) ctx.drawImage(t.canvas, 0, 0, paper.width, h, 0, tileStart(i), paper.width, h);
    }
    if ((paper.firstTile || 0) * T > p.top) {
      ctx.fillStyle = '#bbb';
      ctx.fillRect(0, p.top, paper.width, Math.min(rows, paper.firstTile * T) - p.top);
    }
    canvas.dataset.top = p.top;
    canvas.dataset.across = p.side;
    canvas.dataset.scale = s;
    canvas.dataset.pending = pending + decoding;
    forget(firstTile, lastTile);
  }

  // Tiles out of sight go once they hold too much; the newest two are kept for the pushed rows.
  function forget(firstShown, lastShown) {
    if (!paper || tiles.size * paper.width * paper.tileRows <= KEEP_PIXELS) return;
    const newest = Math.floor(Math.max(0, rows - 1) / paper.tileRows);
    const old = [...tiles.entries()]
      .filter(([i, t]) => (i < firstShown || i > lastShown) && i < newest - 1 && !t.loading)
      .sort((a, b) => a[1].used - b[1].used);
    for (const [i] of old) {
      if (tiles.size * paper.width * paper.tileRows <= KEEP_PIXELS) break;
      tiles.delete(i);
    }
  }

  scroller.addEventListener('scroll', () => {
    if (!paper) return;
    const g = geometry();
    const at = g.down ? scroller.scrollTop : scroller.scrollLeft;
    const max = g.down ? scroller.scrollHeight - scroller.clientHeight : scroller.scrollWidth - scroller.clientWidth;
    if (expectedScroll === null || Math.abs(at - expectedScroll) > 1) setFollow(at >= max - 2);
    expectedScroll = null;
    queueDraw();
  }, { passive: true });

  function setFollow(on) {
    follow = on;
    $('newest').setAttribute('aria-pressed', on ? 'true' : 'false');
  }

  $('newest').addEventListener('click', () => { setFollow(true); queueDraw(); });
  $('start').addEventListener('click', () => {
    setFollow(false);
    expectedScroll = 0;
    scroller.scrollTop = 0;
    scroller.scrollLeft = 0;
    queueDraw();
  });
  $('orient').addEventListener('change', (e) => { orient = e.target.value; localStorage.setItem('orient', orient); queueDraw(); });
  $('zoom').addEventListener('change', (e) => { zoom = e.target.value; localStorage.setItem('zoom', zoom); queueDraw(); });
  window.addEventListener('resize', queueDraw);

  // --- The panel ---

  function number(v) {
    if (v === undefined || v === null) return '\u2013';
    const a = Math.abs(v);
    if (a !== 0 && (a >= 1e7 || a < 1e-4)) return v.toExponential(4);
    return String(Number(v.toPrecision(6)));
  }

  function text(el, value) { if (el.textContent !== value) el.textContent = value; }

  function duration(seconds) {
    const s = Math.floor(seconds);
    if (s < 60) return seconds.toFixed(1) + ' s';
    const h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60;
    return (h ? h + ' h ' : '') + m + ' min ' + (s % 60) + ' s';
  }

  function onPanel(p) {
    text($('title'), p.title || 'Strip chart');
    document.title = (p.title ? p.title + ' \u2013 ' : '') + 'Strip chart';
    const state = $('state');
    text(state, p.state);
    state.className = 'state ' + p.state;
    const body = $('channels').tBodies[0];
    while (body.rows.length > p.channels.length) body.deleteRow(-1);
    p.channels.forEach((c, i) => {
      const row = body.rows[i] || body.insertRow();
      while (row.cells.length < 3) row.insertCell();
      row.cells[1].className = 'value';
      row.cells[2].className = 'units';
      text(row.cells[0], c.name);
      text(row.cells[1], c.event ? (c.value === undefined ? '\u2013' : c.value > 0 ? 'on' : 'off') : number(c.value));
      text(row.cells[2], c.units);
    });
    const pr = p.printer;
    let what = {
      paperless: 'none: paperless recording',
      ready: 'ready',
      printing: 'printing',
      stalled: 'stalled for ' + Math.floor(pr.stalledSeconds) + ' s',
      'paper out': 'paper out for ' + Math.floor(pr.stalledSeconds) + ' s',
      'off-line': 'off-line for ' + Math.floor(pr.stalledSeconds) + ' s',
      disconnected: 'disconnected',
      failed: 'failed',
      'not ready': 'not ready: error or disconnected',
    }[pr.condition] || pr.condition;
    if (pr.error) what += ': ' + pr.error;
    if (pr.queued > 0) what += ', ' + pr.queued.toLocaleString('en') + ' bytes queued';
    if (pr.destination) what += ' (' + pr.destination + ')';
    text($('printer'), what);
    $('printer').className = ['ready', 'printing', 'paperless'].includes(pr.condition) ? '' : 'alert';
    const s = p.summary;
    const items = [['samples', s.samples.toLocaleString('en')], ['lines skipped', s.skipped.toLocaleString('en')],
                   ['fields left out', s.fieldsLeftOut.toLocaleString('en')], ['chart time', duration(s.chartSeconds)],
                   ['bytes sent', s.bytesSent.toLocaleString('en')]];
    const dl = $('summary');
    if (dl.children.length !== items.length * 2) {
      dl.replaceChildren(...items.flatMap(([k]) => {
        const dt = document.createElement('dt'), dd = document.createElement('dd');
        dt.textContent = k;
        dd.dataset.key = k;
        return [dt, dd];
      }));
    }
    items.forEach(([, v], i) => text(dl.children[i * 2 + 1], v));
    text($('alarmCount'), p.alarms.count ? '(' + p.alarms.count + ')' : '');
    const ol = $('alarms');
    ol.replaceChildren(...p.alarms.recent.map((a) => { const li = document.createElement('li'); li.textContent = a; return li; }));
    ol.start = p.alarms.count;
    $('notes').hidden = p.notes.length === 0;
    $('noteList').replaceChildren(...p.notes.map((n) => { const li = document.createElement('li'); li.textContent = n; return li; }));
  }

  // --- Pushed updates ---

  function connect() {
    const source = new EventSource('/events');
    source.addEventListener('paper', (e) => onPaper(JSON.parse(e.data)));
    source.addEventListener('rows', (e) => onRows(JSON.parse(e.data)));
    source.addEventListener('panel', (e) => onPanel(JSON.parse(e.data)));
    source.addEventListener('error', () => {
      const state = $('state');
      if (source.readyState !== EventSource.OPEN) { text(state, 'reconnecting'); state.className = 'state lost'; }
    });
  }
  connect();
})();
)page";

}  // namespace live
