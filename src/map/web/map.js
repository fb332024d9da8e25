// The map page: the location log of a time window as a track line and report markers on
// Leaflet (canvas rendering), the newest report emphasised, the window's count and download
// links for the export formats. Reports without a position (latitude and longitude both
// absent) are counted but not drawn. Reports are read page by page through the JSON API
// (limit/afterId); markers are thinned to one per few pixels of the current view, so a
// window of 100,000 reports stays responsive. The API lies beside the page ("../"), so a
// forwarding proxy's prefix carries over; an access_token in the page's own query goes on
// to every request.
(function () {
  'use strict';

  const PAGE_SIZE = 10000;
  const CELL_PX = 10; // one marker per cell of this many pixels
  const FORMATS = ['geojson', 'gpx', 'kml', 'csv'];
  const API = '../record/location/';
  const DAY_MS = 24 * 3600 * 1000;

  const token = new URLSearchParams(window.location.search).get('access_token');
  // Stored GCJ-02 points are shown in WGS-84, as the tiles and the exports are.
  const gcj02 = document.body.dataset.coordinates === 'gcj02';
  const $ = (id) => document.getElementById(id);

  function withToken(params) {
    if (token) params.set('access_token', token);
    return params;
  }

  // Wall-clock texts of the service ("2023-01-05 09:03:07") and the picker's form
  // ("2023-01-05T09:03:07") are both read as UTC here: only their differences matter.
  function parseWall(text) {
    const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/.exec(text || '');
    if (!m) return NaN;
    return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0));
  }
  function formatWall(ms, sep) {
    return new Date(ms).toISOString().slice(0, 19).replace('T', sep);
  }

  // Whether the report has a position: the service leaves zero coordinates out, and a
  // report without either has none.
  function placed(r) {
    return r.latitude !== undefined || r.longitude !== undefined;
  }

  // Sets r.lat and r.lng, the report's position on the map.
  function place(r) {
    let lat = r.latitude || 0;
    let lng = r.longitude || 0;
    if (gcj02) [lng, lat] = gcoord.transform([lng, lat], gcoord.GCJ02, gcoord.WGS84);
    r.lat = lat;
    r.lng = lng;
    return r;
  }

  async function query(body) {
    const q = withToken(new URLSearchParams()).toString();
    const res = await fetch(API + 'get' + (q ? '?' + q : ''), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    const answer = await res.json();
    if (answer.code !== 200) throw new Error(answer.msg || ('code ' + answer.code));
    return answer.data || [];
  }

  // --- the map ---
  const body = document.body;
  const renderer = L.canvas({ padding: 0.5 });
  const map = L.map('map', { preferCanvas: true, renderer: renderer, zoomControl: true });
  map.setView([31.23, 121.47], 4);
  L.tileLayer(body.dataset.tileUrl, {
    attribution: body.dataset.tileAttribution,
    maxZoom: 19,
  }).addTo(map);

  const line = L.polyline([], { renderer: renderer, color: '#2b7ad0', weight: 3, opacity: 0.8 }).addTo(map);
  const markers = L.layerGroup().addTo(map);
  let newest = null;
  let points = []; // every report of the window that has a position, in track order
  let unplaced = 0; // the window's reports without one

  function popupFor(r) {
    const box = document.createElement('div');
    box.className = 'report';
    const rows = [
      ['时间', r.locationTime],
      ['地址', r.address || '-'],
      ['精度', r.accuracy !== undefined ? r.accuracy + ' m' : '-'],
      ['速度', r.speed !== undefined ? r.speed + ' m/s' : '-'],
    ];
    for (const [k, v] of rows) {
      const p = document.createElement('div');
      const b = document.createElement('b');
      b.textContent = k + ': ';
      p.appendChild(b);
      p.appendChild(document.createTextNode(String(v)));
      box.appendChild(p);
    }
    return box;
  }

  function markerFor(r) {
    const m = L.circleMarker([r.lat, r.lng], {
      renderer: renderer, radius: 4, color: '#1f5fa8', weight: 1, fillColor: '#4a90e2', fillOpacity: 0.9,
    });
    m.report = r;
    m.bindPopup(() => popupFor(r));
    return m;
  }

  // The markers of the current view: the first report of each CELL_PX cell (the newest
  // report has its own marker).
  function drawMarkers() {
    markers.clearLayers();
    if (points.length === 0) return;
    const bounds = map.getBounds().pad(0.2);
    const seen = new Set();
    const zoom = map.getZoom();
    const last = points[points.length - 1]; // drawn on its own, above the others
    for (const r of points) {
      if (r === last) continue;
      const ll = L.latLng(r.lat, r.lng);
      if (!bounds.contains(ll)) continue;
      const p = map.project(ll, zoom);
      const key = Math.floor(p.x / CELL_PX) + ':' + Math.floor(p.y / CELL_PX);
      if (seen.has(key)) continue;
      seen.add(key);
      markers.addLayer(markerFor(r));
    }
    if (newest) newest.bringToFront();
  }
  map.on('moveend', drawMarkers);

  function drawTrack() {
    line.setLatLngs(points.map((r) => [r.lat, r.lng]));
    if (newest) {
      map.removeLayer(newest);
      newest = null;
    }
    if (points.length > 0) {
      const last = points[points.length - 1];
      newest = L.circleMarker([last.lat, last.lng], {
        renderer: renderer, radius: 9, color: '#b00020', weight: 3, fillColor: '#ff1744', fillOpacity: 1,
      }).addTo(map);
      newest.report = last;
      newest.bindPopup(() => popupFor(last));
      map.fitBounds(line.getBounds().pad(0.1), { maxZoom: 17, animate: false });
    }
    drawMarkers();
  }

  // --- the window, the count, the downloads ---
  let generation = 0;

  function setDownloads(start, end) {
    for (const f of FORMATS) {
      const params = withToken(new URLSearchParams({ format: f, startTime: start, endTime: end }));
      $('download-' + f).href = API + 'export?' + params.toString();
    }
  }

  function setStatus(text) {
    $('status').textContent = text;
  }

  async function load() {
    const start = formatWall(parseWall($('start').value), ' ');
    const end = formatWall(parseWall($('end').value), ' ');
    const mine = ++generation;
    body.dataset.state = 'loading';
    setDownloads(start, end);
    setStatus('加载中…');
    const loaded = [];
    let missing = 0;
    try {
      let afterId = null;
      for (;;) {
        const req = { startTime: start, endTime: end, limit: PAGE_SIZE, order: 'asc' };
        if (afterId) req.afterId = afterId;
        const page = await query(req);
        if (mine !== generation) return; // a newer window replaced this one
        for (const r of page) {
          if (placed(r)) loaded.push(place(r));
          else missing++;
        }
        $('count').textContent = String(loaded.length + missing);
        if (page.length < PAGE_SIZE) break;
        afterId = page[page.length - 1].id;
      }
    } catch (err) {
      if (mine !== generation) return;
      setStatus('加载失败: ' + err.message);
      body.dataset.state = 'error';
      return;
    }
    points = loaded;
    unplaced = missing;
    $('count').textContent = String(points.length + unplaced);
    $('count').dataset.count = String(points.length + unplaced);
    $('unplaced').textContent = unplaced > 0 ? '(' + unplaced + ' 条无位置, 未画出)' : '';
    drawTrack();
    setStatus('');
    body.dataset.state = 'ready';
  }

  $('window').addEventListener('submit', (e) => {
    e.preventDefault();
    load();
  });

  // The default window: the 24 hours before the newest report (before now when none).
  async function start() {
    let endMs = parseWall(formatWall(Date.now() + 8 * 3600 * 1000, ' '));
    try {
      const latest = await query({ limit: 1, order: 'desc' });
      if (latest.length > 0 && !isNaN(parseWall(latest[0].locationTime))) {
        endMs = parseWall(latest[0].locationTime);
      }
    } catch (err) {
      setStatus('加载失败: ' + err.message);
    }
    $('end').value = formatWall(endMs, 'T');
    $('start').value = formatWall(endMs - DAY_MS, 'T');
    await load();
  }

  // For tests and the curious: the map and what it shows.
  window.trackMap = {
    map: map,
    markers: () => markers.getLayers().map((m) => ({ lat: m.getLatLng().lat, lng: m.getLatLng().lng, radius: m.options.radius })),
    newest: () => newest && { lat: newest.getLatLng().lat, lng: newest.getLatLng().lng, radius: newest.options.radius, color: newest.options.fillColor, id: newest.report.id },
    count: () => points.length,
    unplaced: () => unplaced,
    line: () => line.getLatLngs().length,
  };

  start();
})();
