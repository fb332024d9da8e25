// Headless Debian chromium driven by playwright-core for the UI tests: skipped without
// chromium, a fresh profile per run, the service's log printed on a failure, and the
// browser, the service and the profile always cleaned up.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { SKIP } from './service.mjs';

export const executablePath = process.env.ORVANE_CHROMIUM || '/usr/bin/chromium';
export const artifacts = process.env.ORVANE_ARTIFACT_DIR ||
  path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../build/artifacts');

// Ends the script as skipped when there is no chromium.
export function skipWithoutChromium() {
  if (!fs.existsSync(executablePath)) {
    console.log(`SKIP: no chromium at ${executablePath} (scripts/deps installs it)`);
    process.exit(SKIP);
  }
}

// Runs run(context) in a fresh browser (a page of the given size) against the started
// service svc and ends the script with run's exit status (1 when it throws).
export async function runInBrowser(svc, run, viewport = { width: 1280, height: 1600 }) {
  const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-chromium-'));
  let context;
  let exitCode = 0;
  try {
    // The sandbox needs a non-root user, so --no-sandbox only as root.
    context = await chromium.launchPersistentContext(profile, {
      executablePath,
      headless: true,
      chromiumSandbox: !isRoot,
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport,
    });
    exitCode = await run(context);
  } catch (err) {
    console.error(err);
    console.error(`--- service output ---\n${svc.readLog()}`);
    exitCode = 1;
  } finally {
    if (context) await context.close();
    await svc.stop();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  process.exit(exitCode);
}
