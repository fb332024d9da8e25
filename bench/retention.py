"""The retention limit at scale (scripts/bench --retention [TOTAL,PAST]), measured in one run.

Seeds a private MariaDB with TOTAL reports (default 10,000,000) spread over the devices of
devices.py: PAST of them (default 1,000,000) between 400 and 465 days old, the others within
the last 300 days. Posts (post_now.lua: the time of the request, never past the limit) run
at 64 connections through a prefork instance without a limit; then an instance with
RetentionDays = 365 starts and deletes the PAST reports while the same posts run, round
after round, until the deletion's log line appears; then the posts run once more without a
deletion. Gives the deletion's rows per second (its own log line: count and duration; and the
deleted-rows counter sampled every second) and the posts' p99 during the deletion beside the
rounds without one. Called by run.py; not run by CI.
"""

import datetime
import os
import re
import statistics
import time

import devices
import galera
import log_scale
import run as base

SEED_CHUNK = 1_000_000
RECENT_DAYS = 300
PAST_FROM_DAYS, PAST_TO_DAYS = 465, 400
LIMIT_DAYS = 365
CONNS = 64


def shanghai_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) + datetime.timedelta(hours=8)


def seed(db, prefix, count, start, seconds):
    """count reports with ids PREFIX<n>, evenly from start (Shanghai wall-clock text) over
    seconds; a report that meets one of its device in the same second is left out."""
    fixed = log_scale.fixed_columns()
    for lo in range(0, count, SEED_CHUNK):
        hi = min(count, lo + SEED_CHUNK) - 1
        db.sql(f"""INSERT IGNORE INTO location_record
SELECT CONCAT('{prefix}', LPAD(seq, 9, '0')), t, t, {fixed}, {devices.device_sql()}
FROM (SELECT seq, '{start}' + INTERVAL FLOOR(seq * {seconds} / {count}) SECOND AS t
      FROM seq_{lo}_to_{hi}) a;""")


def deleted(instance):
    _, text = base.http_request(f"http://127.0.0.1:{instance.admin_port}/metrics")
    m = re.search(r"^orvane_location_records_deleted_total\s+(\S+)$", text, re.M)
    return float(m.group(1)) if m else 0.0


class RetainingInstance(galera.Instance):
    """An instance whose configuration sets RetentionDays."""

    def __init__(self, work, binary, db, days):
        self.days = days
        super().__init__(work, binary, [db.dsn()], 2, "retaining", True)

    def config_extra(self):
        return f"[Location]\n  RetentionDays = {self.days}\n"


def post(instance, args):
    return base.wrk(instance.url("/record/location/post"), CONNS, args.duration, args.wrk_threads,
                    "post_now.lua")


def main(args):
    total, past = (int(n) for n in (args.retention or "10000000,1000000").split(","))
    work = base.tempfile.mkdtemp(prefix="orvane-bench-retention.")
    db = base.MariaDB(work)
    instances = []
    try:
        db.sql("SET GLOBAL innodb_buffer_pool_size = 4294967296;", db="mysql")
        probe = base.Service(work, args.binary, db, False, "probe")  # makes the tables
        probe.stop()
        db.sql("DELETE FROM location_record;")
        now = shanghai_now()
        t0 = time.time()
        fmt = "%Y-%m-%d %H:%M:%S"
        seed(db, "o", past, (now - datetime.timedelta(days=PAST_FROM_DAYS)).strftime(fmt),
             (PAST_FROM_DAYS - PAST_TO_DAYS) * 86400)
        seed(db, "r", total - past, (now - datetime.timedelta(days=RECENT_DAYS)).strftime(fmt),
             RECENT_DAYS * 86400 - 3600)
        db.sql("ANALYZE TABLE location_record;")
        cutoff = (now - datetime.timedelta(days=LIMIT_DAYS)).strftime(fmt)
        stored = base.count_rows(db)
        old = base.count_rows(db, f"location_time < '{cutoff}'")
        base.log(f"{stored} reports stored, {old} past the limit, in {time.time() - t0:.0f}s")

        plain = galera.Instance(work, args.binary, [db.dsn()], 1, "plain", True)
        instances.append(plain)
        before = [post(plain, args) for _ in range(args.rounds)]
        base.log("without a deletion: p99 " + ", ".join(f"{r['p99']:.2f}" for r in before) + " ms")
        plain.stop()
        instances.remove(plain)

        retaining = RetainingInstance(work, args.binary, db, LIMIT_DAYS)
        instances.append(retaining)
        log_path = os.path.join(work, "retaining.log")
        done = lambda: "[retention] 已删除" in open(log_path, encoding="utf-8").read()  # noqa: E731
        # The first run starts about 5 s after the start.
        while deleted(retaining) == 0 and not done():
            time.sleep(0.2)
        during, samples = [], []
        started = time.time()
        samples.append((time.time(), deleted(retaining)))
        while not done():
            res = post(retaining, args)
            samples.append((time.time(), deleted(retaining)))
            # A round counts only when the deletion went on during it: the counter can reach
            # the end a little before the log line.
            if samples[-1][1] > samples[-2][1]:
                during.append(res)
            base.log(f"during the deletion: {samples[-1][1]:.0f} deleted, p99 {res['p99']:.2f} ms")
        line = next(ln for ln in open(log_path, encoding="utf-8") if "[retention] 已删除" in ln)
        m = re.search(r"已删除 (\d+) 条定位记录, 截止时间 ([^,]+), 用时 ([\d.]+) 秒", line)
        count, seconds = int(m.group(1)), float(m.group(3))
        after = [post(retaining, args) for _ in range(args.rounds)]
        left = base.count_rows(db, f"location_time < '{cutoff}'")
    finally:
        for i in instances:
            i.stop()
        db.stop()
        base.remove_work(work)

    without = before + after
    p99_without = statistics.median(r["p99"] for r in without)
    p99_during = statistics.median(r["p99"] for r in during) if during else float("nan")
    print(f"\nnproc={base.NPROC}; {stored} reports, {old} past a limit of {LIMIT_DAYS} days "
          f"(cut-off about {cutoff}); posts at {CONNS} connections through a prefork instance, "
          f"wrk -t{args.wrk_threads}, rounds of {args.duration}s")
    print(f"deletion: {count} rows in {seconds:.1f} s = {count / seconds:.0f} rows/s (its log line); "
          f"counter sampled from {samples[0][1]:.0f} to {samples[-1][1]:.0f} over "
          f"{samples[-1][0] - started:.1f} s; {left} past the limit left")
    print(f"{'posts':28} {'rounds':>6} {'req/s':>9} {'p99 ms':>8} {'errors':>6}")
    for label, runs in (("without a deletion", without), ("during the deletion", during)):
        if not runs:
            continue
        print(f"{label:28} {len(runs):6d} {statistics.median(r['rps'] for r in runs):9.0f} "
              f"{statistics.median(r['p99'] for r in runs):8.2f} "
              f"{sum(r['errors'] + r['non2xx'] for r in runs):6d}")
    print(f"p99 during / without: {p99_during / p99_without:.2f} (goal: at most 2)")
    print(f"machine load average at the end: {os.getloadavg()[0]:.1f}")
