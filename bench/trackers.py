"""The tracker apps' routes beside the JSON routes (scripts/bench --trackers), in one run.

Starts a private MariaDB and the service, then drives two pairs with wrk at 64 connections,
alternating within each round so that drift of the machine cancels: an OsmAnd query-string
post beside a JSON post of the same report (each request a new time of a device of its own,
so every one is stored), and an Overland batch of 100 beside a JSON batch of 100. Prints the
medians of requests/s, p99 and the ratio of each tracker route to its JSON pair, and checks
that every answered report was stored. Called by run.py.
"""

import os
import shutil
import tempfile

import run as base

PAIRS = [
    # name, tracker (path, script), JSON (path, script), reports per request
    ("osmand post vs JSON post", ("/record/location/osmand", "track_osmand_post.lua"),
     ("/record/location/post", "track_json_post.lua"), 1),
    ("overland 100 vs JSON batch 100", ("/record/location/overland", "track_overland_batch.lua"),
     ("/record/location/batch", "track_json_batch.lua"), 100),
]
CONNS = 64


def main(args):
    work = tempfile.mkdtemp(prefix="orvane-bench-trackers.")
    db = base.MariaDB(work)
    modes = [m for m in args.modes.split(",") if m in ("single", "prefork")]
    services = {}
    rows = []
    try:
        for mode in modes:
            services[mode] = base.Service(work, args.binary, db, mode == "prefork", mode)
        for name, tracker, json_route, per_request in PAIRS:
            for mode, svc in services.items():
                base.log(f"{name}, {mode}")
                before = int(db.sql("SELECT COUNT(*) FROM location_record;").strip())
                runs = {"tracker": [], "json": []}
                for r in range(args.rounds):
                    order = ["tracker", "json"] if r % 2 == 0 else ["json", "tracker"]
                    for side in order:
                        path, script = tracker if side == "tracker" else json_route
                        runs[side].append(base.wrk(svc.url(path), CONNS, args.duration,
                                                   args.wrk_threads, script))
                answered = sum(run["requests"] - run["non2xx"] for side in runs.values()
                               for run in side) * per_request
                stored = int(db.sql("SELECT COUNT(*) FROM location_record;").strip()) - before
                errors = sum(run["errors"] + run["non2xx"] for side in runs.values() for run in side)
                rows.append((name, mode, runs, answered, stored, errors))
    finally:
        for svc in services.values():
            svc.stop()
        db.stop()
        shutil.rmtree(work, ignore_errors=True)

    print(f"\nnproc={base.NPROC}; wrk -t{args.wrk_threads} -c{CONNS}; {args.rounds} interleaved "
          f"rounds of {args.duration}s; medians. ratio = tracker req/s / JSON req/s.")
    print(f"{'pair':31} {'mode':8} {'tracker req/s':>13} {'p99ms':>7} {'JSON req/s':>10} "
          f"{'p99ms':>7} {'ratio':>6} {'errors':>6} {'stored/answered':>16}")
    for name, mode, runs, answered, stored, errors in rows:
        t, j = base.median_of(runs["tracker"], "rps"), base.median_of(runs["json"], "rps")
        print(f"{name:31} {mode:8} {t:13.0f} {base.median_of(runs['tracker'], 'p99'):7.2f} "
              f"{j:10.0f} {base.median_of(runs['json'], 'p99'):7.2f} {t / j if j else float('nan'):6.2f} "
              f"{errors:6d} {stored:>8}/{answered}")
