// The map page: the location log of a time window as track lines and report markers on
// Leaflet (canvas rendering), the window's count and download links for the export formats.
// Each device's reports form a track in a colour of its own, with its newest report
// emphasised; reports without a device form one track in the page's own blue. A picker
// shows all devices or one, and a "follow" switch adds every device's newest report every
// few seconds. Reports without a position (latitude and longitude both absent) are counted
// but not drawn. Reports are read page by page through the JSON API (limit/afterId);
// markers are thinned to one per few pixels of the current view, so a window of 100,000
// reports stays responsive. The API lies beside the page ("../"), so a forwarding proxy's
// prefix carries over; an access_token in the page's own query goes on to every request.
(function () {
  'use strict';

  const PAGE_SIZE = 10000;
  const CELL_PX = 10; // one marker per cell of this many pixels
  const FOLLOW_MS = 3000;
  const FORMATS = ['geojson', 'gpx', 'kml', 'csv'];
  const API = '../record/location/';
  const DAY_MS = 24 * 3600 * 1000;
  const NO_DEVICE_COLOR = '#2b7ad0';
  // Distinct from each other and from the blue of reports without a device.
  const PALETTE = ['#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2', '#17becf',
    '#bcbd22', '#1b9e77', '#d95f02', '#7570b3', '#666666'];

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

  // Whether report a comes after report b in track order (locationTime, then id).
  function after(a, b) {
    if (a.locationTime !== b.locationTime) return (a.locationTime || '') > (b.locationTime || '');
    return BigInt(a.id) > BigInt(b.id);
  }

  async function call(operation, body) {
    const q = withToken(new URLSearchParams()).toString();
    const res = await fetch(API + operation + (q ? '?' + q : ''), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    const answer = await res.json();
    if (answer.code !== 200) throw new Error(answer.msg || ('code ' + answer.code));
    return answer.data || [];
  }

  // The newest report of every device, or of the one device.
  function latest(deviceId) {
    return call('latest', deviceId ? { deviceId: deviceId } : {});
  }

  // --- devices and their colours ---
  const colors = new Map(); // deviceId -> colour, given in the order devices are first seen
  function colorOf(deviceId) {
    if (!deviceId) return NO_DEVICE_COLOR;
    if (!colors.has(deviceId)) {
      const i = colors.size;
      colors.set(deviceId, i < PALETTE.length ? PALETTE[i] : 'hsl(' + Math.round((i * 137.508) % 360) + ', 70%, 40%)');
    }
    return colors.get(deviceId);
  }

  // The picked device, or '' for all.
  function picked() {
    return $('device').value;
  }

  // Adds the devices of a latest answer (ordered by deviceId) to the picker.
  function noteDevices(reports) {
    const select = $('device');
    const known = new Set(Array.from(select.options, (o) => o.value));
    for (const r of reports) {
      if (!r.deviceId || known.has(r.deviceId)) continue;
      colorOf(r.deviceId);
      const option = document.createElement('option');
      option.value = r.deviceId;
      option.textContent = r.deviceId;
      select.appendChild(option);
      known.add(r.deviceId);
    }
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

  const trackLayer = L.layerGroup().addTo(map); // the lines and the newest reports
  const markers = L.layerGroup().addTo(map);
  // deviceId ('' for none) -> { deviceId, color, points (in track order), line, newest }
  let tracks = new Map();
  let points = []; // every report of the window that has a position, in track order
  let unplaced = 0; // the window's reports without one
  let newest = null; // the newest report's marker

  function popupFor(r) {
    const box = document.createElement('div');
    box.className = 'report';
    const rows = [
      ['时间', r.locationTime],
      ['设备', r.deviceId || '-'],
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

  function markerFor(r, color) {
    const m = L.circleMarker([r.lat, r.lng], {
      renderer: renderer, radius: 4, color: color, weight: 1, fillColor: color, fillOpacity: 0.9,
    });
    m.report = r;
    m.bindPopup(() => popupFor(r));
    return m;
  }

  function newestMarkerFor(r, color) {
    const m = L.circleMarker([r.lat, r.lng], {
      renderer: renderer, radius: 9, color: '#202020', weight: 3, fillColor: color, fillOpacity: 1,
    });
    m.report = r;
    m.bindPopup(() => popupFor(r));
    return m;
  }

  // The markers of the current view: the first report of each track in each CELL_PX cell
  // (each track's newest report has its own marker).
  function drawMarkers() {
    markers.clearLayers();
    if (points.length === 0) return;
    const bounds = map.getBounds().pad(0.2);
    const zoom = map.getZoom();
    for (const t of tracks.values()) {
      const seen = new Set();
      const last = t.points[t.points.length - 1];
      for (const r of t.points) {
        if (r === last) continue;
        const ll = L.latLng(r.lat, r.lng);
        if (!bounds.contains(ll)) continue;
        const p = map.project(ll, zoom);
        const key = Math.floor(p.x / CELL_PX) + ':' + Math.floor(p.y / CELL_PX);
        if (seen.has(key)) continue;
        seen.add(key);
        markers.addLayer(markerFor(r, t.color));
      }
    }
    for (const t of tracks.values()) t.newest.bringToFront();
  }
  map.on('moveend', drawMarkers);

  // Draws the lines and the newest reports of tracks; fit moves the view onto them.
  function drawTracks(fit) {
    trackLayer.clearLayers();
    newest = null;
    let overall = null;
    for (const t of tracks.values()) {
      t.line = L.polyline(t.points.map((r) => [r.lat, r.lng]), {
        renderer: renderer, color: t.color, weight: 3, opacity: 0.8,
      }).addTo(trackLayer);
      const last = t.points[t.points.length - 1];
      t.newest = newestMarkerFor(last, t.color).addTo(trackLayer);
      if (!overall || after(last, overall.report)) overall = t.newest;
    }
    newest = overall;
    if (fit && points.length > 0) {
      const bounds = L.latLngBounds(points.map((r) => [r.lat, r.lng]));
      map.fitBounds(bounds.pad(0.1), { maxZoom: 17, animate: false });
    }
    drawMarkers();
    drawLegend();
  }

  function drawLegend() {
    const legend = $('legend');
    legend.textContent = '';
    for (const t of tracks.values()) {
      if (tracks.size === 1 && !t.deviceId) continue; // the single anonymous track needs none
      const item = document.createElement('span');
      item.className = 'device';
      const swatch = document.createElement('i');
      swatch.style.background = t.color;
      item.appendChild(swatch);
      item.appendChild(document.createTextNode(t.deviceId || '无设备'));
      legend.appendChild(item);
    }
  }

  // Puts r at the end of its device's track in tracks.
  function addToTrack(into, r) {
    const key = r.deviceId || '';
    let t = into.get(key);
    if (!t) {
      t = { deviceId: key, color: colorOf(key), points: [], line: null, newest: null };
      into.set(key, t);
    }
    t.points.push(r);
  }

  // --- the window, the count, the downloads ---
  let generation = 0;

  function setDownloads(start, end) {
    for (const f of FORMATS) {
      const params = new URLSearchParams({ format: f, startTime: start, endTime: end });
      if (picked()) params.set('deviceId', picked());
      $('download-' + f).href = API + 'export?' + withToken(params).toString();
    }
  }

  function setStatus(text) {
    $('status').textContent = text;
  }

  function showCount() {
    $('count').textContent = String(points.length + unplaced);
    $('count').dataset.count = String(points.length + unplaced);
    $('unplaced').textContent = unplaced > 0 ? '(' + unplaced + ' 条无位置, 未画出)' : '';
  }

  async function load() {
    const start = formatWall(parseWall($('start').value), ' ');
    const end = formatWall(parseWall($('end').value), ' ');
    const device = picked();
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
        if (device) req.deviceId = device;
        if (afterId) req.afterId = afterId;
        const page = await call('get', req);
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
    tracks = new Map();
    for (const r of points) addToTrack(tracks, r);
    showCount();
    drawTracks(true);
    setStatus('');
    body.dataset.state = 'ready';
  }

  $('window').addEventListener('submit', (e) => {
    e.preventDefault();
    load();
  });

  // --- follow: the newest report of every shown device, every few seconds ---
  let followTimer = null;
  let followed = 0;

  async function followOnce() {
    const mine = generation;
    let newestOf;
    try {
      newestOf = await latest(picked());
    } catch (err) {
      setStatus('跟随失败: ' + err.message);
      return;
    }
    if (mine !== generation || followTimer === null || body.dataset.state !== 'ready') return;
    noteDevices(newestOf);
    let added = 0;
    for (const r of newestOf) {
      if (!placed(r)) continue;
      const t = tracks.get(r.deviceId || '');
      if (t && !after(r, t.points[t.points.length - 1])) continue;
      place(r);
      addToTrack(tracks, r);
      points.push(r);
      added++;
    }
    if (added > 0) {
      showCount();
      drawTracks(false);
      if (picked() && newest && !map.getBounds().contains(newest.getLatLng())) map.panTo(newest.getLatLng());
    }
    setStatus('');
    body.dataset.followed = String(++followed);
  }

  $('follow').addEventListener('change', () => {
    if (followTimer !== null) clearInterval(followTimer);
    followTimer = null;
    if (!$('follow').checked) return;
    followTimer = setInterval(followOnce, FOLLOW_MS);
    followOnce();
  });

  // The default window: the 24 hours before the newest report of the picked device (of any
  // when all are shown; before now when there is none).
  async function start() {
    let endMs = parseWall(formatWall(Date.now() + 8 * 3600 * 1000, ' '));
    try {
      const req = { limit: 1, order: 'desc' };
      if (picked()) req.deviceId = picked();
      const newestReport = await call('get', req);
      if (newestReport.length > 0 && !isNaN(parseWall(newestReport[0].locationTime))) {
        endMs = parseWall(newestReport[0].locationTime);
      }
    } catch (err) {
      setStatus('加载失败: ' + err.message);
    }
    $('end').value = formatWall(endMs, 'T');
    $('start').value = formatWall(endMs - DAY_MS, 'T');
    await load();
  }

  $('device').addEventListener('change', start);

  // For tests and the curious: the map and what it shows.
  const info = (m) => m && {
    lat: m.getLatLng().lat, lng: m.getLatLng().lng, radius: m.options.radius, color: m.options.fillColor, id: m.report.id,
  };
  window.trackMap = {
    map: map,
    markers: () => markers.getLayers().map((m) => ({ lat: m.getLatLng().lat, lng: m.getLatLng().lng, radius: m.options.radius, color: m.options.fillColor })),
    newest: () => info(newest),
    tracks: () => Array.from(tracks.values(), (t) => ({
      deviceId: t.deviceId, color: t.color, points: t.line.getLatLngs().length, newest: info(t.newest),
    })),
    count: () => points.length,
    unplaced: () => unplaced,
    line: () => Array.from(tracks.values()).reduce((n, t) => n + t.line.getLatLngs().length, 0),
  };

  // The picker lists the devices that have reports; a service without devices leaves it at
  // "all".
  latest('').then(noteDevices, () => {}).finally(start);
})();
