"""Reads and resends by device in the location log (part of scripts/bench --rows).

Run at the largest size, whose year of reports is spread over DEVICES devices:
- the one-day window of one device (about a day's reports of it) through the service, beside
  the raw client running the statement the service prepares for it;
- the newest report of every device through the latest route, beside the raw client's
  loose scan that the route starts with, and beside a full scan of the table answering the
  same question without the device indexes;
- 16 connections resending the same 1,000 reports in a loop, beside first-time posts at the
  same concurrency; the resent device must end with exactly 1,000 rows.
"""

import http.client
import json
import os
import statistics
import time

import run as base

DEVICES = 1000
DEVICE = "dev0500"
DAY = ("2023-03-15 00:00:00", "2023-03-15 23:59:59")
RESEND_DEVICE = "resender"
RESEND_REPORTS = 1000
RESEND_CONNS = 16
LATEST_REQUESTS = 20


def device_sql():
    """The device of a seeded report, from its sequence number."""
    return f"CONCAT('dev', LPAD(seq % {DEVICES}, 4, '0'))"


def write_script(work, name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def day_script(work):
    body = json.dumps({"deviceId": DEVICE, "startTime": DAY[0], "endTime": DAY[1]})
    return write_script(work, "device_day.lua",
                        'wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n'
                        f"wrk.body = '{body}'\n")


def resend_script(work):
    """Each wrk thread walks the same 1,000 reports of one device over and over."""
    return write_script(work, "resend.lua", f"""
local n = 0
request = function()
  local i = n % {RESEND_REPORTS}
  n = n + 1
  local body = string.format('{{"locationTime":"2023-07-01 %02d:%02d:%02d","latitude":31.2,' ..
    '"longitude":121.4,"deviceId":"{RESEND_DEVICE}"}}', math.floor(i / 3600), math.floor(i / 60) % 60, i % 60)
  return wrk.format("POST", "/record/location/post", {{["Content-Type"] = "application/json"}}, body)
end
""")


def timed_sql(db, sql, rounds):
    """Median seconds of the mariadb client running sql (its start included, as small as a
    connection's)."""
    runs = []
    for _ in range(rounds):
        t0 = time.time()
        db.sql(sql)
        runs.append(time.time() - t0)
    return statistics.median(runs)


def latest_seconds(port):
    """Median seconds of one answer of the latest route for every device, one connection."""
    conn = http.client.HTTPConnection("127.0.0.1", port)
    runs, devices = [], 0
    for _ in range(LATEST_REQUESTS):
        t0 = time.time()
        conn.request("POST", "/record/location/latest", "{}", {"Content-Type": "application/json"})
        body = conn.getresponse().read()
        runs.append(time.time() - t0)
        if not body.startswith(b'{"code":200,'):
            raise SystemExit(f"latest: unexpected answer {body[:200]!r}")
        devices = body.count(b'"deviceId":"')
    conn.close()
    return statistics.median(runs), devices


def measure(args, work, db, svc, capture_prepares):
    """Runs the three measurements; returns the lines of their report."""
    lines = []
    # One device's day.
    body = json.dumps({"deviceId": DEVICE, "startTime": DAY[0], "endTime": DAY[1]})
    prepared = capture_prepares(
        db, lambda: base.http_request(svc.url("/record/location/get"), body, "POST",
                                      {"Content-Type": "application/json"}),
        lambda sql: "`device_id` = ?" in sql and "location_time >= ?" in sql)
    if not prepared:
        raise SystemExit("the device window statement was not seen in the general log")
    statement = (prepared[0], [f"s:{DEVICE}", f"s:{DAY[0]}", f"s:{DAY[1]}"])
    in_day = base.count_rows(db, f"device_id = '{DEVICE}' AND location_time BETWEEN '{DAY[0]}' AND '{DAY[1]}'")
    script = day_script(work)
    svc_runs, raw_runs = [], []
    for r in range(args.rounds):
        for step in (["svc", "raw"] if r % 2 == 0 else ["raw", "svc"]):
            if step == "svc":
                svc_runs.append(base.wrk(svc.url("/record/location/get"), 64, args.duration,
                                         args.wrk_threads, script))
            else:
                raw_runs.append(base.anchor(args.anchor, db, statement, 64, args.duration))
    s_rps, r_rps = base.median_of(svc_runs, "rps"), base.median_of(raw_runs, "rps")
    errors = sum(x["errors"] + x["non2xx"] for x in svc_runs + raw_runs)
    lines.append(f"one device's day ({in_day} reports) at 64 connections: service {s_rps:.0f} req/s "
                 f"(p99 {base.median_of(svc_runs, 'p99'):.2f} ms), raw client {r_rps:.0f} req/s "
                 f"(p99 {base.median_of(raw_runs, 'p99'):.2f} ms), ratio {s_rps / r_rps:.2f}, errors {errors}")

    # The newest report of every device.
    loose = capture_prepares(
        db, lambda: base.http_request(svc.url("/record/location/latest"), "{}", "POST",
                                      {"Content-Type": "application/json"}),
        lambda sql: "GROUP BY `device_id`" in sql)
    if not loose:
        raise SystemExit("the loose scan of the latest route was not seen in the general log")
    rounds = max(3, args.rounds)
    route_s, devices = latest_seconds(svc.port)
    loose_s = timed_sql(db, loose[0] + ";", rounds)
    full_s = timed_sql(db, "SELECT device_id, MAX(location_time) FROM location_record IGNORE INDEX "
                           "(idx_device_time_id, uniq_device_location_time) WHERE device_id IS NOT NULL "
                           "GROUP BY device_id;", rounds)
    noop_s = timed_sql(db, "SELECT 1;", rounds)  # the client's own start, for reference
    lines.append(f"newest report of every device ({devices} devices): latest route {route_s * 1000:.1f} ms; "
                 f"raw client's loose scan {loose_s * 1000:.1f} ms; full scan {full_s * 1000:.0f} ms "
                 f"(client start alone {noop_s * 1000:.1f} ms); route / full scan {route_s / full_s:.4f}")

    # Resends beside first-time posts.
    resend = resend_script(work)
    first, again = [], []
    for r in range(args.rounds):
        for step in (["first", "again"] if r % 2 == 0 else ["again", "first"]):
            if step == "first":
                first.append(base.wrk(svc.url("/record/location/post"), RESEND_CONNS, args.duration,
                                      RESEND_CONNS, "post.lua"))
            else:
                again.append(base.wrk(svc.url("/record/location/post"), RESEND_CONNS, args.duration,
                                      RESEND_CONNS, resend))
    f_rps, a_rps = base.median_of(first, "rps"), base.median_of(again, "rps")
    rows = base.count_rows(db, f"device_id = '{RESEND_DEVICE}'")
    errors = sum(x["errors"] + x["non2xx"] for x in first + again)
    lines.append(f"resending {RESEND_REPORTS} reports in a loop at {RESEND_CONNS} connections: "
                 f"{a_rps:.0f} req/s, first-time posts {f_rps:.0f} req/s, ratio {a_rps / f_rps:.2f}; "
                 f"rows of the resent device {rows} (want {RESEND_REPORTS}); errors {errors}")
    return lines
