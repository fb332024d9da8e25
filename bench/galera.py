#!/usr/bin/env python3
"""Throughput on a Galera cluster beside one plain MariaDB, measured in one run.

Starts a private MariaDB with one instance of the service (prefork) on it, and a three-node
Galera cluster (scripts/galera) with two instances (prefork): A lists the nodes 1, 2, 3 and
B 2, 3, 1, with machine ids 1 and 2. Each round drives the location post and the bot type
list (20 types) with wrk at the same total concurrency: all connections on the one instance,
or half on each of A and B at once (their requests/s summed). The setups alternate from
round to round so that drift of the machine cancels; the table gives medians, and the
processor time that the service and the database processes used per second of each run,
which shows what bounds it. Called by scripts/bench-galera after a release build.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as bench  # noqa: E402  (the main benchmark's helpers)

ROOT = bench.ROOT
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    """User and system time of the processes and their descendants, in seconds."""
    total = 0
    for pid in set(pids) | {d for p in pids for d in bench.descendants(p)}:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / TICKS


def pid_of(pidfile):
    with open(pidfile) as f:
        return int(f.read().strip())


class Cluster:
    def __init__(self, work):
        self.dir = os.path.join(work, "galera")
        self.ctl = os.path.join(ROOT, "scripts", "galera")
        base = int(subprocess.run([self.ctl, "free-base", "3"], capture_output=True, text=True,
                                  check=True).stdout)
        self.ports = [base, base + 4, base + 8]
        subprocess.run([self.ctl, "start", self.dir, str(base), "3"], check=True)
        with open(os.path.join(self.dir, "password")) as f:
            self.password = f.read().strip()

    def dsn(self, node):
        return (f"orvane:{self.password}@tcp(127.0.0.1:{self.ports[node - 1]})/{bench.DB_NAME}"
                "?charset=utf8mb4&parseTime=true&loc=Asia%2FShanghai")

    def pids(self):
        return [pid_of(os.path.join(self.dir, f"node{i}", "mysqld.pid")) for i in (1, 2, 3)]

    def stop(self):
        subprocess.run([self.ctl, "stop", self.dir])


class Instance(bench.Service):
    """An instance (prefork unless told otherwise) over the given connection strings with its
    own machine id."""

    def __init__(self, work, binary, conns, machine_id, name, prefork=True):
        self.name = name
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir, exist_ok=True)
        self.port = bench.free_port()
        self.admin_port = bench.free_port()
        listed = ", ".join(f"'{c}'" for c in conns)
        with open(os.path.join(self.dir, "config.toml"), "w") as f:
            f.write(f"""[Server]
  Addr = '127.0.0.1:{self.port}'
  PreFork = {"true" if prefork else "false"}
  EnableSwag = false
[[DataSources]]
Type = 'mysql'
Enable = true
[DataSources.Config]
  DataSources = [{listed}]
[SonyFlake]
  StartTime = '2023-01-01'
  MachineId = {machine_id}
[Admin]
  Addr = '127.0.0.1:{self.admin_port}'
{self.config_extra()}""")
        self.log = open(os.path.join(work, f"{name}.log"), "w")
        self.proc = subprocess.Popen([binary], cwd=self.dir, stdout=self.log, stderr=subprocess.STDOUT)
        if not bench.wait_port(self.port):
            raise SystemExit(f"instance {name} did not start; see {work}/{name}.log")
        end = time.time() + 30
        while prefork and len(bench.descendants(self.proc.pid)) < bench.NPROC and time.time() < end:
            time.sleep(0.05)
        time.sleep(1.0)

    def config_extra(self):
        """More configuration for a kind of instance (none here)."""
        return ""


def group_rows(instances):
    """Location groups written and their rows so far, summed over the instances (from the
    histogram orvane_location_group_rows of their metrics)."""
    groups = rows = 0
    for i in instances:
        _, text = bench.http_request(f"http://127.0.0.1:{i.admin_port}/metrics")
        for line in text.splitlines():
            if line.startswith("orvane_location_group_rows_count"):
                groups += float(line.split()[-1])
            elif line.startswith("orvane_location_group_rows_sum"):
                rows += float(line.split()[-1])
    return groups, rows


# The wsrep status counters read per run: summed over the nodes (the averages are since the
# previous read, which the start of a run makes).
WSREP_COUNTERS = ("wsrep_flow_control_paused_ns", "wsrep_local_cert_failures",
                  "wsrep_local_bf_aborts", "wsrep_replicated")
WSREP_AVERAGES = ("wsrep_local_send_queue_avg", "wsrep_local_recv_queue_avg",
                  "wsrep_commit_window", "wsrep_apply_window")


def wsrep_status(cluster):
    """The counters summed and the averages averaged over the nodes; {} without a cluster."""
    if cluster is None:
        return {}
    names = ",".join(f"'{n}'" for n in WSREP_COUNTERS + WSREP_AVERAGES)
    total = {n: 0.0 for n in WSREP_COUNTERS + WSREP_AVERAGES}
    for i in (1, 2, 3):
        out = subprocess.run(["mariadb", "--no-defaults", "-uroot",
                              f"--socket={cluster.dir}/node{i}/mysqld.sock", "-N", "-B", "-e",
                              f"SHOW GLOBAL STATUS WHERE Variable_name IN ({names})"],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            name, value = line.split("\t")
            name = name.lower()
            total[name] += float(value) / (3 if name in WSREP_AVERAGES else 1)
    return total


def drive(instances, path, script, conns, duration, threads, db_pids, cluster=None):
    """wrk on every instance at once, conns split evenly; summed requests/s, the processor
    time per second of the service and database processes, and (on the cluster) the share
    of the time the nodes were paused by flow control."""
    results = [None] * len(instances)
    share = conns // len(instances)
    svc_pids = [i.proc.pid for i in instances]
    ws0, groups0 = wsrep_status(cluster), group_rows(instances)
    svc0, db0, t0 = cpu_seconds(svc_pids), cpu_seconds(db_pids), time.time()

    def one(k):
        results[k] = bench.wrk(instances[k].url(path), share, duration,
                               max(1, threads // len(instances)), script)

    workers = [threading.Thread(target=one, args=(k,)) for k in range(len(instances))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    elapsed = time.time() - t0
    svc1, db1 = cpu_seconds(svc_pids), cpu_seconds(db_pids)
    ws1, groups1 = wsrep_status(cluster), group_rows(instances)
    groups, rows = groups1[0] - groups0[0], groups1[1] - groups0[1]
    paused = (ws1["wsrep_flow_control_paused_ns"] - ws0["wsrep_flow_control_paused_ns"]) / 1e9 / 3 / elapsed if ws1 else 0
    return {"rps": sum(r["rps"] for r in results), "paused": paused,
            "group_rows": rows / groups if groups else 0,
            "wsrep": {n: (ws1[n] - ws0[n] if n in WSREP_COUNTERS else ws1[n]) for n in ws1},
            "p99": max(r["p99"] for r in results),
            "bad": sum(r["errors"] + r["non2xx"] for r in results),
            "svc_cpu": (svc1 - svc0) / elapsed,
            "db_cpu": (db1 - db0) / elapsed}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build-release", "orvane-middle-service"))
    ap.add_argument("--duration", type=int, default=5, help="seconds per run")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--conns", type=int, default=64, help="total connections per run")
    ap.add_argument("--wrk-threads", type=int, default=4)
    ap.add_argument("--single", action="store_true",
                    help="every instance as one process instead of prefork workers")
    ap.add_argument("--scenarios", default="post,posttime,list",
                    help="of post (one body), posttime (each report its own time), list")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="orvane-bench-galera.")
    db = cluster = None
    instances = []
    try:
        db = bench.MariaDB(work)
        cluster = Cluster(work)
        single = Instance(work, args.binary, [db.dsn()], 7, "single", not args.single)
        instances.append(single)
        a = Instance(work, args.binary, [cluster.dsn(1), cluster.dsn(2), cluster.dsn(3)], 1, "a",
                     not args.single)
        instances.append(a)
        b = Instance(work, args.binary, [cluster.dsn(2), cluster.dsn(3), cluster.dsn(1)], 2, "b",
                     not args.single)
        instances.append(b)
        for target in (single, a):
            for n in range(20):
                bench.http_request(target.url("/bot/type/add"),
                                   f'{{"name":"type-{n:02d}","active":true}}', "POST",
                                   {"Content-Type": "application/json"})
        db_pid = pid_of(os.path.join(db.dir, "mysqld.pid"))
        setups = {"plain": ([single], [db_pid], None), "cluster": ([a, b], cluster.pids(), cluster)}
        scenarios = [("post", "/record/location/post", "post.lua"),
                     ("posttime", "/record/location/post", "post_times.lua"),
                     ("list", "/bot/type/list", "list.lua")]
        scenarios = [s for s in scenarios if s[0] in args.scenarios.split(",")]
        runs = {(s, name): [] for s in setups for name, _, _ in scenarios}
        for r in range(args.rounds):
            order = ["plain", "cluster"] if r % 2 == 0 else ["cluster", "plain"]
            for name, path, script in scenarios:
                for setup in order:
                    targets, db_pids, on = setups[setup]
                    res = drive(targets, path, script, args.conns, args.duration,
                                args.wrk_threads, db_pids, on)
                    bench.log(f"round {r + 1} {name} {setup}: {res['rps']:.0f} req/s, "
                              f"service {res['svc_cpu']:.1f} cores, database {res['db_cpu']:.1f} cores, "
                              f"{res['group_rows']:.2f} rows per group")
                    if res["wsrep"]:
                        bench.log("  " + ", ".join(f"{n[6:]} {v:.3g}" for n, v in res["wsrep"].items()))
                    runs[(setup, name)].append(res)
        print(f"\nnproc={bench.NPROC}; {args.conns} connections per run (cluster: half on each "
              f"instance); {args.rounds} rounds of {args.duration}s, alternating; medians")
        # Mean time per request by Little's law: connections / requests per second.
        print(f"{'scenario':8} {'setup':34} {'req/s':>9} {'mean ms':>8} {'p99 ms':>8} {'ratio':>6} "
              f"{'svc cores':>9} {'db cores':>9} {'fc paused':>9} {'rows/grp':>8} {'errors':>6}")
        for name, _, _ in scenarios:
            plain_rps = statistics.median(x["rps"] for x in runs[("plain", name)])
            for setup, label in (("plain", "1 instance, plain MariaDB"),
                                 ("cluster", "2 instances, 3-node Galera")):
                rs = runs[(setup, name)]
                rps = statistics.median(x["rps"] for x in rs)
                print(f"{name:8} {label:34} {rps:9.0f} {1000 * args.conns / rps:8.2f} "
                      f"{statistics.median(x['p99'] for x in rs):8.2f} "
                      f"{rps / plain_rps:6.2f} {statistics.median(x['svc_cpu'] for x in rs):9.1f} "
                      f"{statistics.median(x['db_cpu'] for x in rs):9.1f} "
                      f"{statistics.median(x['paused'] for x in rs):9.2f} "
                      f"{statistics.median(x['group_rows'] for x in rs):8.2f} {sum(x['bad'] for x in rs):6d}")
        print(f"machine load average at the end: {os.getloadavg()[0]:.1f}")
    finally:
        for i in instances:
            i.stop()
        if cluster:
            cluster.stop()
        if db:
            db.stop()
        if os.environ.get("ORVANE_BENCH_KEEP") != "1":
            subprocess.run(["rm", "-rf", work])
        else:
            bench.log(f"kept {work}")


if __name__ == "__main__":
    main()
