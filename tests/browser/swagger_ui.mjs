// Opens /swagger/index.html of a running service (backed by the private MariaDB of
// scripts/test) in headless Debian chromium driven by playwright-core: the UI starts, shows
// the six operations under the tags BotType and Record, loads nothing from another host,
// and "Try it out" / "Execute" on GET /bot/type/list shows a response with "code": 200, and
// on POST /record/location/batch with a typed body stores both reports.
// A screenshot of the page goes to $ORVANE_ARTIFACT_DIR (default build/artifacts).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, runInBrowser, skipWithoutChromium } from './browser.mjs';
import { SKIP, exitNotStarted, startService } from './service.mjs';

skipWithoutChromium();
const svc = await startService({ withDatabase: true });
if (!svc.ok) exitNotStarted(svc);
await runInBrowser(svc, run);

async function run(context) {
  const page = context.pages()[0] ?? await context.newPage();

  // Everything must come from the service: a request to another host is refused and noted.
  const foreign = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') return route.continue();
    foreign.push(url.href);
    return route.abort();
  });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));

  await page.goto(`${svc.base}/swagger/index.html`);
  await page.waitForSelector('.opblock-tag-section', { timeout: 30000 });

  const tags = await page.$$eval('.opblock-tag-section .opblock-tag', (els) =>
    els.map((e) => e.getAttribute('data-tag')));
  assert.deepEqual(tags, ['BotType', 'Record']);
  const ops = await page.$$eval('.opblock', (els) => els.map((e) => {
    const tag = e.closest('.opblock-tag-section').querySelector('.opblock-tag').getAttribute('data-tag');
    const method = e.querySelector('.opblock-summary-method').textContent.trim();
    const p = e.querySelector('.opblock-summary-path').getAttribute('data-path');
    const summary = e.querySelector('.opblock-summary-description').textContent.trim();
    return `${tag} ${method} ${p} ${summary}`;
  }));
  assert.deepEqual(ops.sort(), [
    'BotType DELETE /bot/type/del 删除 bot 类型', 'BotType GET /bot/type/list 获取 bot 类型列表',
    'BotType POST /bot/type/add 添加 bot 类型', 'Record GET /record/location/export 导出定位轨迹',
    'Record POST /record/location/batch 批量上报定位信息',
    'Record POST /record/location/get 查询定位信息',
    'Record POST /record/location/latest 查询各设备最新定位',
    'Record POST /record/location/post 上报定位信息']);
  assert.equal(await page.title(), 'Swagger UI');
  fs.mkdirSync(artifacts, { recursive: true });
  const shot = path.join(artifacts, 'swagger-ui.png');
  await page.screenshot({ path: shot, fullPage: true });
  console.log(`the UI shows ${ops.length} operations under ${tags.join(', ')}; screenshot ${shot}`);
  assert.deepEqual(foreign, [], 'the page loaded something from another host');
  assert.deepEqual(pageErrors, [], 'the page raised script errors');

  if (!svc.hasDatabase) {
    console.log('SKIP: no ORVANE_TEST_MYSQL_* database given: "Execute" not tried (run scripts/test)');
    return SKIP;
  }
  const op = page.locator('.opblock', { has: page.locator('.opblock-summary-path[data-path="/bot/type/list"]') });
  await op.locator('.opblock-summary').first().click();
  await op.getByRole('button', { name: 'Try it out' }).click();
  await op.getByRole('button', { name: 'Execute' }).click();
  const body = op.locator('.live-responses-table .response-col_description pre').first();
  await body.waitFor({ timeout: 30000 });
  const text = await body.textContent();
  await page.screenshot({ path: path.join(artifacts, 'swagger-ui-execute.png'), fullPage: true });
  assert.match(text, /"code": 200/, `the shown response: ${text}`);
  console.log('"Execute" on GET /bot/type/list shows "code": 200');

  // The batch path with a body of two reports typed into the UI's editor.
  const batch = page.locator('.opblock', { has: page.locator('.opblock-summary-path[data-path="/record/location/batch"]') });
  await batch.locator('.opblock-summary').first().click();
  await batch.getByRole('button', { name: 'Try it out' }).click();
  await batch.locator('textarea.body-param__text').fill(JSON.stringify([
    { locationTime: '2045-01-01 08:00:00', latitude: 31.2, longitude: 121.5 },
    { locationTime: '2045-01-01 08:01:00', city: 'shanghai' },
  ]));
  await batch.getByRole('button', { name: 'Execute' }).click();
  const batchBody = batch.locator('.live-responses-table .response-col_description pre').first();
  await batchBody.waitFor({ timeout: 30000 });
  const answer = JSON.parse(await batchBody.textContent());
  await page.screenshot({ path: path.join(artifacts, 'swagger-ui-batch.png'), fullPage: true });
  assert.equal(answer.code, 200, `the shown response: ${JSON.stringify(answer)}`);
  assert.deepEqual(answer.data.map((r) => r.locationTime), ['2045-01-01 08:00:00', '2045-01-01 08:01:00']);
  assert.ok(BigInt(answer.data[0].id) < BigInt(answer.data[1].id), 'ids increase in input order');
  console.log('"Execute" on POST /record/location/batch stores both reports');
  return 0;
}
