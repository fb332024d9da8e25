// The export read back by real consumers: reports seeded through the API (Chinese and
// hostile addresses among them, and one report without a position) are exported as GPX,
// KML, GeoJSON and CSV, and
//  - gpsbabel (Debian) reads each file back into the same points, in the same order, the
//    report without a position in none of them;
//  - @placemarkio/check-geojson accepts the GeoJSON, whose feature for that report has a
//    null geometry;
//  - @tmcw/togeojson reads the GPX (one track) and the KML (the points and the line);
//  - Python's csv module reads the CSV: one row per report, that report's two coordinate
//    cells empty (gpsbabel refuses such a row, so it reads a window without it).
// A second service whose store holds GCJ-02 exports a table of points; each must lie
// within 0.5 m of what gcoord's GCJ-02 -> WGS-84 transform makes of it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DOMParser } from '@xmldom/xmldom';
import { check } from '@placemarkio/check-geojson';
import { gpx, kml } from '@tmcw/togeojson';
import gcoord from 'gcoord';
import { SKIP, exitNotStarted, startService } from './service.mjs';

const GPSBABEL = process.env.ORVANE_GPSBABEL || '/usr/bin/gpsbabel';

if (!process.env.ORVANE_TEST_MYSQL_PORT) {
  console.log('SKIP: no ORVANE_TEST_MYSQL_* database given (run scripts/test)');
  process.exit(SKIP);
}
if (!fs.existsSync(GPSBABEL)) {
  console.error(`FAIL: no gpsbabel at ${GPSBABEL} (scripts/deps installs it)`);
  process.exit(1);
}

const seeded = [
  { locationTime: '2024-05-01 08:00:00', latitude: 31.2304, longitude: 121.4737, altitude: 12.5, accuracy: 5, speed: 1.2, address: '上海市黄浦区人民大道200号' },
  { locationTime: '2024-05-01 08:01:00', latitude: 31.2311, longitude: 121.4752, altitude: 13, address: 'a, "quoted" <b>&amp;</b>' },
  { locationTime: '2024-05-01 08:02:00', latitude: 31.2325, longitude: 121.4769, address: '=HYPERLINK("x")' },
  { locationTime: '2024-05-01 08:02:30', altitude: 20, address: '没有位置' },
  { locationTime: '2024-05-01 08:03:00', latitude: -33.8688, longitude: 151.2093, altitude: 58, address: 'Sydney\nline two' },
  { locationTime: '2024-05-01 08:04:00', latitude: 51.5074, longitude: -0.1278, altitude: 11 },
];
const win = 'startTime=2024-05-01%2000:00:00&endTime=2024-05-01%2023:59:59';
const placed = seeded.filter((r) => r.latitude !== undefined);
const unplacedAt = seeded.findIndex((r) => r.latitude === undefined);

// GCJ-02 points across mainland China (and two outside it, left alone by both sides).
const gcjTable = [
  [39.9087, 116.3975], [31.2304, 121.4737], [22.5431, 114.0579], [30.5728, 114.3055],
  [43.8256, 87.6168], [29.6520, 91.1721], [45.8038, 126.5350], [18.2528, 109.5119],
  [36.0611, 103.8343], [25.0389, 102.7183], [34.3416, 108.9398], [23.1291, 113.2644],
  [35.6762, 139.6503], [48.8566, 2.3522],
];

async function post(base, record) {
  const res = await fetch(`${base}/record/location/post`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(record),
  });
  const answer = await res.json();
  assert.equal(answer.code, 200, JSON.stringify(answer));
}

async function download(base, format, query = win) {
  const res = await fetch(`${base}/record/location/export?format=${format}&${query}`);
  assert.equal(res.status, 200, format);
  return Buffer.from(await res.arrayBuffer());
}

// The points gpsbabel reads from a file, written back out as its own CSV.
function gpsbabelPoints(format, file, kind) {
  const out = execFileSync(GPSBABEL, [kind, '-i', format, '-f', file, '-o', 'unicsv,utc=0', '-F', '-'],
    { encoding: 'utf8' });
  const lines = out.trim().split(/\r?\n/);
  const header = lines[0].split(',');
  const lat = header.indexOf('Latitude');
  const lon = header.indexOf('Longitude');
  return lines.slice(1).map((l) => { const c = l.split(','); return [+c[lat], +c[lon]]; });
}

function assertSamePoints(got, want, what) {
  assert.equal(got.length, want.length, `${what}: ${got.length} points`);
  got.forEach(([la, lo], i) => {
    assert.ok(Math.abs(la - want[i][0]) < 2e-6 && Math.abs(lo - want[i][1]) < 2e-6,
      `${what}: point ${i} is ${la},${lo}, seeded ${want[i]}`);
  });
}

// Metres between two points (haversine).
function metres([la1, lo1], [la2, lo2]) {
  const r = 6371008.8;
  const rad = Math.PI / 180;
  const a = Math.sin((la2 - la1) * rad / 2) ** 2 +
    Math.cos(la1 * rad) * Math.cos(la2 * rad) * Math.sin((lo2 - lo1) * rad / 2) ** 2;
  return 2 * r * Math.asin(Math.sqrt(a));
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-export-'));
const verdicts = [];
let svc;
let exitCode = 0;
try {
  svc = await startService({ withDatabase: true });
  if (!svc.ok) exitNotStarted(svc);
  for (const r of seeded) await post(svc.base, r);
  const want = placed.map((r) => [r.latitude, r.longitude]);

  const files = {};
  for (const f of ['gpx', 'kml', 'geojson', 'csv']) {
    files[f] = path.join(work, `track.${f}`);
    fs.writeFileSync(files[f], await download(svc.base, f));
  }
  assert.ok(fs.readFileSync(files.csv).subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf])), 'CSV BOM');

  assertSamePoints(gpsbabelPoints('gpx', files.gpx, '-t'), want, 'gpsbabel GPX track');
  assertSamePoints(gpsbabelPoints('kml', files.kml, '-w'), want, 'gpsbabel KML placemarks');
  assertSamePoints(gpsbabelPoints('kml', files.kml, '-t'), want, 'gpsbabel KML line');
  assertSamePoints(gpsbabelPoints('geojson', files.geojson, '-w'), want, 'gpsbabel GeoJSON');
  // gpsbabel stops at a row whose coordinates are empty: it reads the window before that row.
  const before = 'startTime=2024-05-01%2000:00:00&endTime=2024-05-01%2008:02:00';
  files.csvBefore = path.join(work, 'before.csv');
  fs.writeFileSync(files.csvBefore, await download(svc.base, 'csv', before));
  assertSamePoints(gpsbabelPoints('unicsv', files.csvBefore, '-w'), want.slice(0, unplacedAt), 'gpsbabel CSV');
  verdicts.push(`gpsbabel 1.8 reads GPX, KML (points and line) and GeoJSON back into the ${placed.length} ` +
    `seeded points that have a position (of ${seeded.length}), and the CSV of the window before the one without`);

  const rows = JSON.parse(execFileSync('python3', ['-c', `
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    print(json.dumps([{k: r[k] for k in ('latitude', 'longitude', 'altitude', 'address')} for r in csv.DictReader(f)]))
`, files.csv], { encoding: 'utf8' }));
  assert.equal(rows.length, seeded.length);
  assert.deepEqual(rows[unplacedAt], { latitude: '', longitude: '', altitude: '20', address: '没有位置' });
  rows.forEach((r, i) => {
    if (i === unplacedAt) return;
    assert.ok(+r.latitude === seeded[i].latitude && +r.longitude === seeded[i].longitude, JSON.stringify(r));
    // A text that a spreadsheet would run as a formula comes with a leading quote.
    assert.equal(r.address.replace(/^'(?=[=+\-@])/, ''), seeded[i].address ?? '');
  });
  verdicts.push("Python's csv module reads one row per report, the two coordinate cells of the one without a position empty");

  const geo = check(fs.readFileSync(files.geojson, 'utf8'));
  assert.equal(geo.type, 'FeatureCollection');
  assert.deepEqual(geo.features.map((f) => f.properties.address ?? null), seeded.map((r) => r.address ?? null));
  assert.deepEqual(geo.features[0].geometry.coordinates, [121.4737, 31.2304, 12.5]);
  assert.equal(geo.features[unplacedAt].geometry, null);
  assert.equal(geo.features[unplacedAt].properties.altitude, 20);
  verdicts.push('@placemarkio/check-geojson accepts the GeoJSON (addresses intact, a null geometry for the report without a position)');

  const parse = (f) => new DOMParser().parseFromString(fs.readFileSync(f, 'utf8'), 'text/xml');
  const fromGpx = gpx(parse(files.gpx));
  assert.equal(fromGpx.features.length, 1);
  assert.equal(fromGpx.features[0].geometry.type, 'LineString');
  assertSamePoints(fromGpx.features[0].geometry.coordinates.map(([lo, la]) => [la, lo]), want, 'togeojson GPX');
  assert.deepEqual(fromGpx.features[0].properties.coordinateProperties.times,
    ['2024-05-01T00:00:00Z', '2024-05-01T00:01:00Z', '2024-05-01T00:02:00Z', '2024-05-01T00:03:00Z', '2024-05-01T00:04:00Z']);
  for (const f of ['gpx', 'kml']) assert.ok(!fs.readFileSync(files[f], 'utf8').includes('没有位置'), f);
  const fromKml = kml(parse(files.kml));
  const kmlPoints = fromKml.features.filter((f) => f.geometry?.type === 'Point');
  const kmlLines = fromKml.features.filter((f) => f.geometry?.type === 'LineString');
  assertSamePoints(kmlPoints.map((f) => [f.geometry.coordinates[1], f.geometry.coordinates[0]]), want, 'togeojson KML points');
  assert.equal(kmlLines.length, 1);
  assertSamePoints(kmlLines[0].geometry.coordinates.map(([lo, la]) => [la, lo]), want, 'togeojson KML line');
  assert.equal(kmlPoints[1].properties.description, 'a, "quoted" <b>&amp;</b>');
  verdicts.push('@tmcw/togeojson reads the GPX (one track, 5 points, UTC times) and the KML (5 placemarks, one line)');
  await svc.stop();
  svc = null;

  // The GCJ-02 store.
  svc = await startService({ withDatabase: true, extraToml: "[Location]\nCoordinates = 'gcj02'\n" });
  if (!svc.ok) exitNotStarted(svc);
  for (const [i, [lat, lon]] of gcjTable.entries()) {
    await post(svc.base, { locationTime: `2024-06-01 10:00:${String(i).padStart(2, '0')}`, latitude: lat, longitude: lon });
  }
  const converted = check((await download(svc.base, 'geojson', 'startTime=2024-06-01%2000:00:00')).toString('utf8'));
  assert.equal(converted.features.length, gcjTable.length);
  let worst = 0;
  converted.features.forEach((f, i) => {
    const [lon, lat] = f.geometry.coordinates;
    const [refLon, refLat] = gcoord.transform([gcjTable[i][1], gcjTable[i][0]], gcoord.GCJ02, gcoord.WGS84);
    const d = metres([lat, lon], [refLat, refLon]);
    worst = Math.max(worst, d);
    assert.ok(d < 0.5, `point ${gcjTable[i]}: ours ${lat},${lon}, gcoord ${refLat},${refLon}: ${d} m apart`);
  });
  // The stored rows are unchanged.
  const stored = await (await fetch(`${svc.base}/record/location/get`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"startTime":"2024-06-01 00:00:00"}',
  })).json();
  assert.deepEqual(stored.data.map((r) => [r.latitude, r.longitude]), gcjTable);
  verdicts.push(`GCJ-02 -> WGS-84 matches gcoord on ${gcjTable.length} points, worst ${worst.toFixed(4)} m apart`);
} catch (err) {
  console.error(err);
  if (svc) console.error(`--- service output ---\n${svc.readLog()}`);
  exitCode = 1;
} finally {
  if (svc) await svc.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
for (const v of verdicts) console.log(v);
process.exit(exitCode);
