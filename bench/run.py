#!/usr/bin/env python3
"""Benchmark of the service beside the machine's own limits, measured in one run.

Starts a private MariaDB, the service (single process and prefork) and nginx answering the
same bytes, seeds the store, and drives every scenario with wrk on loopback. Each round runs
the single-process service, the anchor (nginx or the raw database client) and the prefork
service, in alternating order, so that drift of the machine cancels; the table quotes
medians. Called by scripts/bench, which builds the release binaries first.
"""

import argparse
import json
import os
import re
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WRK_DIR = os.path.join(ROOT, "bench", "wrk")
NPROC = os.cpu_count() or 1
DB_NAME = "bench"

# The seeded day and the queried minute: 10,000 reports spread over the day, 50 of them
# inside the minute. The large query reads a second day of 100,000 reports.
SEED_DAY = "2023-06-01"
BIG_DAY = "2023-07-01"


def log(text):
    print(text, file=sys.stderr, flush=True)


def remove_work(work):
    """Removes a run's work directory, unless ORVANE_BENCH_KEEP asks to keep it."""
    if os.environ.get("ORVANE_BENCH_KEEP"):
        log(f"work directory kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)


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


# --- memory of a process tree, from /proc ---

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


def tree_mb(pid, field="VmRSS"):
    return sum(status_kb(p, field) for p in descendants(pid)) / 1024.0


def pss_mb(pid):
    """Proportional set size summed over the tree: shared pages (the program and its
    libraries, mapped in every process) counted once in all."""
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024.0


def max_process_mb(pid, field="VmRSS"):
    return max(status_kb(p, field) for p in descendants(pid)) / 1024.0


def tree_cpu(pid):
    """CPU seconds (user and system) used so far by pid and every process below it."""
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime (fields 14, 15)
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def stolen_ticks():
    """The machine's stolen time so far (/proc/stat, all processors), in clock ticks: time a
    virtual machine's processors wanted to run while the host ran something else."""
    try:
        with open("/proc/stat") as f:
            fields = f.readline().split()
        return int(fields[8]) if len(fields) > 8 else 0
    except (OSError, ValueError):
        return 0


class Stolen:
    """Processors stolen by the host on average while the block runs."""

    def __enter__(self):
        self.ticks, self.start = stolen_ticks(), time.time()
        return self

    def __exit__(self, *exc):
        elapsed = max(1e-6, time.time() - self.start)
        self.processors = (stolen_ticks() - self.ticks) / os.sysconf("SC_CLK_TCK") / elapsed
        return False


def reset_peaks(pid):
    """Resets VmHWM of every process of the tree to its current RSS."""
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/clear_refs", "w") as f:
                f.write("5")
        except OSError:
            pass


# --- the processes under test ---

class MariaDB:
    def __init__(self, work):
        self.dir = os.path.join(work, "db")
        self.port = free_port()
        subprocess.run([os.path.join(ROOT, "scripts", "mariadb"), "start", self.dir, str(self.port)],
                       check=True)
        with open(os.path.join(self.dir, "password")) as f:
            self.password = f.read().strip()

    def dsn(self):
        return (f"orvane:{self.password}@tcp(127.0.0.1:{self.port})/{DB_NAME}"
                "?charset=utf8mb4&parseTime=true&loc=Asia%2FShanghai")

    def client_args(self, db=DB_NAME):
        return ["mariadb", "--no-defaults", "--protocol=tcp", "-h127.0.0.1", f"-P{self.port}",
                "-uorvane", f"-p{self.password}", "--default-character-set=utf8mb4", db]

    def sql(self, text, db=DB_NAME):
        out = subprocess.run(self.client_args(db) + ["--batch", "--raw", "--skip-column-names"],
                             input=text.encode(), capture_output=True, check=True)
        return out.stdout.decode()

    def stop(self):
        subprocess.run([os.path.join(ROOT, "scripts", "mariadb"), "stop", self.dir])


class Service:
    def __init__(self, work, binary, db, prefork, name, admin=False):
        self.name = name
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir, exist_ok=True)
        self.port = free_port()
        # This host may have no private IPv4 address: the machine id is set, one per service
        # (they all store into the same table).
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
  DataSources = ['{db.dsn()}']
  AutoSync = true
[SonyFlake]
  StartTime = '2023-01-01'
  MachineId = {(9 if admin else 6) if prefork else (8 if admin else 7)}
""")
            if admin:  # the admin listener on: every request is counted
                f.write(f"[Admin]\n  Addr = '127.0.0.1:{free_port()}'\n")
        # The log goes beside, not into, the directory the service watches for its config.
        self.log = open(os.path.join(work, f"{name}.log"), "w")
        self.proc = subprocess.Popen([binary], cwd=self.dir, stdout=self.log, stderr=subprocess.STDOUT)
        if not wait_port(self.port):
            raise SystemExit(f"service {name} did not start; see {work}/{name}.log")
        if prefork:  # every worker listens once the master and all its workers exist
            end = time.time() + 30
            while len(descendants(self.proc.pid)) < NPROC + 1 and time.time() < end:
                time.sleep(0.05)
        time.sleep(1.0)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


# The same answer headers as the service: CORS on every answer, OPTIONS answered first.
NGINX_CORS = """
      if ($request_method = OPTIONS) {
        add_header Vary "Origin, Access-Control-Request-Method, Access-Control-Request-Headers" always;
        add_header Access-Control-Allow-Origin "*" always;
        add_header Access-Control-Allow-Methods "GET,POST,HEAD,PUT,DELETE,PATCH" always;
        add_header Access-Control-Allow-Headers $http_access_control_request_headers always;
        return 204;
      }
      add_header Vary "Origin" always;
      add_header Access-Control-Allow-Origin "*" always;"""

NGINX_CONF = """worker_processes {workers};
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log crit;
events {{ worker_connections 65536; }}
http {{
  access_log off;
  server_tokens off;
  keepalive_requests 100000000;
  keepalive_timeout 3600s;
  default_type application/json;
  client_body_temp_path {dir}/body;
  server {{
    listen 127.0.0.1:{port} reuseport backlog=65535;
    location / {{{cors}
      return 404 '{notfound}';
    }}
    location = /bot/type/add {{{cors}
      return 200 '{bad}';
    }}
    location = /bot/type/list {{{cors}
      return 200 '{listing}';
    }}
  }}
}}
"""


class Nginx:
    """nginx answering the service's bytes with the same header set, one worker per core."""

    def __init__(self, work, answers):
        self.dir = os.path.join(work, "nginx")
        os.makedirs(os.path.join(self.dir, "body"), exist_ok=True)
        self.port = free_port()
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(workers=NPROC, dir=self.dir, port=self.port, cors=NGINX_CORS, **answers))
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
            self.proc.wait()


# --- load generators ---

def parse_latency(text):
    m = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M)
    if not m:
        return float("nan")
    value, unit = float(m.group(1)), m.group(2)
    return value * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def wrk(url, conns, duration, threads, script=None):
    cmd = ["wrk", f"-t{min(threads, conns)}", f"-c{conns}", f"-d{duration}s", "--latency"]
    if script:
        cmd += ["-s", os.path.join(WRK_DIR, script)]
    with Stolen() as stolen:
        out = subprocess.run(cmd + [url], capture_output=True, text=True).stdout
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    socket_errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    total = re.search(r"(\d+) requests in", out)
    return {"rps": float(rps.group(1)) if rps else 0.0, "p99": parse_latency(out),
            "errors": sum(int(g) for g in socket_errors.groups()) if socket_errors else 0,
            "non2xx": int(non2xx.group(1)) if non2xx else 0,
            "requests": int(total.group(1)) if total else 0, "stolen": stolen.processors}


def anchor(binary, db, statement, conns, duration, rate=None, extra=()):
    """The raw database client: the service's statement at the same concurrency (paced to
    rate executions per second in all when given; extra: further mysql_anchor options).
    cpu_us: its own processor time per query."""
    sql, params = statement
    cmd = [binary, "-h", "127.0.0.1", "-P", str(db.port), "-u", "orvane", "-D", DB_NAME,
           "-c", str(conns), "-d", str(duration), *extra, "-q", sql]
    if rate:
        cmd += ["-R", f"{rate:.0f}"]
    for p in params:
        cmd += ["-a", p]
    times = os.times()
    cpu = times.children_user + times.children_system
    with Stolen() as stolen:
        out = subprocess.run(cmd, capture_output=True, text=True, env=dict(os.environ, MYSQL_PWD=db.password))
    times = os.times()
    cpu = times.children_user + times.children_system - cpu
    rps = re.search(r"requests/s\s+([\d.]+)", out.stdout)
    p99 = re.search(r"p99_ms\s+([\d.]+)", out.stdout)
    failures = re.search(r"failures\s+(\d+)", out.stdout)
    total = re.search(r"requests\s+(\d+)", out.stdout)
    if not rps or out.returncode != 0:
        log(f"mysql_anchor: {out.stdout.strip()} {out.stderr.strip()}")
    requests = int(total.group(1)) if total else 0
    return {"rps": float(rps.group(1)) if rps else 0.0,
            "p99": float(p99.group(1)) if p99 else float("nan"),
            "errors": int(failures.group(1)) if failures else 1, "non2xx": 0,
            "requests": requests, "cpu_us": cpu * 1e6 / max(1, requests), "stolen": stolen.processors}


def median_of(runs, key):
    values = [r[key] for r in runs]
    return statistics.median(values) if values else float("nan")


# --- the scenarios' data ---

def lua_body(script):
    """The request body a wrk script sends (its quoted pieces joined)."""
    with open(os.path.join(WRK_DIR, script)) as f:
        text = f.read()
    assignment = text[text.index("wrk.body"):]
    return "".join(re.findall(r"'([^']*)'", assignment))


def http_request(url, body=None, method="GET", headers=None):
    req = urllib.request.Request(url, data=body.encode() if body is not None else None, method=method,
                                 headers=headers or {})
    try:
        with urllib.request.urlopen(req) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def report_rows(day, count, prefix, inside_minute=0):
    """count reports spread evenly over day; inside_minute of them fall in 10:00."""
    times = []
    spread = count - inside_minute
    for i in range(spread):
        sec = int(i * 86400 / spread)
        if inside_minute and 36000 <= sec < 36060:
            sec += 60  # keep the queried minute for the reports placed there
        times.append(sec)
    times += [36000 + (i * 60) // inside_minute for i in range(inside_minute)] if inside_minute else []
    report = json.loads(lua_body("post.lua"))
    fixed = ("{locationType},{latitude},{longitude},{accuracy},{altitude},{bearing},{speed},"
             "'{country}','{province}','{city}','{district}','{street}','{streetNumber}','{cityCode}',"
             "'{adCode}','{address}','{description}'").format(**report)
    rows = []
    for i, sec in enumerate(times):
        t = f"{day} {sec // 3600:02d}:{sec // 60 % 60:02d}:{sec % 60:02d}"
        rows.append(f"('{prefix}{i}','{t}','{t}',{fixed},NULL)")
    return rows


def insert_rows(db, rows):
    for i in range(0, len(rows), 5000):
        db.sql("INSERT INTO location_record VALUES " + ",".join(rows[i:i + 5000]) + ";")


def count_rows(db, condition="1=1"):
    return int(db.sql(f"SELECT COUNT(*) FROM location_record WHERE {condition};").strip())


def seed(db, service):
    for i in range(20):
        status, text = http_request(service.url("/bot/type/add"),
                                    json.dumps({"name": f"bot-{i:02d}", "active": True}), "POST",
                                    {"Content-Type": "application/json"})
        if status != 200 or '"code":200' not in text:
            raise SystemExit(f"seeding bot types failed: {status} {text}")
    insert_rows(db, report_rows(SEED_DAY, 10000, "seed-", inside_minute=50))


def capture_statements(db, service):
    """The statements the service prepares for list, post and get, read from the server's
    general log while one request of each runs."""
    db.sql("SET GLOBAL log_output='TABLE'; TRUNCATE mysql.general_log; SET GLOBAL general_log=1;")
    try:
        json_headers = {"Content-Type": "application/json"}
        http_request(service.url("/bot/type/list"))
        http_request(service.url("/record/location/post"), lua_body("post.lua"), "POST", json_headers)
        http_request(service.url("/record/location/get"), lua_body("get.lua"), "POST", json_headers)
    finally:
        db.sql("SET GLOBAL general_log=0;")
    text = db.sql("SELECT REPLACE(REPLACE(CONVERT(argument USING utf8mb4), '\\n', ' '), '\\t', ' ') "
                  "FROM mysql.general_log WHERE command_type='Prepare';")
    found = {}
    for sql in text.splitlines():
        if sql.startswith("SELECT") and "FROM `bot_type`" in sql and "WHERE" not in sql:
            found["list"] = sql
        elif sql.startswith("INSERT INTO `location_record`"):
            found["post"] = sql
        elif sql.startswith("SELECT") and "location_time >= ? AND location_time <= ?" in sql:
            found["get"] = sql
    missing = {"list", "post", "get"} - found.keys()
    if missing:
        raise SystemExit(f"statements not seen in the general log: {sorted(missing)}")
    db.sql("TRUNCATE mysql.general_log;")
    return found


def statement_params(statements):
    """The anchor's statements with the parameters the service binds for the same requests."""
    report = json.loads(lua_body("post.lua"))
    window = json.loads(lua_body("get.lua"))
    post = ["u:anchor-", f"s:{report['callbackTime']}", f"s:{report['locationTime']}",
            f"i:{report['locationType']}"]
    post += [f"d:{report[k]}" for k in ("latitude", "longitude", "accuracy", "altitude", "bearing", "speed")]
    post += [f"s:{report[k]}" for k in ("country", "province", "city", "district", "street", "streetNumber",
                                        "cityCode", "adCode", "address", "description")]
    post += ["n:"]  # device_id: the report names no device
    return {
        "list": (statements["list"], []),
        "post": (statements["post"], post),
        "get": (statements["get"], [f"s:{window['startTime']}", f"s:{window['endTime']}"]),
    }


# --- memory scenarios ---

def idle_connections(port, count):
    """Opens count keep-alive connections that have each had one answer; returns them open."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 1000)), hard))
    request = b"GET /no/such/path HTTP/1.1\r\nHost: bench\r\n\r\n"
    socks = []
    sel = selectors.DefaultSelector()
    pending = 0
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(request)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        socks.append(s)
        pending += 1
    end = time.time() + 60
    while pending and time.time() < end:
        for key, _ in sel.select(timeout=1.0):
            data = key.fileobj.recv(4096)
            if data.endswith(b"}") or not data:
                sel.unregister(key.fileobj)
                pending -= 1
    sel.close()
    if pending:
        log(f"{pending} of {count} idle connections got no answer")
    return socks


def bigget(db, services, rounds):
    """The large query against each service, interleaved with the mariadb client dumping
    the same rows; returns per mode the times, answer size and peak memory growth."""
    window = json.loads(lua_body("bigget.lua"))
    body = lua_body("bigget.lua")
    results = {mode: {"svc": [], "growth": [], "size": 0} for mode in services}
    client_times = []
    dump = (f"SELECT * FROM location_record WHERE location_time >= '{window['startTime']}' "
            f"AND location_time <= '{window['endTime']}';")
    for r in range(rounds):
        order = list(services.items()) if r % 2 == 0 else list(services.items())[::-1]
        for i, (mode, svc) in enumerate(order):
            before = tree_mb(svc.proc.pid)
            reset_peaks(svc.proc.pid)
            out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{size_download} %{http_code}",
                                  "-H", "Content-Type: application/json", "--data-binary", body,
                                  svc.url("/record/location/get")], capture_output=True, text=True, check=True)
            seconds, size, status = out.stdout.split()
            if status != "200":
                raise SystemExit(f"bigget on {mode}: HTTP {status}")
            peak = tree_mb(svc.proc.pid, "VmHWM")
            results[mode]["svc"].append(float(seconds))
            results[mode]["growth"].append(peak - before)
            results[mode]["size"] = int(size)
            if i == 0:
                t0 = time.time()
                subprocess.run(db.client_args() + ["--batch", "--quick", "-e", dump],
                               stdout=subprocess.DEVNULL, check=True)
                client_times.append(time.time() - t0)
    return results, client_times


# --- the run ---

HTTP_SCENARIOS = [
    # name, path, wrk script, connection counts, anchor
    ("notfound", "/no/such/path", "notfound.lua", [64, 256], "nginx"),
    ("options", "/bot/type/list", "options.lua", [64, 256], "nginx"),
    ("bad", "/bot/type/add", "bad.lua", [64, 256], "nginx"),
    ("list", "/bot/type/list", "list.lua", [64], "db"),
    ("get", "/record/location/get", "get.lua", [64], "db"),
    ("post", "/record/location/post", "post.lua", [1, 64], "db"),
]


def lua_request(script):
    """Method, headers and body of a wrk script."""
    with open(os.path.join(WRK_DIR, script)) as f:
        text = f.read()
    method = re.search(r'wrk.method = "(\w+)"', text).group(1)
    headers = dict(re.findall(r'wrk.headers\["([^"]+)"\] = "([^"]*)"', text))
    return method, headers, lua_body(script) if "wrk.body" in text else None


EXPECTED = {  # status and the start of the body of each scenario's answer
    "notfound": (404, '{"code":404,'), "options": (204, ""), "bad": (200, '{"code":500,'),
    "list": (200, '{"code":200,'), "get": (200, '{"code":200,'), "post": (200, '{"code":200,'),
}


def check_answers(services, nginx):
    """One request of each scenario, to see that service and anchor answer as expected."""
    for name, path, script, _, kind in HTTP_SCENARIOS:
        method, headers, body = lua_request(script)
        targets = [(svc.name, svc.url(path)) for svc in services.values()]
        if kind == "nginx":
            targets.append(("nginx", nginx.url(path)))
        for target, url in targets:
            status, text = http_request(url, body, method, headers)
            if (status, text[:len(EXPECTED[name][1])]) != EXPECTED[name]:
                raise SystemExit(f"{name} on {target}: unexpected answer {status} {text[:200]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build-release", "orvane-middle-service"))
    ap.add_argument("--anchor", default=os.path.join(ROOT, "build-release", "bench", "mysql_anchor"))
    ap.add_argument("--duration", type=int, default=3, help="seconds per run")
    ap.add_argument("--rounds", type=int, default=3, help="interleaved rounds per scenario")
    ap.add_argument("--wrk-threads", type=int, default=max(2, (2 * NPROC) // 3))
    ap.add_argument("--idle-conns", type=int, default=10000)
    ap.add_argument("--scenarios", default="notfound,options,bad,list,post,get,bigget,idle")
    ap.add_argument("--modes", default="single,prefork")
    ap.add_argument("--rows", default="", help="N[,N...]: the location log at these sizes (log_scale.py) "
                    "instead of the scenarios")
    ap.add_argument("--keyset-walk", default=os.path.join(ROOT, "build-release", "bench", "keyset_walk"))
    ap.add_argument("--no-paced-anchor", dest="paced_anchor", action="store_false",
                    help="leave out the raw client paced to the service's rate")
    ap.add_argument("--trackers", action="store_true", help="the tracker apps' routes beside the "
                    "JSON routes (trackers.py) instead of the scenarios")
    ap.add_argument("--instances", type=int, default=0, help="N: posts through N instances on one "
                    "MariaDB beside the raw client's multi-row INSERT (instances.py) instead of the scenarios")
    ap.add_argument("--retention", nargs="?", const="10000000,1000000", default="",
                    help="[TOTAL,PAST]: a deletion of PAST of TOTAL reports by the retention limit "
                    "while posts run (retention.py) instead of the scenarios")
    args = ap.parse_args()
    if args.retention:
        import retention
        return retention.main(args)
    if args.instances:
        import instances
        return instances.main(args)
    if args.trackers:
        import trackers
        return trackers.main(args)
    if args.rows:
        import log_scale
        return log_scale.main(args)
    import server_cost
    wanted = set(args.scenarios.split(","))
    modes = args.modes.split(",")

    work = tempfile.mkdtemp(prefix="orvane-bench.")
    db = MariaDB(work)
    services = {}
    nginx = None
    results = []
    cost_rows = []
    memory = []
    try:
        log("seeding")
        services["single"] = Service(work, args.binary, db, False, "single")
        seed(db, services["single"])
        statements = statement_params(capture_statements(db, services["single"]))
        meter = server_cost.ServerMeter(db)
        if "prefork" in modes:
            services["prefork"] = Service(work, args.binary, db, True, "prefork")
        # "single+admin", "prefork+admin": the same with the admin listener (metrics) on.
        for mode in modes:
            if mode.endswith("+admin"):
                services[mode] = Service(work, args.binary, db, mode.startswith("prefork"),
                                         mode.replace("+", "-"), admin=True)
        if "single" not in modes:
            services.pop("single").stop()
        for mode, svc in services.items():
            memory.append((f"idle after start, {mode}: all processes (sum of RSS)", tree_mb(svc.proc.pid)))
            memory.append((f"idle after start, {mode}: all processes (sum of PSS)", pss_mb(svc.proc.pid)))
            memory.append((f"idle after start, {mode}: largest process", max_process_mb(svc.proc.pid)))
        first = next(iter(services.values()))
        answers = {
            "listing": http_request(first.url("/bot/type/list"))[1],
            "bad": http_request(first.url("/bot/type/add"), "{}", "POST", {"Content-Type": "application/json"})[1],
            "notfound": http_request(first.url("/no/such/path"))[1],
        }
        nginx = Nginx(work, answers)
        check_answers(services, nginx)

        peaks = {mode: 0.0 for mode in services}
        # PSS counts the pages that the processes share (the program, the libraries) once;
        # it is sampled in the middle of each run of the service.
        pss_peaks = {mode: 0.0 for mode in services}

        def sample_pss(mode):
            pss_peaks[mode] = max(pss_peaks[mode], pss_mb(services[mode].proc.pid))
        for name, path, script, conn_list, kind in HTTP_SCENARIOS:
            if name not in wanted:
                continue
            rows_before = count_rows(db) if name == "post" else 0
            for conns in conn_list:
                log(f"{name} at {conns} connections")
                svc_runs = {mode: [] for mode in services}
                anchor_runs = []
                for svc in services.values():
                    reset_peaks(svc.proc.pid)
                paced_runs = {mode: [] for mode in services}
                for r in range(args.rounds):
                    order = list(services) if r % 2 == 0 else list(services)[::-1]
                    # service, anchor, service; the next round in the other order
                    steps = [order[0], "anchor"] + order[1:]
                    for step in steps:
                        if step == "anchor":
                            if kind == "nginx":
                                anchor_runs.append(wrk(nginx.url(path), conns, args.duration, args.wrk_threads, script))
                            else:
                                anchor_runs.append(meter.measure(lambda: anchor(
                                    args.anchor, db, statements[name], conns, args.duration)))
                        else:
                            def service_run():
                                cpu = tree_cpu(services[step].proc.pid)
                                sampler = threading.Timer(args.duration / 2, sample_pss, (step,))
                                sampler.start()
                                run = wrk(services[step].url(path), conns, args.duration,
                                          args.wrk_threads, script)
                                sampler.join()
                                # The service's CPU time per request: less swayed by other load
                                # on the machine than req/s.
                                run["cpu_us"] = ((tree_cpu(services[step].proc.pid) - cpu) * 1e6 /
                                                 max(1, run["requests"]))
                                return run
                            if kind == "nginx":
                                svc_runs[step].append(service_run())
                                continue
                            run = meter.measure(service_run)
                            svc_runs[step].append(run)
                            if args.paced_anchor and run["rps"] > 0:
                                # The raw client at the rate the service just reached.
                                paced_runs[step].append(meter.measure(lambda: anchor(
                                    args.anchor, db, statements[name], conns, args.duration,
                                    rate=run["rps"])))
                for mode, runs in svc_runs.items():
                    peak = tree_mb(services[mode].proc.pid, "VmHWM")
                    peaks[mode] = max(peaks[mode], peak)
                    results.append((name, mode, conns, runs, anchor_runs,
                                    "nginx" if kind == "nginx" else "db client", peak))
                    if kind == "db":
                        cost_rows.append((name, mode, conns, runs, anchor_runs, paced_runs[mode]))
            if name == "post":
                # Every answered report must be stored (a failed insert still answers 200).
                answered = sum(r["requests"] for row in results if row[0] == "post" for r in row[3])
                stored = count_rows(db, "id NOT LIKE 'anchor-%'") - rows_before
                if stored < answered:
                    log(f"post: {answered} reports answered, only {stored} stored")
                    for row in results:
                        if row[0] == "post":
                            row[3][0]["errors"] += answered - stored
                            break
                # Back to the seeded table for the queries.
                db.sql("DELETE FROM location_record WHERE id NOT LIKE 'seed-%';")

        for mode, svc in services.items():
            memory.append((f"peak under load, {mode}: all processes (sum of VmHWM)", peaks[mode]))
            memory.append((f"peak under load, {mode}: all processes (sum of PSS)", pss_peaks[mode]))
            memory.append((f"after load, {mode}: all processes (sum of PSS)", pss_mb(svc.proc.pid)))

        if "bigget" in wanted:
            log("bigget: seeding 100,000 reports")
            insert_rows(db, report_rows(BIG_DAY, 100000, "big-"))
            big, client_times = bigget(db, services, args.rounds)
            client = statistics.median(client_times)
            for mode, res in big.items():
                t = statistics.median(res["svc"])
                results.append(("bigget", mode, 1, [{"rps": 1 / t, "p99": t * 1000, "errors": 0, "non2xx": 0}],
                                [{"rps": 1 / c, "p99": c * 1000, "errors": 0, "non2xx": 0} for c in client_times],
                                "mariadb cli", tree_mb(services[mode].proc.pid, "VmHWM")))
                growth = max(res["growth"])
                memory.append((f"bigget, {mode}: answer {res['size'] / 1e6:.1f} MB, peak growth "
                               f"{growth / (res['size'] / 2**20):.2f}x answer", growth))

        if "idle" in wanted:
            for mode, svc in services.items():
                log(f"{args.idle_conns} idle connections on {mode}")
                before = pss_mb(svc.proc.pid)
                socks = idle_connections(svc.port, args.idle_conns)
                time.sleep(1.0)
                after = pss_mb(svc.proc.pid)
                for s in socks:
                    s.close()
                memory.append((f"{args.idle_conns} idle keep-alive connections, {mode}: added (PSS)",
                               after - before))
                time.sleep(1.0)
    finally:
        if nginx:
            nginx.stop()
        for svc in services.values():
            svc.stop()
        db.stop()
        remove_work(work)

    print(f"\nnproc={NPROC}; wrk -t{args.wrk_threads}; {args.rounds} interleaved rounds of {args.duration}s; "
          "medians.\nratio = service/anchor req/s; p99 x = service p99 / anchor p99; "
          "bigget: time of one answer in ms, ratio = service time / client time.\n"
          "stolen = processors the host took from this machine during the service's / the anchor's "
          "runs (on a virtual machine; the figures of a run with many stolen are low).")
    print(f"{'scenario':9} {'mode':13} {'conns':>5} {'svc req/s':>10} {'svc p99ms':>9} "
          f"{'anchor':11} {'anc req/s':>10} {'anc p99ms':>9} {'ratio':>6} {'p99 x':>6} {'errors':>6} {'peak MB':>8} "
          f"{'stolen':>9}")
    for name, mode, conns, svc_runs, anchor_runs, anchor_name, peak in results:
        s_rps, a_rps = median_of(svc_runs, "rps"), median_of(anchor_runs, "rps")
        s_p99, a_p99 = median_of(svc_runs, "p99"), median_of(anchor_runs, "p99")
        errors = sum(r["errors"] for r in svc_runs) + (0 if name == "notfound" else sum(r["non2xx"] for r in svc_runs))
        if name == "bigget":
            print(f"{name:9} {mode:13} {conns:5d} {'':>10} {s_p99:9.0f} {anchor_name:11} {'':>10} {a_p99:9.0f} "
                  f"{s_p99 / a_p99:6.2f} {'':>6} {errors:6d} {peak:8.1f}")
            continue
        stolen = f"{median_of(svc_runs, 'stolen'):.1f}/{median_of(anchor_runs, 'stolen'):.1f}"
        print(f"{name:9} {mode:13} {conns:5d} {s_rps:10.0f} {s_p99:9.2f} {anchor_name:11} {a_rps:10.0f} "
              f"{a_p99:9.2f} {(s_rps / a_rps if a_rps else float('nan')):6.2f} "
              f"{(s_p99 / a_p99 if a_p99 else float('nan')):6.2f} {errors:6d} {peak:8.1f} {stolen:>9}")
    # The cost of counting: req/s with the admin listener on over off, same scenario and run.
    runs_of = {(name, mode, conns): runs for name, mode, conns, runs, _, _, _ in results
               if name != "bigget"}
    pairs = [(key, runs_of[(key[0], key[1] + "+admin", key[2])]) for key in runs_of
             if (key[0], key[1] + "+admin", key[2]) in runs_of]
    if pairs:
        print("\nadmin listener on / off (the cost of counting): req/s ratio (1.00 = no cost) and "
              "service CPU per request, medians")
        print(f"{'scenario':9} {'mode':13} {'conns':>5} {'req/s':>7} {'cpu us off':>10} "
              f"{'cpu us on':>10} {'cpu on/off':>10}")
        for (name, mode, conns), on in pairs:
            off = runs_of[(name, mode, conns)]
            rps_off, rps_on = median_of(off, "rps"), median_of(on, "rps")
            cpu_off, cpu_on = median_of(off, "cpu_us"), median_of(on, "cpu_us")
            print(f"{name:9} {mode:13} {conns:5d} {(rps_on / rps_off if rps_off else float('nan')):7.3f} "
                  f"{cpu_off:10.2f} {cpu_on:10.2f} {(cpu_on / cpu_off if cpu_off else float('nan')):10.3f}")
    server_cost.print_table(cost_rows)
    print()
    for key, value in memory:
        print(f"{key:66} {value:8.1f} MB")


if __name__ == "__main__":
    main()
