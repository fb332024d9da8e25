"""Several instances on one plain MariaDB beside the raw client's multi-row INSERT
(scripts/bench --instances N), measured in one run.

Starts a private MariaDB and N instances (prefork unless --modes single) with machine ids
1..N. Each round posts the report of post.lua through all instances at once with wrk (the
connections split evenly), then runs the raw client (mysql_anchor) with the service's own
INSERT statement at the same total concurrency, each execution a multi-row INSERT of as many
rows as the service's groups held in that round (the mean of orvane_location_group_rows, cut
to the power of two the service's statements use). The raw client is also run with as many
rows in flight as the service had posts in flight (connections / rows). The two alternate
from round to round; the table gives medians. Called by run.py.
"""

import os
import statistics
import threading
import time

import galera
import run as base


def multi_row(sql, rows):
    """The single-row INSERT sql with rows groups of values."""
    head, values = sql.split(" VALUES ", 1)
    return head + " VALUES " + ", ".join([values.strip()] * rows)


def raw_insert(args, db, sql, params, rows, conns):
    r = base.anchor(args.anchor, db, (multi_row(sql, rows), params), conns, args.duration,
                    extra=("-r", str(rows)))
    if r["rps"] == 0:
        raise SystemExit("mysql_anchor gave no rate (its output is in the log above)")
    return {"rows_s": r["rps"] * rows, "p99": r["p99"], "errors": r["errors"]}


def post_all(instances, conns, args):
    """wrk on every instance at once; posts/s summed, worst p99, errors, rows per group."""
    results = [None] * len(instances)
    groups0 = galera.group_rows(instances)

    def one(k):
        results[k] = base.wrk(instances[k].url("/record/location/post"), conns // len(instances),
                              args.duration, max(1, args.wrk_threads // len(instances)), "post.lua")

    workers = [threading.Thread(target=one, args=(k,)) for k in range(len(instances))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    groups1 = galera.group_rows(instances)
    groups = groups1[0] - groups0[0]
    return {"rows_s": sum(r["rps"] for r in results), "p99": max(r["p99"] for r in results),
            "errors": sum(r["errors"] + r["non2xx"] for r in results),
            "group_rows": (groups1[1] - groups0[1]) / groups if groups else 0}


def power_of_two_below(x):
    n = 1
    while n * 2 <= x:
        n *= 2
    return n


def main(args):
    work = base.tempfile.mkdtemp(prefix="orvane-bench-instances.")
    db = base.MariaDB(work)
    instances = []
    prefork = args.modes != "single"  # prefork unless told --modes single
    try:
        probe = base.Service(work, args.binary, db, False, "probe")
        try:
            sql, params = base.statement_params(base.capture_statements(db, probe))["post"]
        finally:
            probe.stop()
        for n in range(1, args.instances + 1):
            instances.append(galera.Instance(work, args.binary, [db.dsn()], n, f"i{n}", prefork))
        conns = 64
        svc, raw_same_conns, raw_same_rows = [], [], []
        for r in range(args.rounds):
            steps = ["svc", "raw"] if r % 2 == 0 else ["raw", "svc"]
            for step in steps:
                if step == "svc":
                    svc.append(post_all(instances, conns, args))
                    base.log(f"round {r + 1} service: {svc[-1]['rows_s']:.0f} posts/s, "
                             f"{svc[-1]['group_rows']:.2f} rows per group")
                    continue
                # The group size of the service's latest round (the first round: its own).
                if not svc:
                    svc.append(post_all(instances, conns, args))
                rows = power_of_two_below(max(1.0, svc[-1]["group_rows"]))
                raw_same_conns.append(dict(raw_insert(args, db, sql, params, rows, conns), rows=rows))
                # With one row per INSERT both are the same run.
                raw_same_rows.append(raw_same_conns[-1] if rows == 1 else dict(
                    raw_insert(args, db, sql, params, rows, max(1, conns // rows)), rows=rows))
                base.log(f"round {r + 1} raw, {rows} rows per INSERT: "
                         f"{raw_same_conns[-1]['rows_s']:.0f} rows/s at {conns} connections, "
                         f"{raw_same_rows[-1]['rows_s']:.0f} at {max(1, conns // rows)}")
    finally:
        for i in instances:
            i.stop()
        db.stop()
        base.remove_work(work)

    med = lambda runs, key: statistics.median(x[key] for x in runs)  # noqa: E731
    svc_rate = med(svc, "rows_s")
    print(f"\nnproc={base.NPROC}; {args.instances} instances ({'prefork' if prefork else 'single'}, "
          f"machine ids 1..{args.instances}) on one MariaDB, {conns} connections in all; "
          f"{args.rounds} alternating rounds of {args.duration}s; medians")
    print(f"{'':44} {'rows/s':>9} {'p99 ms':>8} {'ratio':>6} {'errors':>6}")
    print(f"{'service posts (rows per group ' + format(med(svc, 'group_rows'), '.2f') + ')':44} "
          f"{svc_rate:9.0f} {med(svc, 'p99'):8.2f} {1.0:6.2f} {sum(x['errors'] for x in svc):6d}")
    for runs, label in ((raw_same_conns, f"raw INSERT, {conns} connections"),
                        (raw_same_rows, "raw INSERT, as many rows in flight")):
        rows = sorted({x["rows"] for x in runs})
        rate = med(runs, "rows_s")
        print(f"{label + ' (rows ' + ','.join(map(str, rows)) + ')':44} {rate:9.0f} "
              f"{med(runs, 'p99'):8.2f} {svc_rate / rate:6.2f} {sum(x['errors'] for x in runs):6d}")
    print("ratio = service posts/s / raw rows/s")
    print(f"machine load average at the end: {os.getloadavg()[0]:.1f}")
