// The Swagger UI with access tokens configured, in headless Debian chromium driven by
// playwright-core: the page opens with ?access_token= (the document request carries it as
// a Bearer header), the document validates with its bearer security definition, "Execute"
// before "Authorize" is refused with 401, and after "Authorize" with "Bearer <token>" the
// same "Try it out" answers "code": 200.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import SwaggerParser from '@apidevtools/swagger-parser';
import { artifacts, runInBrowser, skipWithoutChromium } from './browser.mjs';
import { SKIP, exitNotStarted, startService } from './service.mjs';

const token = 'ui-token-7f3a';

skipWithoutChromium();
if (!process.env.ORVANE_TEST_MYSQL_PORT) {
  console.log('SKIP: no ORVANE_TEST_MYSQL_* database given (run scripts/test)');
  process.exit(SKIP);
}
const svc = await startService({ withDatabase: true, extraToml: `[Auth]\nTokens = ['${token}']\n` });
if (!svc.ok) exitNotStarted(svc);
await runInBrowser(svc, run);

async function run(context) {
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

  const page = context.pages()[0] ?? await context.newPage();
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    return url.hostname === '127.0.0.1' ? route.continue() : route.abort();
  });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));

  await page.goto(`${svc.base}/swagger/index.html?access_token=${token}`);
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
  assert.deepEqual(pageErrors, [], 'the page raised script errors');
  assert.ok(!svc.readLog().includes(token), 'the token appears in the service log');
  console.log('after "Authorize", "Execute" on GET /bot/type/list shows "code": 200');
  return 0;
}

async function waitForText(locator, pattern) {
  for (let i = 0; i < 300; i++) {
    const text = await locator.textContent();
    if (pattern.test(text)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`the shown response never matched ${pattern}: ${await locator.textContent()}`);
}
