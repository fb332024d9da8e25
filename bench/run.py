#!/usr/bin/env python3
"""Benchmark of the service beside the machine's own limits, measured in one run.

Starts a private MariaDB, the service (single process and prefork) and nginx answering the
same bytes, seeds the store, and drives every scenario with wrk on loopback, interleaving
service and anchor runs. Prints one table of medians: requests/s, p99, ratios and memory.
Called by scripts/bench, which builds the release binary first.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WRK_DIR = os.path.join(ROOT, "bench", "wrk")
NPROC = os.cpu_count() or 1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=30.0):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def descendants(pid):
    """pid and every process below it."""
    out = [pid]
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    out.extend(descendants(int(child)))
    except OSError:
        pass
    return out


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_mb(pid, field="VmRSS"):
    return sum(status_kb(p, field) for p in descendants(pid)) / 1024.0


class MariaDB:
    def __init__(self, work):
        self.dir = os.path.join(work, "db")
        self.port = free_port()
        subprocess.run([os.path.join(ROOT, "scripts", "mariadb"), "start", self.dir, str(self.port)],
                       check=True)
        with open(os.path.join(self.dir, "password")) as f:
            self.password = f.read().strip()

    def dsn(self, db):
        return (f"orvane:{self.password}@tcp(127.0.0.1:{self.port})/{db}"
                "?charset=utf8mb4&parseTime=true&loc=Asia%2FShanghai")

    def client(self, db, sql, out=subprocess.DEVNULL):
        return subprocess.run(["mariadb", "--no-defaults", "-h127.0.0.1", f"-P{self.port}", "-uorvane",
                               f"-p{self.password}", db], input=sql.encode(), stdout=out, check=True)

    def stop(self):
        subprocess.run([os.path.join(ROOT, "scripts", "mariadb"), "stop", self.dir])


class Service:
    def __init__(self, work, binary, db, prefork, name):
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir, exist_ok=True)
        self.port = free_port()
        with open(os.path.join(self.dir, "config.toml"), "w") as f:
            f.write(f"""[Server]
  Addr = '127.0.0.1:{self.port}'
  PreFork = {'true' if prefork else 'false'}
  CaseSensitive = true
  StrictRouting = false
  ServerHeader = 'KelmServer'
  EnableSwag = false
[[DataSources]]
Type = 'mysql'
Enable = true
[DataSources.Config]
  DataSources = ['{db.dsn("bench")}']
  AutoSync = true
[SonyFlake]
  StartTime = '2023-01-01'
  MachineId = 7
""")
        self.log = open(os.path.join(self.dir, "out.log"), "w")
        self.proc = subprocess.Popen([binary], cwd=self.dir, stdout=self.log, stderr=subprocess.STDOUT)
        if not wait_port(self.port):
            raise SystemExit(f"service {name} did not start; see {self.dir}/out.log")
        time.sleep(0.5 if not prefork else 1.5)  # let every worker come up

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


NGINX_CONF = """worker_processes {workers};
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log crit;
events {{ worker_connections 65536; multi_accept on; }}
http {{
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 3600s;
  default_type application/json;
  client_body_temp_path {dir}/body;
  server {{
    listen 127.0.0.1:{port} reuseport backlog=65535;
    location / {{
      if ($request_method = OPTIONS) {{
        add_header Vary "Origin, Access-Control-Request-Method, Access-Control-Request-Headers" always;
        add_header Access-Control-Allow-Origin "*" always;
        add_header Access-Control-Allow-Methods "GET,POST,HEAD,PUT,DELETE,PATCH" always;
        add_header Access-Control-Allow-Headers $http_access_control_request_headers always;
        return 204;
      }}
      add_header Vary "Origin" always;
      add_header Access-Control-Allow-Origin "*" always;
      return 404 '{notfound}';
    }}
    location = /bot/type/add {{
      add_header Vary "Origin" always;
      add_header Access-Control-Allow-Origin "*" always;
      return 200 '{bad}';
    }}
    location = /bot/type/list {{
      add_header Vary "Origin" always;
      add_header Access-Control-Allow-Origin "*" always;
      return 200 '{listing}';
    }}
  }}
}}
"""


class Nginx:
    def __init__(self, work, listing, bad, notfound):
        self.dir = os.path.join(work, "nginx")
        os.makedirs(os.path.join(self.dir, "body"), exist_ok=True)
        self.port = free_port()
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(workers=NPROC, dir=self.dir, port=self.port,
                                      notfound=notfound, bad=bad, listing=listing))
        self.proc = subprocess.Popen(["nginx", "-p", self.dir, "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_port(self.port):
            raise SystemExit("nginx did not start")

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.proc.send_signal(signal.SIGQUIT)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def parse_latency(text):
    m = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M)
    if not m:
        return float("nan")
    value, unit = float(m.group(1)), m.group(2)
    return value * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def wrk(url, conns, duration, script=None):
    threads = max(2, min(conns, NPROC // 2 or 1, 8))
    cmd = ["wrk", f"-t{threads}", f"-c{conns}", f"-d{duration}s", "--latency"]
    if script:
        cmd += ["-s", os.path.join(WRK_DIR, script)]
    out = subprocess.run(cmd + [url], capture_output=True, text=True).stdout
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return {"rps": float(rps.group(1)) if rps else 0.0, "p99": parse_latency(out),
            "non2xx": int(errors.group(1)) if errors else 0}


def anchor(binary, db, sql, conns, duration, params=""):
    """The raw database client: the same statement at the same concurrency."""
    cmd = [binary, "--host", "127.0.0.1", "--port", str(db.port), "--user", "orvane",
           "--password", db.password, "--database", "bench", "--threads", str(conns),
           "--seconds", str(duration), "--sql", sql]
    if params:
        cmd += ["--params", params]
    out = subprocess.run(cmd, capture_output=True, text=True)
    rps = re.search(r"requests/s:\s*([\d.]+)", out.stdout)
    p99 = re.search(r"p99_ms:\s*([\d.]+)", out.stdout)
    if not rps:
        sys.stderr.write(out.stdout + out.stderr)
    return {"rps": float(rps.group(1)) if rps else 0.0, "p99": float(p99.group(1)) if p99 else float("nan"),
            "non2xx": 0}


def median_of(runs, key):
    values = [r[key] for r in runs]
    return statistics.median(values) if values else float("nan")


def seed(db, service):
    for i in range(20):
        body = json.dumps({"name": f"bot-{i:02d}", "active": True}).encode()
        req = urllib.request.Request(service.url("/bot/type/add"), data=body, method="POST",
                                     headers={"Content-Type": "application/json"})
        urllib.request.urlopen(req).read()
    # 10,000 reports over one day: 9,950 spread evenly, 50 inside the queried minute.
    rows = []
    for i in range(9950):
        sec = int(i * 86400 / 9950)
        if 36000 <= sec < 36060:
            sec += 60
        rows.append(f"2023-06-01 {sec // 3600:02d}:{sec // 60 % 60:02d}:{sec % 60:02d}")
    rows += [f"2023-06-01 10:00:{s:02d}" for s in range(0, 60, 60 // 50 or 1)][:50]
    insert_rows(db, rows, "seed")


def insert_rows(db, times, prefix):
    chunks = [times[i:i + 2000] for i in range(0, len(times), 2000)]
    for c, chunk in enumerate(chunks):
        values = ",".join(
            f"('{prefix}-{c}-{i}','{t}','{t}',1,31.230416,121.473701,29.5,12.3,87.5,1.25,'中国','上海市',"
            f"'上海市','黄浦区','南京东路','100号','021','310101','上海市黄浦区南京东路100号','在南京东路附近')"
            for i, t in enumerate(chunk))
        db.client("bench", "INSERT INTO location_record VALUES " + values + ";")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build-release", "orvane-middle-service"))
    ap.add_argument("--anchor", default=os.path.join(ROOT, "build-release", "bench", "mysql_anchor"))
    ap.add_argument("--duration", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--scenarios", default="notfound,options,bad,list,post,get,bigget")
    args = ap.parse_args()
    wanted = args.scenarios.split(",")

    work = tempfile.mkdtemp(prefix="orvane-bench.")
    db = MariaDB(work)
    services = {}
    nginx = None
    results = []
    memory = {}
    try:
        services["single"] = Service(work, args.binary, db, False, "single")
        seed(db, services["single"])
        services["prefork"] = Service(work, args.binary, db, True, "prefork")
        for mode, svc in services.items():
            memory[f"idle {mode}"] = rss_mb(svc.proc.pid)
        listing = urllib.request.urlopen(services["single"].url("/bot/type/list")).read().decode()
        bad = '{"code":500,"data":null,"msg":"name为必填字段"}'
        notfound = '{"code":404,"data":null,"msg":"页面不存在"}'
        nginx = Nginx(work, listing, bad, notfound)

        http_scenarios = {
            "notfound": ("/no/such/path", None, [64, 256]),
            "options": ("/bot/type/list", "options.lua", [64, 256]),
            "bad": ("/bot/type/add", "bad.lua", [64]),
            "list": ("/bot/type/list", None, [64]),
            "post": ("/record/location/post", "post.lua", [64]),
            "get": ("/record/location/get", "get.lua", [64]),
        }
        db_anchor = {
            "list": ("SELECT `id`,`name`,`active` FROM `bot_type`", ""),
            "post": ("INSERT INTO `location_record` VALUES (CONCAT('a',UUID_SHORT()),'2023-06-01 12:00:01',"
                     "'2023-06-01 12:00:00',1,31.230416,121.473701,29.5,12.3,87.5,1.25,'中国','上海市','上海市',"
                     "'黄浦区','南京东路','100号','021','310101','上海市黄浦区南京东路100号','在南京东路附近')", ""),
            "get": ("SELECT * FROM `location_record` WHERE 1=1 AND location_time >= ? AND location_time <= ?",
                    "2023-06-01 10:00:00,2023-06-01 10:00:59"),
        }
        for name, (path, script, conn_list) in http_scenarios.items():
            if name not in wanted:
                continue
            for conns in conn_list:
                for mode, svc in services.items():
                    svc_runs, anchor_runs = [], []
                    for _ in range(args.rounds):
                        svc_runs.append(wrk(svc.url(path), conns, args.duration, script))
                        if name in db_anchor:
                            sql, params = db_anchor[name]
                            anchor_runs.append(anchor(args.anchor, db, sql, conns, args.duration, params))
                        else:
                            anchor_runs.append(wrk(nginx.url(path), conns, args.duration, script))
                    peak = rss_mb(svc.proc.pid, "VmHWM")
                    results.append((name, mode, conns, svc_runs, anchor_runs,
                                    "db client" if name in db_anchor else "nginx", peak))

        if "bigget" in wanted:
            big = [f"2023-07-01 {int(i * 86400 / 100000) // 3600:02d}:"
                   f"{int(i * 86400 / 100000) // 60 % 60:02d}:{int(i * 86400 / 100000) % 60:02d}"
                   for i in range(100000)]
            insert_rows(db, big, "big")
            body = open(os.path.join(WRK_DIR, "bigget.lua")).read()
            query = json.loads(re.search(r"wrk.body = '(.*)'", body).group(1))
            for mode, svc in services.items():
                before = rss_mb(svc.proc.pid, "VmHWM")
                svc_times, cli_times, size = [], [], 0
                for _ in range(args.rounds):
                    t0 = time.time()
                    req = urllib.request.Request(svc.url("/record/location/get"),
                                                 data=json.dumps(query).encode(), method="POST",
                                                 headers={"Content-Type": "application/json"})
                    size = len(urllib.request.urlopen(req).read())
                    svc_times.append(time.time() - t0)
                    t0 = time.time()
                    db.client("bench", "SELECT * FROM location_record WHERE location_time >= "
                              f"'{query['startTime']}' AND location_time <= '{query['endTime']}';")
                    cli_times.append(time.time() - t0)
                after = rss_mb(svc.proc.pid, "VmHWM")
                memory[f"bigget {mode}: answer {size / 1e6:.1f} MB, peak growth"] = after - before
                results.append(("bigget", mode, 1,
                                [{"rps": 1 / t, "p99": t * 1000, "non2xx": 0} for t in svc_times],
                                [{"rps": 1 / t, "p99": t * 1000, "non2xx": 0} for t in cli_times],
                                "mariadb dump", after))

        for mode, svc in services.items():
            memory[f"peak {mode} (all processes)"] = rss_mb(svc.proc.pid, "VmHWM")
            memory[f"10k idle conns {mode}: added"] = idle_connections(svc) 
    finally:
        if nginx:
            nginx.stop()
        for svc in services.values():
            svc.stop()
        db.stop()
        shutil.rmtree(work, ignore_errors=True)

    print(f"\nnproc={NPROC}, {args.rounds} interleaved rounds of {args.duration}s, medians\n")
    print(f"{'scenario':9} {'mode':8} {'conns':>5} {'svc req/s':>11} {'svc p99 ms':>10} "
          f"{'anchor':12} {'anc req/s':>11} {'anc p99 ms':>10} {'ratio':>6} {'non2xx':>7} {'peak MB':>8}")
    for name, mode, conns, svc_runs, anchor_runs, anchor_name, peak in results:
        s_rps, a_rps = median_of(svc_runs, "rps"), median_of(anchor_runs, "rps")
        print(f"{name:9} {mode:8} {conns:5d} {s_rps:11.0f} {median_of(svc_runs, 'p99'):10.2f} "
              f"{anchor_name:12} {a_rps:11.0f} {median_of(anchor_runs, 'p99'):10.2f} "
              f"{(s_rps / a_rps if a_rps else float('nan')):6.2f} "
              f"{sum(r['non2xx'] for r in svc_runs):7d} {peak:8.1f}")
    print()
    for key, value in memory.items():
        print(f"{key:55} {value:8.1f} MB")


def idle_connections(svc, count=10000):
    """Opens count keep-alive connections that each made one request, then reads the RSS."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 1000), hard))
    before = rss_mb(svc.proc.pid)
    socks = []
    request = b"GET /no/such/path HTTP/1.1\r\nHost: bench\r\n\r\n"
    try:
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", svc.port))
            s.sendall(request)
            socks.append(s)
        for s in socks:
            s.recv(4096)
        time.sleep(1.0)
        return rss_mb(svc.proc.pid) - before
    finally:
        for s in socks:
            s.close()


if __name__ == "__main__":
    main()
