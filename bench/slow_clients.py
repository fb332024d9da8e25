#!/usr/bin/env python3
"""Slow clients against the read time limit: many connections that each send one byte of a
request head every few seconds, while another client's requests are timed.

Starts the service (no data source: the requests go to an unknown path, which the server
core and router answer), measures the other client's latency with wrk and the service's
resident memory before, while and after the slow connections are held, and counts how the
slow connections end (408 answers, closes). The slow connections are spread over several
client processes, since one process may hold only as many descriptors as the hard limit
allows. Called by scripts/bench-slow, which builds the release binary first. Not run by CI.
"""

import argparse
import multiprocessing
import os
import re
import resource
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import descendants, free_port, log, pss_mb, tree_mb, wait_port  # noqa: E402

HEAD = b"GET /slow HTTP/1.1\r\nHost: bench\r\nX-Slow: " + b"a" * 2000


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def slow_group(port, count, interval, stop_after, report):
    """One client process: count connections, each sending one byte of HEAD every interval
    seconds (their first bytes spread over the first interval). Reports (connected, 408
    answers, other answers, closed by the server, seconds until the last close)."""
    raise_descriptor_limit()
    sel = selectors.DefaultSelector()
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.setblocking(False)
        socks.append(s)
    start = time.time()
    due = [start + interval * i / count for i in range(count)]
    sent = [0] * count
    open_ = [True] * count
    for i, s in enumerate(socks):
        sel.register(s, selectors.EVENT_READ, i)
    answered_408 = other = closed = 0
    last_close = start
    order = list(range(count))  # sorted by due time, which only moves on by interval
    pos = 0
    while closed < count and time.time() - start < stop_after:
        now = time.time()
        # Send the bytes that are due, in due order.
        n_checked = 0
        while n_checked < count:
            i = order[pos]
            if due[i] > now:
                break
            if open_[i] and sent[i] < len(HEAD):
                try:
                    socks[i].send(HEAD[sent[i]:sent[i] + 1])
                    sent[i] += 1
                except OSError:
                    pass
            due[i] += interval
            pos = (pos + 1) % count
            n_checked += 1
        for key, _ in sel.select(timeout=0.05):
            i = key.data
            try:
                data = key.fileobj.recv(65536)
            except OSError:
                data = b""
            if data.startswith(b"HTTP/1.1 408 "):
                answered_408 += 1
            elif data:
                other += 1
            if not data:
                sel.unregister(key.fileobj)
                key.fileobj.close()
                open_[i] = False
                closed += 1
                last_close = time.time()
    report.send((count, answered_408, other, closed, last_close - start))
    report.close()
    for i, s in enumerate(socks):
        if open_[i]:
            s.close()


def percentile_ms(text, pct):
    m = re.search(rf"^\s+{pct}%\s+([\d.]+)(us|ms|s)\s*$", text, re.M)
    if not m:
        return float("nan")
    return float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]


def wrk_latency(url, seconds, conns):
    """Requests/s, p50 and p99 in ms of wrk on url."""
    out = subprocess.run(["wrk", "-t2", f"-c{conns}", f"-d{seconds}s", "--latency", url],
                         capture_output=True, text=True, check=True).stdout
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    return float(rps.group(1)) if rps else 0.0, percentile_ms(out, 50), percentile_ms(out, 99)


def memory(pid):
    return tree_mb(pid), pss_mb(pid)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--conns", type=int, default=20000)
    ap.add_argument("--interval", type=float, default=10.0, help="seconds between a connection's bytes")
    ap.add_argument("--read-timeout", type=int, default=None, help="[Server] ReadTimeout (absent: the default)")
    ap.add_argument("--prefork", action="store_true")
    ap.add_argument("--cpus", default="", help="taskset CPU list for the service")
    ap.add_argument("--groups", type=int, default=0, help="client processes (0: by the descriptor limit)")
    ap.add_argument("--wrk-seconds", type=int, default=10)
    ap.add_argument("--wrk-conns", type=int, default=16)
    args = ap.parse_args()

    hard = raise_descriptor_limit()
    groups = args.groups or max(1, -(-args.conns // (hard - 100)))
    timeout = 60 if args.read_timeout is None else args.read_timeout
    work = tempfile.mkdtemp(prefix="orvane-slow-")
    port = free_port()
    with open(os.path.join(work, "config.toml"), "w") as f:
        f.write(f"[Server]\n  Addr = '127.0.0.1:{port}'\n  PreFork = {'true' if args.prefork else 'false'}\n")
        if args.read_timeout is not None:
            f.write(f"  ReadTimeout = {args.read_timeout}\n")
        f.write("[SonyFlake]\n  StartTime = '2023-01-01'\n  MachineId = 7\n")
    cmd = [os.path.abspath(args.binary)]
    if args.cpus:
        cmd = ["taskset", "-c", args.cpus] + cmd
    service_log = open(os.path.join(work, "service.log"), "w")
    proc = subprocess.Popen(cmd, cwd=work, stdout=service_log, stderr=subprocess.STDOUT)
    try:
        if not wait_port(port):
            raise SystemExit(f"the service did not start; see {work}/service.log")
        time.sleep(2.0)
        url = f"http://127.0.0.1:{port}/no/such/path"
        wrk_latency(url, 3, args.wrk_conns)  # warm-up
        rows = []
        mem_start = memory(proc.pid)
        rows.append(("before", wrk_latency(url, args.wrk_seconds, args.wrk_conns), mem_start))

        log(f"{args.conns} slow connections in {groups} client processes, one byte every "
            f"{args.interval:g} s; read time limit {timeout} s")
        stop_after = timeout + 2 * args.interval + 60
        pipes, procs = [], []
        for g in range(groups):
            n = args.conns // groups + (1 if g < args.conns % groups else 0)
            parent, child = multiprocessing.Pipe(duplex=False)
            p = multiprocessing.Process(target=slow_group,
                                        args=(port, n, args.interval, stop_after, child))
            p.start()
            pipes.append(parent)
            procs.append(p)
        began = time.time()
        # While held: after every connection has sent its first bytes.
        time.sleep(args.interval + 5)
        held_for = time.time() - began
        peak = memory(proc.pid)
        during = wrk_latency(url, args.wrk_seconds, args.wrk_conns)
        rows.append((f"holding the slow connections ({held_for:.0f} s in)", during, peak))
        results = [p.recv() for p in pipes]
        for p in procs:
            p.join()
        time.sleep(2.0)
        mem_after = memory(proc.pid)
        rows.append(("after the limit", wrk_latency(url, args.wrk_seconds, args.wrk_conns), mem_after))

        total = sum(r[0] for r in results)
        got_408 = sum(r[1] for r in results)
        other = sum(r[2] for r in results)
        closed = sum(r[3] for r in results)
        last = max(r[4] for r in results)
        mode = "prefork" if args.prefork else "single process"
        processes = len(descendants(proc.pid))
        print(f"\nslow connections: {total} ({mode}, {processes} service processes), one byte every "
              f"{args.interval:g} s, read time limit {timeout} s")
        print(f"  answered 408: {got_408}; other answers: {other}; closed by the server: {closed}; "
              f"last close {last:.1f} s after the first connection")
        print(f"\n{'phase':44} {'req/s':>9} {'p50 ms':>8} {'p99 ms':>8} {'RSS MB':>8} {'PSS MB':>8}")
        for name, (rps, p50, p99), (rss, pss) in rows:
            print(f"{name:44} {rps:9.0f} {p50:8.2f} {p99:8.2f} {rss:8.1f} {pss:8.1f}")
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        service_log.close()
        if os.environ.get("ORVANE_BENCH_KEEP") != "1":
            subprocess.run(["rm", "-rf", work])
        else:
            log(f"kept {work}")


if __name__ == "__main__":
    main()
