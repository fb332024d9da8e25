"""What a request of a database scenario costs in processor time: the service's, the
database server's (utime + stime of mysqld, from /proc/<pid>/stat) and the statements the
server ran for it (its Questions counter), read around each run; beside the raw client's own
time and the server's per query of the raw client, both at the raw client's own rate and paced
to the service's rate. The server's time per query depends on the rate at which each
connection sends (a server thread that sleeps between statements is woken for each), so the
paced run compares the server's cost at the same rate. Used by run.py.
"""

import os
import statistics

import run as base


class ServerMeter:
    """Reads the server's processor time and statement count."""

    def __init__(self, db):
        self.db = db
        with open(os.path.join(db.dir, "mysqld.pid")) as f:
            self.pid = int(f.read().strip())

    def sleeps(self):
        """Voluntary context switches of the server's threads so far: a thread that waits
        for its connection's next statement sleeps once."""
        total = 0
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                with open(f"/proc/{self.pid}/task/{task}/status") as f:
                    for line in f:
                        if line.startswith("voluntary_ctxt_switches:"):
                            total += int(line.split()[1])
            except OSError:
                pass
        return total

    def snapshot(self):
        text = self.db.sql("SHOW GLOBAL STATUS LIKE 'Questions';")
        questions = int(text.split()[1]) if text.split() else 0
        return base.tree_cpu(self.pid), questions, self.sleeps()

    def measure(self, run_fn):
        """Runs run_fn (which returns a run with "requests") and adds to its result the
        server's processor microseconds, statements and thread sleeps per request."""
        cpu0, q0, s0 = self.snapshot()
        run = run_fn()
        cpu1, q1, s1 = self.snapshot()
        requests = max(1, run.get("requests", 0))
        run["srv_us"] = (cpu1 - cpu0) * 1e6 / requests
        # The status query itself is one statement.
        run["stmts"] = max(0, q1 - q0 - 1) / requests
        run["sleeps"] = (s1 - s0) / requests
        return run


def median(runs, key):
    values = [r[key] for r in runs if key in r]
    return statistics.median(values) if values else float("nan")


def print_table(rows):
    """rows: (scenario, mode, conns, service runs, raw client runs, paced raw client runs)."""
    if not rows:
        return
    print("\nprocessor time per request, microseconds (medians): the service and the server for"
          "\nits requests; the raw client and the server per raw-client query, at the raw client's"
          "\nown rate and paced to the service's rate. stmts = server statements per request;"
          "\nsleeps = server thread sleeps (voluntary context switches) per request;"
          "\nsrv x = server per service request / server per raw-client query.")
    print(f"{'':31}{' service ':-^26}  {' raw client ':-^26}  {' raw client paced ':-^27}")
    print(f"{'scenario':9} {'mode':13} {'conns':>5}  {'svc us':>6} {'srv us':>6} {'stmts':>5} "
          f"{'sleeps':>6}  {'raw us':>6} {'srv us':>6} {'sleeps':>6} {'srv x':>5}  "
          f"{'req/s':>7} {'srv us':>6} {'sleeps':>6} {'srv x':>5}")
    for name, mode, conns, svc, raw, paced in rows:
        s_srv, r_srv, p_srv = median(svc, "srv_us"), median(raw, "srv_us"), median(paced, "srv_us")
        print(f"{name:9} {mode:13} {conns:5d}  {median(svc, 'cpu_us'):6.1f} {s_srv:6.1f} "
              f"{median(svc, 'stmts'):5.2f} {median(svc, 'sleeps'):6.2f}  "
              f"{median(raw, 'cpu_us'):6.1f} {r_srv:6.1f} {median(raw, 'sleeps'):6.2f} "
              f"{s_srv / r_srv if r_srv else float('nan'):5.2f}  {median(paced, 'rps'):7.0f} "
              f"{p_srv:6.1f} {median(paced, 'sleeps'):6.2f} "
              f"{s_srv / p_srv if p_srv else float('nan'):5.2f}")
