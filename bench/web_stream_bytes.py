#!/usr/bin/python3
"""Bytes a minute that an open page's event stream carries, with the program running headless on the
simulator at the default scan period: the stream of whole statuses (what the page took before), the
stream of changes, and that compressed (what a browser's page takes now), side by side on the same run, so the scan and the
simulator's readings are the same for both.

  bench/web_stream_bytes.py --tevrf build/src/tevrf --sim build/tools/tevrf-sim [--seconds 60]
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time


def count_stream(port, target, seconds, counts, key, started):
    path, _, extra = target.partition(" ")
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (path.encode(), extra.encode()))
    s.settimeout(1)
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(4096)
    started.wait()
    end = time.time() + seconds
    n = 0
    while time.time() < end:
        try:
            n += len(s.recv(65536))
        except socket.timeout:
            pass
    counts[key] = n
    s.close()


# What a browser's page sends: the stream of changes, compressed.
GZIP = "/api/v1/events?changes=1 Accept-Encoding: gzip, deflate, br\r\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tevrf", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--seconds", type=int, default=60)
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="tevrf-bytes-")
    sim = subprocess.Popen([args.sim, "--port", "0", "--probes", "14"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    copy = None
    try:
        sim_port = int(re.search(r":(\d+)", sim.stdout.readline()).group(1))
        cli = os.path.join(tmp, "k1.cli")
        with open(cli, "wb") as f:
            # No ScanPeriod: the default one.
            f.write(b"[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=%d\r\n[Options]\r\nEnableLogFile=0\r\n" % sim_port)
        env = dict(os.environ, TEVRF_LOCK_DIR=tmp, XDG_CONFIG_HOME=os.path.join(tmp, "cfg"), QT_QPA_PLATFORM="offscreen")
        out = open(os.path.join(tmp, "copy.out"), "wb")
        copy = subprocess.Popen([args.tevrf, "--headless", "--channel", "1", "-c" + cli, "--web", "127.0.0.1:0"],
                                env=env, stdout=out, stderr=subprocess.STDOUT)
        peer = os.path.join(tmp, "TEV-RFConfigurator_1.web")
        deadline = time.time() + 60
        port = 0
        while not port and time.time() < deadline:
            try:
                with open(peer) as f:
                    port = json.load(f).get("port", 0)
            except (OSError, ValueError):
                time.sleep(0.1)
        if not port:
            raise SystemExit("the copy did not start its web server")
        # The scan under way: every probe has been read once.
        time.sleep(10)
        counts = {}
        started = threading.Event()
        readers = [threading.Thread(target=count_stream, args=(port, t, args.seconds, counts, t, started))
                   for t in ("/api/v1/events", "/api/v1/events?changes=1", GZIP)]
        for r in readers:
            r.start()
        time.sleep(1)
        started.set()
        for r in readers:
            r.join()
        whole = counts["/api/v1/events"] * 60 / args.seconds
        changes = counts["/api/v1/events?changes=1"] * 60 / args.seconds
        gzip = counts[GZIP] * 60 / args.seconds
        print("[ figure ] an open page's event stream at the default scan period, %d s measured:" % args.seconds)
        print("           whole statuses (before): %9.0f bytes a minute, %6.1f MB a day" % (whole, whole * 1440 / 1e6))
        print("           changes only:            %9.0f bytes a minute, %6.1f MB a day" % (changes, changes * 1440 / 1e6))
        print("           changes, gzip (now):     %9.0f bytes a minute, %6.1f MB a day" % (gzip, gzip * 1440 / 1e6))
        print("           ratio now/before: %.3f" % (gzip / whole if whole else float("nan")))
    finally:
        if copy and copy.poll() is None:
            copy.send_signal(signal.SIGTERM)
            copy.wait(30)
        sim.terminate()
        sim.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
