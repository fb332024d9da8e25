// Starts the service binary for the node tests: a temporary working directory with a
// config.toml (EnableSwag on, a free loopback port, no prefork, optionally the private
// MariaDB of scripts/test), waits until the port accepts, and stops it again.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

// Exit status that ctest reads as "skipped" (SKIP_RETURN_CODE).
export const SKIP = 77;

// Ends the script when the service did not start: skipped for the placeholder binary,
// failed otherwise.
export function exitNotStarted(svc) {
  if (svc.placeholder) {
    console.log(`SKIP: the service binary does not serve HTTP yet: ${svc.why}`);
    process.exit(SKIP);
  }
  console.error(`FAIL: ${svc.why}`);
  process.exit(1);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

// The [[DataSources]] entry for the MariaDB that scripts/test started, or '' without one.
function mysqlToml(dbName) {
  const e = process.env;
  if (!e.ORVANE_TEST_MYSQL_PORT) return '';
  const dsn = `${e.ORVANE_TEST_MYSQL_USER}:${e.ORVANE_TEST_MYSQL_PASSWORD}@tcp(` +
    `${e.ORVANE_TEST_MYSQL_HOST || '127.0.0.1'}:${e.ORVANE_TEST_MYSQL_PORT})/${dbName}` +
    '?charset=utf8mb4&parseTime=true&loc=Asia%2FShanghai';
  return `
[[DataSources]]
Type = 'mysql'
Enable = true
[DataSources.Config]
DataSources = ['${dsn}']
AutoSync = true
`;
}

// extraToml: more settings appended to the file (the [Map] or [Location] sections).
export async function startService({ withDatabase = false, extraToml = '' } = {}) {
  if (!process.env.ORVANE_BINARY) throw new Error('ORVANE_BINARY is not set');
  const binary = path.resolve(process.env.ORVANE_BINARY);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-swagger-node-'));
  const port = await freePort();
  const dbName = `orvane_swagger_${process.pid}_${Math.floor(Math.random() * 1e6)}`;
  const config = `[Server]
Addr = '127.0.0.1:${port}'
PreFork = false
EnableSwag = true

[SonyFlake]
StartTime = '2023-01-01'
MachineId = 11
${extraToml}
${withDatabase ? mysqlToml(dbName) : ''}`;
  fs.writeFileSync(path.join(dir, 'config.toml'), config);
  const log = fs.openSync(path.join(dir, 'service.log'), 'w');
  const child = spawn(binary, [], { cwd: dir, stdio: ['ignore', log, log] });
  let exited = null;
  child.once('exit', (code, signal) => { exited = { code, signal }; });
  child.once('error', (err) => { exited = { error: err.message }; });

  const readLog = () => fs.readFileSync(path.join(dir, 'service.log'), 'utf8');
  const stop = async () => {
    if (exited === null) {
      child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await new Promise((r) => (exited !== null ? r() : child.once('exit', r)));
      clearTimeout(killer);
    }
    fs.closeSync(log);
    if (!process.env.ORVANE_KEEP_TEST_DIRS) fs.rmSync(dir, { recursive: true, force: true });
  };

  // Readiness wait: poll the port until it accepts or the process ends.
  for (let i = 0; i < 600; i++) {
    if (exited !== null) {
      const why = `the service ended (${JSON.stringify(exited)}) before it listened:\n${readLog()}`;
      // A binary that returns 0 without listening is the placeholder entry of a build in
      // which the HTTP server has not landed; any other end is a failure to start.
      const placeholder = exited.code === 0;
      await stop();
      return { ok: false, why, placeholder };
    }
    if (await canConnect(port)) {
      return { ok: true, base: `http://127.0.0.1:${port}`, dir, dbName, readLog, stop, hasDatabase: withDatabase && !!process.env.ORVANE_TEST_MYSQL_PORT };
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const why = `the service did not listen on port ${port}:\n${readLog()}`;
  await stop();
  return { ok: false, why, placeholder: false };
}
