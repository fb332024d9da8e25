// The map page and the Swagger UI with access tokens configured, in headless Debian chromium
// driven by playwright-core.
// - The map, opened at /map/?access_token=: the redirect keeps the token, the page's own
//   files load without one (as a browser sends them), its data requests carry it, and the
//   seeded points are shown.
// - The UI, opened at /swagger/?access_token=: the redirect keeps the token, the document
//   request carries it as a Bearer header, the document validates with its bearer security
//   definition, "Execute" before "Authorize" is refused with 401, and after "Authorize"
//   with "Bearer <token>" the same "Try it out" answers "code": 200.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import SwaggerParser from '@apidevtools/swagger-parser';
import { artifacts, runInBrowser, skipWithoutChromium } from './browser.mjs';
import { assertSamePoints, shownPoints, waitMapReady } from './map_support.mjs';
import { SKIP, exitNotStarted, startService } from './service.mjs';

const token = 'ui-token-7f3a';

skipWithoutChromium();
if (!process.env.ORVANE_TEST_MYSQL_PORT) {
  console.log('SKIP: no ORVANE_TEST_MYSQL_* database given (run scripts/test)');
  process.exit(SKIP);
}
const seeded = [
  { locationTime: '2024-03-01 10:00:00', latitude: 31.2, longitude: 121.45 },
  { locationTime: '2024-03-01 10:05:00', latitude: 31.21, longitude: 121.46 },
  { locationTime: '2024-03-01 10:10:00', latitude: 31.22, longitude: 121.47 },
];

const svc = await startService({
  withDatabase: true,
  extraToml: `[Auth]\nTokens = ['${token}']\n[Map]\nEnable = true\nTileUrl = 'http://127.0.0.1:9/{z}/{x}/{y}.png'\n`,
});
if (!svc.ok) exitNotStarted(svc);
await runInBrowser(svc, run);

async function post(record) {
  const res = await fetch(`${svc.base}/record/location/post`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify(record),
  });
  const answer = await res.json();
  assert.equal(answer.code, 200, JSON.stringify(answer));
}

async function run(context) {
  for (const r of seeded) await post(r);
  const page = context.pages()[0] ?? await context.newPage();
  // Only loopback may be reached; every request the service answers is kept.
  const answered = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    return url.hostname === '127.0.0.1' ? route.continue() : route.abort();
  });
  page.on('response', (r) => {
    const url = new URL(r.url());
    if (url.port !== new URL(svc.base).port) return;
    answered.push({ url, status: r.status(), authorization: r.request().headers().authorization });
  });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));

  await checkMap(page, answered);
  answered.length = 0;
  await checkSwaggerUi(page);
  assert.deepEqual(pageErrors, [], 'the pages raised script errors');
  assert.ok(!svc.readLog().includes(token), 'the token appears in the service log');
  return 0;
}

async function checkMap(page, answered) {
  await page.goto(`${svc.base}/map/?access_token=${token}`);
  assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, `/map/index.html?access_token=${token}`);
  await waitMapReady(page);
  assert.equal(await page.textContent('#count'), String(seeded.length));
  assertSamePoints(await shownPoints(page), seeded.map((r) => [r.latitude, r.longitude]), 'map with tokens');

  const files = answered.filter((a) => a.url.pathname.startsWith('/map/') && a.url.pathname !== '/map/index.html' &&
    a.url.pathname !== '/map/');
  for (const name of ['leaflet.js', 'leaflet.css', 'gcoord.js', 'map.js', 'map.css']) {
    const got = files.find((a) => a.url.pathname === `/map/${name}`);
    assert.ok(got, `the page did not load ${name}`);
    assert.equal(got.status, 200, `${name} answered ${got.status}`);
    assert.ok(!got.url.searchParams.has('access_token') && !got.authorization, `${name} was sent a token`);
  }
  const data = answered.filter((a) => a.url.pathname.startsWith('/record/'));
  assert.ok(data.length >= 2, 'the page made no data request');
  for (const a of data) {
    assert.equal(a.status, 200, a.url.href);
    assert.equal(a.url.searchParams.get('access_token'), token, a.url.href);
  }
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'map-page-token.png') });
  console.log(`map with tokens: its ${files.length} files load without a token, ${seeded.length} points shown`);
}

async function checkSwaggerUi(page) {
  const refused = await fetch(`${svc.base}/swagger/doc.json`);
  assert.equal(refused.status, 401);
  const res = await fetch(`${svc.base}/swagger/doc.json`, { headers: { Authorization: `Bearer ${token}` } });
  assert.equal(res.status, 200);
  const doc = await res.json();
  assert.deepEqual(doc.securityDefinitions.Bearer, {
    description: '访问令牌, 填写 Bearer <令牌>', type: 'apiKey', name: 'Authorization', in: 'header',
  });
  // As in validate_doc.mjs: the 2.0 schema refuses the empty host the service keeps.
  const copy = structuredClone(doc);
  delete copy.host;
  await SwaggerParser.validate(copy);

  await page.goto(`${svc.base}/swagger/?access_token=${token}`);
  assert.equal(new URL(page.url()).pathname, '/swagger/index.html');
  await page.waitForSelector('.opblock-tag-section', { timeout: 30000 });

  const op = page.locator('.opblock', { has: page.locator('.opblock-summary-path[data-path="/bot/type/list"]') });
  await op.locator('.opblock-summary').first().click();
  await op.getByRole('button', { name: 'Try it out' }).click();
  const execute = op.getByRole('button', { name: 'Execute' });
  const shown = op.locator('.live-responses-table .response-col_description pre').first();

  await execute.click();
  await shown.waitFor({ timeout: 30000 });
  await waitForText(shown, /"code": 401/);
  console.log('"Execute" before "Authorize" shows "code": 401');

  await page.locator('.auth-wrapper button.authorize').click();
  const dialog = page.locator('.modal-ux');
  await dialog.locator('input').first().fill(`Bearer ${token}`);
  await dialog.locator('.auth-btn-wrapper button.authorize').click();
  await dialog.locator('.auth-btn-wrapper button.btn-done').click();

  await execute.click();
  await waitForText(shown, /"code": 200/);
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'swagger-ui-token.png'), fullPage: true });
  console.log('after "Authorize", "Execute" on GET /bot/type/list shows "code": 200');
}

async function waitForText(locator, pattern) {
  for (let i = 0; i < 300; i++) {
    const text = await locator.textContent();
    if (pattern.test(text)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`the shown response never matched ${pattern}: ${await locator.textContent()}`);
}
