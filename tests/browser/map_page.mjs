// Opens /map/ of a running service (backed by the private MariaDB of scripts/test, [Map]
// enabled, tiles pointed at a closed loopback port so that none load) in headless Debian
// chromium driven by playwright-core. The page loads without script errors or refused
// content; it defaults to the 24 hours before the newest report and shows that window's
// count; the markers sit at the seeded positions (read back from the Leaflet map), the
// newest one emphasised, with a popup; a report without a position is counted, said to be
// left out, and not drawn; changing the window reloads the track; every
// download link returns a file that parses; an access_token in the page's URL goes on to
// the API and download requests; a window of 100,000 reports is paged in and thinned; two
// devices are drawn as two tracks in two colours (read back from the canvas), each with its
// newest report emphasised, "follow" adds a device's new report, and the picker shows one
// device, whose download links name it.
// Screenshots go to $ORVANE_ARTIFACT_DIR (default build/artifacts).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { DOMParser } from '@xmldom/xmldom';
import { artifacts, runInBrowser, skipWithoutChromium } from './browser.mjs';
import { near, waitMapReady as waitReady } from './map_support.mjs';
import { SKIP, exitNotStarted, startService } from './service.mjs';

const BIG = 100000;

skipWithoutChromium();
if (!process.env.ORVANE_TEST_MYSQL_PORT) {
  console.log('SKIP: no ORVANE_TEST_MYSQL_* database given (run scripts/test)');
  process.exit(SKIP);
}

// Reports of the default window (the newest last), one older report outside it.
const seeded = [
  { locationTime: '2024-06-30 13:00:00', latitude: 31.2000, longitude: 121.4500, address: '起点', accuracy: 8, speed: 0.5 },
  { locationTime: '2024-07-01 09:00:00', latitude: 31.2100, longitude: 121.4600, address: '第二站' },
  { locationTime: '2024-07-01 10:00:00', latitude: 31.2200, longitude: 121.4700, address: '<b>第三站</b>' },
  { locationTime: '2024-07-01 11:00:00', latitude: 31.2300, longitude: 121.4800, address: '第四站' },
  { locationTime: '2024-07-01 11:15:00', address: '没有位置' },
  { locationTime: '2024-07-01 12:00:00', latitude: 31.2400, longitude: 121.4900, address: '第五站' },
  { locationTime: '2024-07-01 12:05:00', latitude: 31.2500, longitude: 121.5000, address: '终点 & 最新', accuracy: 3, speed: 4.2 },
];
const placed = seeded.filter((r) => r.latitude !== undefined);
const older = { locationTime: '2024-06-29 08:00:00', latitude: 30.0, longitude: 120.0, address: '窗口外' };

const svc = await startService({
  withDatabase: true,
  extraToml: "[Map]\nEnable = true\nTileUrl = 'http://127.0.0.1:9/{z}/{x}/{y}.png'\nTileAttribution = 'test tiles'\n",
});
if (!svc.ok) exitNotStarted(svc);

await runInBrowser(svc, run, { width: 1280, height: 900 });

async function post(record) {
  const res = await fetch(`${svc.base}/record/location/post`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(record),
  });
  const answer = await res.json();
  assert.equal(answer.code, 200, JSON.stringify(answer));
  return answer.data;
}

// Seeds n reports from 2024-08-01 on, one a second, on the server.
function seedBig(n) {
  const e = process.env;
  execFileSync('mariadb', [`-h${e.ORVANE_TEST_MYSQL_HOST || '127.0.0.1'}`, `-P${e.ORVANE_TEST_MYSQL_PORT}`,
    `-u${e.ORVANE_TEST_MYSQL_USER}`, `-p${e.ORVANE_TEST_MYSQL_PASSWORD}`, svc.dbName, '-e',
    'INSERT INTO location_record (id, location_time, latitude, longitude, accuracy, address) ' +
    "SELECT CONCAT('8', LPAD(seq, 17, '0')), '2024-08-01 00:00:00' + INTERVAL seq SECOND, " +
    '30 + (seq MOD 1000) / 500, 120 + seq / 50000, 5, CONCAT(\'第\', seq, \'号\') ' +
    `FROM seq_1_to_${n}`]);
}

async function setWindow(page, start, end) {
  await page.fill('#start', start);
  await page.fill('#end', end);
  await page.click('#load');
  await page.waitForFunction(() => document.body.dataset.state === 'loading' || document.body.dataset.state === 'ready');
  await waitReady(page);
}

async function run(context) {
  await post(older);
  const stored = [];
  for (const r of seeded) stored.push(await post(r));

  const page = context.pages()[0] ?? await context.newPage();

  // Only loopback may be reached; the tiles' loopback port is closed, so none load.
  const foreign = [];
  const apiCalls = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname !== '127.0.0.1') {
      foreign.push(url.href);
      return route.abort();
    }
    if (url.pathname.startsWith('/record/')) apiCalls.push(url);
    return route.continue();
  });
  const pageErrors = [];
  const consoleErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('console', (m) => {
    // Tiles that cannot load are expected here; anything else (a refused script or style
    // among them) is not.
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) consoleErrors.push(m.text());
  });

  await page.goto(`${svc.base}/map/?access_token=t0k`);
  assert.equal(new URL(page.url()).pathname, '/map/index.html');
  await waitReady(page);

  // The default window: the 24 hours before the newest report.
  // (The picker drops zero seconds from its value.)
  assert.equal((await page.inputValue('#end')).replace(/^(.{16})$/, '$1:00'), '2024-07-01T12:05:00');
  assert.equal((await page.inputValue('#start')).replace(/^(.{16})$/, '$1:00'), '2024-06-30T12:05:00');
  assert.equal(await page.textContent('#count'), String(seeded.length));
  assert.match(await page.textContent('#unplaced'), /1 条无位置/);

  const state = await page.evaluate(() => ({
    markers: window.trackMap.markers(), newest: window.trackMap.newest(), line: window.trackMap.line(),
  }));
  assert.equal(state.line, placed.length);
  // The ordinary markers and the newest one's own marker together.
  const got = [...state.markers, state.newest].map((m) => [m.lat, m.lng]).sort((a, b) => a[0] - b[0]);
  const want = placed.map((r) => [r.latitude, r.longitude]).sort((a, b) => a[0] - b[0]);
  assert.equal(got.length, want.length, `markers: ${JSON.stringify(got)}`);
  got.forEach((p, i) => assert.ok(near(p[0], want[i][0]) && near(p[1], want[i][1]), `marker ${p} vs ${want[i]}`));
  const last = seeded[seeded.length - 1];
  assert.ok(near(state.newest.lat, last.latitude) && near(state.newest.lng, last.longitude), JSON.stringify(state.newest));
  assert.equal(state.newest.id, stored[stored.length - 1].id);
  assert.ok(state.newest.radius > Math.max(...state.markers.map((m) => m.radius)), 'the newest is not emphasised');

  // A click on the newest report opens its popup.
  const at = await page.evaluate(([lat, lng]) => {
    const p = window.trackMap.map.latLngToContainerPoint([lat, lng]);
    const box = document.getElementById('map').getBoundingClientRect();
    return { x: box.left + p.x, y: box.top + p.y };
  }, [last.latitude, last.longitude]);
  await page.mouse.click(at.x, at.y);
  const popup = await page.waitForSelector('.leaflet-popup-content', { timeout: 5000 });
  const popupText = await popup.textContent();
  for (const part of ['2024-07-01 12:05:00', '终点 & 最新', '3 m', '4.2 m/s']) {
    assert.ok(popupText.includes(part), `popup "${popupText}" lacks ${part}`);
  }

  fs.mkdirSync(artifacts, { recursive: true });
  const shot = path.join(artifacts, 'map-page.png');
  await page.screenshot({ path: shot });

  // The API requests and the download links carry the page's access_token.
  assert.ok(apiCalls.length >= 2);
  for (const u of apiCalls) assert.equal(u.searchParams.get('access_token'), 't0k', u.href);

  // Changing the window reloads the track.
  await setWindow(page, '2024-07-01T09:30:00', '2024-07-01T11:30:00');
  assert.equal(await page.textContent('#count'), '3');
  const narrowed = await page.evaluate(() => ({ markers: window.trackMap.markers(), newest: window.trackMap.newest() }));
  assert.deepEqual(narrowed.markers.map((m) => m.lat), [31.22]);
  assert.ok(near(narrowed.newest.lat, 31.23));
  await page.screenshot({ path: path.join(artifacts, 'map-page-window.png') });

  // Each download link returns a file that parses and holds the window's two points (and
  // the report without a position where the format has room for it).
  const links = await page.$$eval('#downloads a', (as) => as.map((a) => [a.dataset.format, a.href]));
  assert.deepEqual(links.map(([f]) => f), ['geojson', 'gpx', 'kml', 'csv']);
  for (const [format, href] of links) {
    const url = new URL(href);
    assert.equal(url.searchParams.get('access_token'), 't0k');
    assert.equal(url.searchParams.get('startTime'), '2024-07-01 09:30:00');
    const res = await page.request.get(href);
    assert.equal(res.status(), 200, href);
    assert.match(res.headers()['content-disposition'], /^attachment; filename="location_20240701-093000_20240701-113000\./);
    const text = (await res.body()).toString('utf8');
    if (format === 'geojson') {
      assert.deepEqual(JSON.parse(text).features.map((f) => f.geometry?.type ?? null), ['Point', 'Point', null]);
    } else if (format === 'csv') {
      assert.equal(text.trim().split('\r\n').length, 4);
    } else {
      const doc = new DOMParser({ onError: (level, msg) => { throw new Error(`${format}: ${msg}`); } })
        .parseFromString(text, 'text/xml');
      const points = format === 'gpx' ? doc.getElementsByTagName('trkpt') : doc.getElementsByTagName('Point');
      assert.equal(points.length, 2, format);
    }
  }

  // 100,000 reports: paged in 10 requests, drawn on canvas, markers thinned.
  seedBig(BIG);
  const callsBefore = apiCalls.length;
  const started = Date.now();
  await setWindow(page, '2024-08-01T00:00:00', '2024-08-03T00:00:00');
  const loadMs = Date.now() - started;
  assert.equal(await page.textContent('#count'), String(BIG));
  assert.ok(apiCalls.length - callsBefore >= BIG / 10000, `pages fetched: ${apiCalls.length - callsBefore}`);
  assert.equal(await page.textContent('#unplaced'), '');
  const big = await page.evaluate(() => ({ markers: window.trackMap.markers().length, line: window.trackMap.line() }));
  assert.equal(big.line, BIG);
  assert.ok(big.markers > 0 && big.markers < BIG / 4, `markers drawn: ${big.markers}`);
  const zoomMs = await page.evaluate(async () => {
    const map = window.trackMap.map;
    const t0 = performance.now();
    for (const dz of [2, 2, -3, -1]) {
      await new Promise((resolve) => { map.once('moveend', resolve); map.setZoom(map.getZoom() + dz, { animate: false }); });
    }
    return performance.now() - t0;
  });
  await page.screenshot({ path: path.join(artifacts, 'map-page-100k.png') });

  await checkDevices(page);

  assert.deepEqual(foreign, [], 'the page asked another host');
  assert.deepEqual(pageErrors, [], 'the page raised script errors');
  assert.deepEqual(consoleErrors, [], 'the console shows errors');
  console.log(`map page: ${placed.length} seeded reports shown and one without a position left out, newest emphasised, window change reloads, ` +
    `4 downloads parse; 100,000 reports loaded in ${loadMs} ms (${big.markers} markers after thinning), ` +
    `4 zoom steps in ${Math.round(zoomMs)} ms; two devices in two colours, follow and picker work; screenshots in ${artifacts}`);
  return 0;
}

// The colour drawn on the map's canvas halfway between two reports, as [r, g, b].
function lineColorBetween(page, a, b) {
  return page.evaluate(([a, b]) => {
    const map = window.trackMap.map;
    const p = map.latLngToContainerPoint([(a[0] + b[0]) / 2, (a[1] + b[1]) / 2]);
    const box = document.getElementById('map').getBoundingClientRect();
    const canvas = document.querySelector('.leaflet-overlay-pane canvas');
    const c = canvas.getBoundingClientRect();
    const x = Math.round((box.left + p.x - c.left) * canvas.width / c.width);
    const y = Math.round((box.top + p.y - c.top) * canvas.height / c.height);
    return Array.from(canvas.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3));
  }, [a, b]);
}

function rgbOf(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

function assertColor(got, hex, what) {
  const want = rgbOf(hex);
  assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 24), `${what}: drawn ${got}, track colour ${hex} (${want})`);
}

// Two devices' tracks, follow, and the picker.
async function checkDevices(page) {
  const tracks = {
    'phone-a': [[31.30, 121.40], [31.32, 121.44], [31.34, 121.48]],
    'phone-b': [[31.10, 121.40], [31.12, 121.44], [31.14, 121.48]],
  };
  const ids = {};
  for (const [i, minute] of ['00', '10', '20'].entries()) {
    for (const [device, track] of Object.entries(tracks)) {
      const at = device === 'phone-a' ? minute : String(+minute + 5).padStart(2, '0');
      const stored = await post({
        locationTime: `2024-09-01 10:${at}:00`, latitude: track[i][0], longitude: track[i][1], deviceId: device,
      });
      ids[device] = stored.id;
    }
  }
  await page.goto(`${svc.base}/map/?access_token=t0k`);
  await waitReady(page);
  assert.deepEqual(await page.$$eval('#device option', (os) => os.map((o) => o.value)), ['', 'phone-a', 'phone-b']);
  assert.equal(await page.textContent('#count'), '6');
  const shown = await page.evaluate(() => ({ tracks: window.trackMap.tracks(), markers: window.trackMap.markers() }));
  assert.deepEqual(shown.tracks.map((t) => [t.deviceId, t.points]), [['phone-a', 3], ['phone-b', 3]]);
  const [a, b] = shown.tracks;
  assert.notEqual(a.color, b.color);
  for (const t of shown.tracks) {
    assert.equal(t.newest.id, ids[t.deviceId], `${t.deviceId}: newest`);
    assert.ok(near(t.newest.lat, tracks[t.deviceId][2][0]), `${t.deviceId}: newest at ${t.newest.lat}`);
    assert.ok(t.newest.radius > Math.max(...shown.markers.map((m) => m.radius)), `${t.deviceId}: newest not emphasised`);
    assert.equal(t.newest.color, t.color);
    const own = shown.markers.filter((m) => m.color === t.color).map((m) => m.lat).sort();
    assert.deepEqual(own, tracks[t.deviceId].slice(0, 2).map((p) => p[0]), `${t.deviceId}: markers in its colour`);
    // What the canvas shows between its first two reports is the track's colour.
    assertColor(await lineColorBetween(page, tracks[t.deviceId][0], tracks[t.deviceId][1]), t.color, t.deviceId);
  }
  const legend = await page.$$eval('#legend .device', (ds) => ds.map((d) => d.textContent));
  assert.deepEqual(legend, ['phone-a', 'phone-b']);
  await page.screenshot({ path: path.join(artifacts, 'map-page-devices.png') });

  // Follow: a new report of phone-b appears as its newest, phone-a stays.
  await page.check('#follow');
  const moved = await post({ locationTime: '2024-09-01 10:40:00', latitude: 31.16, longitude: 121.52, deviceId: 'phone-b' });
  await page.waitForFunction((id) => window.trackMap.tracks().some((t) => t.newest.id === id), moved.id, { timeout: 15000 });
  const followed = await page.evaluate(() => window.trackMap.tracks());
  assert.deepEqual(followed.map((t) => [t.deviceId, t.points, t.newest.id]),
    [['phone-a', 3, ids['phone-a']], ['phone-b', 4, moved.id]]);
  assert.equal(await page.textContent('#count'), '7');
  await page.uncheck('#follow');

  // One device picked: its track alone, its newest report's window, links that name it.
  await page.selectOption('#device', 'phone-a');
  await page.waitForFunction(() => document.body.dataset.state === 'loading' ||
    window.trackMap.tracks().length === 1, null, { timeout: 10000 });
  await waitReady(page);
  const one = await page.evaluate(() => window.trackMap.tracks());
  assert.deepEqual(one.map((t) => [t.deviceId, t.points, t.newest.id]), [['phone-a', 3, ids['phone-a']]]);
  assert.equal((await page.inputValue('#end')).replace(/^(.{16})$/, '$1:00'), '2024-09-01T10:20:00');
  const href = await page.getAttribute('#download-geojson', 'href');
  const url = new URL(href, page.url());
  assert.equal(url.searchParams.get('deviceId'), 'phone-a');
  const res = await page.request.get(url.href);
  assert.equal(res.status(), 200);
  const features = JSON.parse((await res.body()).toString('utf8')).features;
  assert.deepEqual(features.map((f) => f.properties.deviceId), ['phone-a', 'phone-a', 'phone-a']);
}
