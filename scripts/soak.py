#!/usr/bin/env python3
"""Soak test: the program under mixed load for a while, then its memory.

Runs a copy of the program headless in a throw-away folder with a small tree to scan
(programs, EICAR copies, clean files) and, from several threads for the given time:
reads of every list and status, directory scans, quarantines with restores and
purges, trust changes, and event streams that connect, read a little and drop.
Fails when the program dies, when a request that is well-formed gets a 5xx or no
answer, or when its memory after the load, once idle, is not back near where it
was before it.

    scripts/soak.py PROGRAM SECONDS

A PROGRAM ending in .exe is the Windows build: it runs under Wine in a prefix of its
own, and sees the tree as drive Z:.
"""
import http.client
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

PORT = 8910
EICAR = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
WORKERS = 6
# QV_SOAK_ONLY=scan,stream narrows the load to some actions, to find what grows.
ACTIONS = os.environ.get("QV_SOAK_ONLY", "read,read,scan,quarantine,trust,stream").split(",")


UNDER_WINE = False


def program_path(path):
    """A path as the program names it."""
    return "Z:" + path.replace("/", "\\") if UNDER_WINE else path


def local_path(path):
    """A path the program named, as this script opens it."""
    if UNDER_WINE and path[:2].upper() == "Z:":
        return path[2:].replace("\\", "/")
    return path


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Api:
    def __init__(self, token):
        self.token = token

    def call(self, method, path, body=None, timeout=30):
        connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
        try:
            headers = {"Host": f"127.0.0.1:{PORT}", "X-Quillvarden-Token": self.token}
            data = None
            if body is not None:
                data = json.dumps(body).encode()
                headers["Content-Type"] = "application/json"
            connection.request(method, path, body=data, headers=headers)
            reply = connection.getresponse()
            text = reply.read()
            return reply.status, text
        finally:
            connection.close()

    def stream_briefly(self, seconds):
        """Opens the event stream, reads for a moment, drops it without a goodbye."""
        sock = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        try:
            sock.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n"
                          f"X-Quillvarden-Token: {self.token}\r\n\r\n").encode())
            # The answer may wait for a free worker while dropped streams still hold theirs.
            sock.settimeout(30)
            got = sock.recv(4096)
            end = time.monotonic() + seconds
            while time.monotonic() < end and len(got) < 65536:
                sock.settimeout(max(0.05, end - time.monotonic()))
                try:
                    chunk = sock.recv(4096)
                except socket.timeout:
                    break
                if not chunk:
                    break
                got += chunk
            return got.startswith(b"HTTP/1.1 200") or got.startswith(b"HTTP/1.1 503")
        finally:
            sock.close()


def make_tree(root):
    for i in range(40):
        sub = os.path.join(root, f"d{i % 5}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"clean{i}.exe"), "wb") as f:
            f.write(b"MZ" + os.urandom(2048 + i * 97))
    for i in range(6):
        with open(os.path.join(root, f"eicar{i}.com"), "wb") as f:
            f.write(EICAR)


def main():
    global UNDER_WINE
    program, seconds = sys.argv[1], float(sys.argv[2])
    UNDER_WINE = program.endswith(".exe")
    work = tempfile.mkdtemp(prefix="qv-soak-")
    app_dir = os.path.join(work, "app")
    data = os.path.join(work, "data")
    os.makedirs(app_dir)
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    shutil.copy2(program, app_dir)
    environment = dict(os.environ)
    command = [os.path.join(app_dir, os.path.basename(program)), "--headless"]
    if UNDER_WINE:
        for name in os.listdir(os.path.dirname(program)):
            if name.endswith(".dll"):
                shutil.copy2(os.path.join(os.path.dirname(program), name), app_dir)
        environment.update(WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all")
        subprocess.run(["wineboot", "-i"], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        command.insert(0, "wine")
    shutil.copytree(os.path.join(root, "web"), os.path.join(app_dir, "web"))
    shutil.copytree(os.path.join(root, "tests", "e2e", "fixtures"), app_dir, dirs_exist_ok=True)
    make_tree(data)

    log = open(os.path.join(work, "program.log"), "wb")
    # Under Wine the launcher becomes the program's own process: its memory is the program's.
    process = subprocess.Popen(command, cwd=app_dir, stdout=log, stderr=subprocess.STDOUT, env=environment)
    failures = []
    counts = {}
    lock = threading.Lock()

    def note(kind, ok=True, detail=""):
        with lock:
            counts[kind] = counts.get(kind, 0) + 1
            if not ok:
                failures.append(f"{kind}: {detail}")

    try:
        token_file = os.path.join(app_dir, "api-token")
        deadline = time.monotonic() + 60
        while not (os.path.exists(token_file) and os.path.getsize(token_file) == 64):
            if process.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("soak: the program did not start")
            time.sleep(0.1)
        api = Api(open(token_file).read())
        while True:
            try:
                if api.call("GET", "/api/health")[0] == 200:
                    break
            except OSError:
                time.sleep(0.1)

        def scan_and_wait():
            status, _ = api.call("POST", "/api/scan", {"path": program_path(data)})
            for _ in range(600):
                if not json.loads(api.call("GET", "/api/scan/progress")[1]).get("running"):
                    break
                time.sleep(0.05)
            return status

        def one_round(rng):
            action = rng.choice(ACTIONS)
            if action == "read":
                for path in ("/api/health", "/api/threats", "/api/scan/progress", "/api/quarantine",
                             "/api/trust", "/api/protection/status", "/api/monitor/status"):
                    status, _ = api.call("GET", path)
                    note("read", status == 200, f"{path} -> {status}")
            elif action == "scan":
                status, _ = api.call("POST", "/api/scan", {"path": program_path(data)})
                note("scan", status in (200, 409), f"-> {status}")
            elif action == "quarantine":
                threats = json.loads(api.call("GET", "/api/threats")[1]).get("threats", [])
                pending = [t for t in threats if not t.get("quarantined") and not t.get("deleted")]
                if not pending:
                    return
                path = rng.choice(pending)["filePath"]
                local = local_path(path)
                status, body = api.call("POST", "/api/quarantine", {"filePath": path})
                note("quarantine", status in (200, 403), f"-> {status} {body[:200]}")
                if status != 200 or json.loads(body).get("status") != "ok":
                    return
                items = json.loads(api.call("GET", "/api/quarantine")[1]).get("items", [])
                mine = [i for i in items if i.get("originalPath") == path]
                for item in mine:
                    # Put it back (or purge it and write it anew): the tree stays as it was.
                    if rng.random() < 0.5:
                        status, _ = api.call("POST", "/api/quarantine/restore", {"name": item["name"]})
                    else:
                        status, _ = api.call("POST", "/api/quarantine/purge", {"name": item["name"]})
                        if not os.path.exists(local):
                            with open(local, "wb") as f:
                                f.write(EICAR)
                    note("restore-or-purge", status in (200, 404, 409), f"-> {status}")
            elif action == "trust":
                folder = os.path.join(data, f"d{rng.randrange(5)}")
                status, _ = api.call("POST", "/api/trust", {"path": program_path(folder)})
                note("trust", status == 200, f"add -> {status}")
                status, _ = api.call("DELETE", "/api/trust", {"path": program_path(folder)})
                note("trust", status in (200, 404), f"remove -> {status}")
            else:
                note("stream", api.stream_briefly(rng.uniform(0.05, 0.5)), "no answer")

        # Warm up to a steady state, then take the level the load must return to.
        for _ in range(3):
            scan_and_wait()
        warm = random.Random(1)
        for _ in range(60):
            one_round(warm)
        scan_and_wait()
        time.sleep(2)
        before = rss_kib(process.pid)
        peak = before

        # QV_SOAK_ROUNDS=N repeats the load, to tell memory that a leak keeps taking
        # (it grows each round) from memory the allocator keeps for reuse (it does not).
        rounds = int(os.environ.get("QV_SOAK_ROUNDS", "1"))
        for round_index in range(rounds):
            stop_at = time.monotonic() + seconds

            def worker(seed):
                rng = random.Random(seed)
                while time.monotonic() < stop_at and process.poll() is None:
                    try:
                        one_round(rng)
                    except (OSError, http.client.HTTPException, ValueError) as error:
                        note("request", False, repr(error))

            threads = [threading.Thread(target=worker, args=(round_index * WORKERS + i,)) for i in range(WORKERS)]
            for t in threads:
                t.start()
            while any(t.is_alive() for t in threads):
                if process.poll() is None:
                    peak = max(peak, rss_kib(process.pid))
                time.sleep(0.5)
            for t in threads:
                t.join()
            if process.poll() is not None:
                raise SystemExit(f"soak: the program died (exit {process.returncode}); see {work}/program.log")

            api.call("POST", "/api/scan/stop")
            scan_and_wait()
            api.call("DELETE", "/api/threats")
            # Streams that were dropped without a word are noticed at their next write,
            # a keep-alive (15 s) at the latest; until then their queues stay.
            time.sleep(18)
            after = rss_kib(process.pid)
            if rounds > 1:
                print(f"soak: round {round_index + 1}: {peak // 1024} MiB at most, {after // 1024} MiB after")
        if os.environ.get("QV_SOAK_TRIM"):
            # Diagnosis: what the allocator keeps but does not use goes back first.
            subprocess.run(["gdb", "-p", str(process.pid), "-batch", "-ex", "call (int) malloc_trim(0)"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print(f"soak: after malloc_trim {rss_kib(process.pid) // 1024} MiB")
            regions, current = [], None
            with open(f"/proc/{process.pid}/smaps") as smaps:
                for line in smaps:
                    if "-" in line.split()[0] and not line.startswith(("Rss", "Size")):
                        current = [line.split()[-1] if len(line.split()) > 5 else "[anon]", line.split()[0], 0]
                        regions.append(current)
                    elif line.startswith("Rss:") and current:
                        current[2] = int(line.split()[1])
            regions.sort(key=lambda r: -r[2])
            print("soak: largest regions: " + ", ".join(f"{r[0]} {r[2] // 1024} MiB" for r in regions[:8]))
            print(f"soak: anonymous regions over 1 MiB: {sum(1 for r in regions if r[0] == '[anon]' and r[2] > 1024)}, "
                  f"in all {sum(r[2] for r in regions if r[0] == '[anon]') // 1024} MiB")
        summary = ", ".join(f"{k} {v}" for k, v in sorted(counts.items()))
        print(f"soak: {seconds:.0f} s, {summary}; memory {before // 1024} MiB before, "
              f"{peak // 1024} MiB at most, {after // 1024} MiB after")
        if failures:
            print("soak: failures:\n  " + "\n  ".join(failures[:20]), file=sys.stderr)
            raise SystemExit(1)
        # Allocators keep some of what was freed; a leak keeps growing with the load.
        if after > before * 1.5 + 24 * 1024:
            raise SystemExit("soak: memory did not come back after the load")
    finally:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        if UNDER_WINE:
            subprocess.run(["wineserver", "-k"], env=environment, stderr=subprocess.DEVNULL)
        log.close()
        if not failures and process.returncode in (0, -15, None):
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
