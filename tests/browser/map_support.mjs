// What the map page tests share: waiting for the page to finish loading a window, and
// reading what it shows (through the page's window.trackMap).
import assert from 'node:assert/strict';

// Waits until the page has loaded its window; fails with the page's status text when the
// load failed.
export async function waitMapReady(page) {
  await page.waitForFunction(() => document.body.dataset.state === 'ready' || document.body.dataset.state === 'error',
    null, { timeout: 60000 });
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'ready',
    await page.textContent('#status'));
}

// Every marker drawn (the ordinary ones and the newest one's own), as [lat, lng] sorted by
// latitude.
export async function shownPoints(page) {
  const state = await page.evaluate(() => ({ markers: window.trackMap.markers(), newest: window.trackMap.newest() }));
  return [...state.markers, ...(state.newest ? [state.newest] : [])]
    .map((m) => [m.lat, m.lng]).sort((a, b) => a[0] - b[0]);
}

export function near(a, b) { return Math.abs(a - b) < 1e-9; }

// Asserts that got and want (lists of [lat, lng]) hold the same points.
export function assertSamePoints(got, want, what) {
  const sorted = [...want].sort((a, b) => a[0] - b[0]);
  assert.equal(got.length, sorted.length, `${what}: ${JSON.stringify(got)}`);
  got.forEach((p, i) => assert.ok(near(p[0], sorted[i][0]) && near(p[1], sorted[i][1]), `${what}: ${p} vs ${sorted[i]}`));
}
