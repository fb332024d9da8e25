#!/usr/bin/env python3
"""Export benchmark: GET /record/location/export of N stored reports (default 1,000,000) in
each format, beside the mariadb client dumping the same rows in the same order.

Starts a private MariaDB (scripts/mariadb) and the release build of the service
(build-release/, made by scripts/bench-export), seeds the rows on the server, then for each
round and format times the download with curl (to /dev/null) and the service's added
resident memory (peak RSS during the export, reset before each run through
/proc/PID/clear_refs, minus the RSS before it), and times `mariadb --quick` writing the
same SELECT ... ORDER BY location_time, id (on the index, as the service reads it) to /dev/null (with its own peak RSS from
/usr/bin/time when present). Prints medians and the time ratio. Not run by CI.
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.path.join(ROOT, "build-release", "orvane-middle-service")
COLUMNS = ("id, callback_time, location_time, location_type, latitude, longitude, accuracy, "
           "altitude, bearing, speed, country, province, city, district, street, street_number, "
           "city_code, ad_code, address, description")
START = "2023-02-01 00:00:00"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def wait_port(port, proc):
    for _ in range(400):
        if proc.poll() is not None:
            sys.exit("the service ended before it listened")
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit("the service did not listen")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--formats", default="geojson,gpx,kml,csv")
    args = ap.parse_args()
    formats = args.formats.split(",")

    work = tempfile.mkdtemp(prefix="orvane-bench-export-")
    db_dir = os.path.join(work, "db")
    db_port = free_port()
    subprocess.run([os.path.join(ROOT, "scripts", "mariadb"), "start", db_dir, str(db_port)],
                   check=True, stdout=subprocess.DEVNULL)
    service = None
    try:
        password = open(os.path.join(db_dir, "password")).read().strip()
        client = ["mariadb", "-h127.0.0.1", f"-P{db_port}", "-uorvane", f"-p{password}"]
        port = free_port()
        with open(os.path.join(work, "config.toml"), "w") as f:
            f.write(f"""[Server]
Addr = '127.0.0.1:{port}'
[SonyFlake]
StartTime = '2023-01-01'
MachineId = 1
[[DataSources]]
Type = 'mysql'
Enable = true
[DataSources.Config]
DataSources = ['orvane:{password}@tcp(127.0.0.1:{db_port})/bench?charset=utf8mb4&parseTime=true&loc=Asia%2FShanghai']
AutoSync = true
""")
        log = open(os.path.join(work, "service.log"), "w")
        service = subprocess.Popen([BINARY], cwd=work, stdout=log, stderr=log)
        wait_port(port, service)
        seed = (f"INSERT INTO location_record ({COLUMNS}) SELECT CONCAT('9', LPAD(seq, 17, '0')), "
                f"'{START}', '{START}' + INTERVAL seq SECOND, 1, 31 + seq / 1e7, 121 + seq / 1e7, "
                "5, 10, 90, 1.5, '中国', '上海市', '上海市', '浦东新区', '世纪大道', '100号', '021', "
                "'310115', CONCAT('上海市浦东新区世纪大道', seq, '号'), '' "
                f"FROM seq_1_to_{args.rows}")
        t0 = time.time()
        subprocess.run(client + ["bench", "-e", seed], check=True)
        print(f"seeded {args.rows} rows in {time.time() - t0:.1f} s", flush=True)

        # The statement the service runs: the window as a range of the (location_time, id)
        # index, read in its order.
        query = (f"SELECT {COLUMNS} FROM location_record FORCE INDEX (idx_location_time_id) "
                 f"WHERE location_time >= '{START}' ORDER BY location_time, id")
        url = f"http://127.0.0.1:{port}/record/location/export?startTime=2023-02-01%2000:00:00"
        timer = ["/usr/bin/time", "-f", "%M"] if os.path.exists("/usr/bin/time") else []
        results = {f: {"s": [], "mib": [], "size": 0} for f in formats}
        client_runs = {"s": [], "kib": []}
        for _ in range(args.rounds):
            for fmt in formats:
                before = rss_kib(service.pid, "VmRSS")
                with open(f"/proc/{service.pid}/clear_refs", "w") as f:
                    f.write("5")  # resets the peak (VmHWM) to the current RSS
                out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w",
                                      "%{http_code} %{time_total} %{size_download}",
                                      f"{url}&format={fmt}"],
                                     check=True, capture_output=True, text=True).stdout.split()
                assert out[0] == "200", out
                peak = rss_kib(service.pid, "VmHWM")
                results[fmt]["s"].append(float(out[1]))
                results[fmt]["mib"].append((peak - before) / 1024)
                results[fmt]["size"] = int(out[2])
            t0 = time.time()
            done = subprocess.run(timer + client + ["--quick", "--batch", "--skip-column-names",
                                                    "bench", "-e", query],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                  check=True)
            client_runs["s"].append(time.time() - t0)
            if timer:
                client_runs["kib"].append(int(done.stderr.strip().splitlines()[-1]))

        base = statistics.median(client_runs["s"])
        print(f"\n{args.rows} records, medians of {args.rounds} rounds")
        print(f"{'':<26}{'time s':>8}{'x client':>10}{'MB out':>9}{'RSS added MiB':>15}")
        for fmt in formats:
            r = results[fmt]
            t = statistics.median(r["s"])
            print(f"{'export ' + fmt:<26}{t:>8.2f}{t / base:>10.2f}{r['size'] / 1e6:>9.1f}"
                  f"{statistics.median(r['mib']):>15.1f}")
        client_mem = (f"{statistics.median(client_runs['kib']) / 1024:>15.1f} (its peak RSS)"
                      if client_runs["kib"] else "")
        print(f"{'mariadb --quick > null':<26}{base:>8.2f}{1:>10.2f}{'':>9}{client_mem}")
        print(f"service RSS after the runs: {rss_kib(service.pid, 'VmRSS') / 1024:.1f} MiB")
    finally:
        if service and service.poll() is None:
            service.send_signal(signal.SIGTERM)
            try:
                service.wait(5)
            except subprocess.TimeoutExpired:
                service.kill()
        subprocess.run([os.path.join(ROOT, "scripts", "mariadb"), "stop", db_dir],
                       stdout=subprocess.DEVNULL)
        if not os.environ.get("ORVANE_BENCH_KEEP"):
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
