#!/usr/bin/env python3
"""Linux programs for a Windows test program under Wine: runs, starts and signals them.

Wine starts this Linux program for the test (usage: linux_runner.py INFO); it writes "control N" to
the file INFO, takes one loopback connection at N and answers its lines, one answer a line. Words
are separated by tabs:
  run ARGV...            runs a program to its end, its output dropped: "rc N" (-1: not started)
  start OUT ERR ARGV...  starts one with its output and errors into the files OUT and ERR (empty:
                         dropped): "id N" (0: not started)
  signal ID SIGNAL       sends it a signal (by number) and, for SIGKILL, waits for its end: "ok"
  ended ID               "yes" once it has ended (and is reaped), else "no"
When the connection ends, every program still running is killed and the runner ends.
"""
import os
import signal
import socket
import subprocess
import sys

CONTROL_WAIT_S = 30


def main():
    info = sys.argv[1]
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    with open(info + ".new", "w") as f:
        f.write("control %d\n" % server.getsockname()[1])
    os.rename(info + ".new", info)
    server.settimeout(CONTROL_WAIT_S)
    connection, _ = server.accept()
    server.close()
    connection.settimeout(None)
    lines = connection.makefile("r", encoding="utf-8")
    children = {}

    def sink(name):
        return open(name, "wb") if name else subprocess.DEVNULL

    try:
        for line in iter(lines.readline, ""):
            words = line.rstrip("\n").split("\t")
            answer = "error"
            try:
                if words[0] == "run":
                    answer = "rc %d" % subprocess.run(words[1:], stdin=subprocess.DEVNULL,
                                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
                elif words[0] == "start":
                    p = subprocess.Popen(words[3:], stdin=subprocess.DEVNULL, stdout=sink(words[1]), stderr=sink(words[2]))
                    children[p.pid] = p
                    answer = "id %d" % p.pid
                elif words[0] == "signal":
                    p = children[int(words[1])]
                    if p.poll() is None:
                        p.send_signal(int(words[2]))
                    if int(words[2]) == signal.SIGKILL:
                        p.wait()
                    answer = "ok"
                elif words[0] == "ended":
                    answer = "yes" if children[int(words[1])].poll() is not None else "no"
            except (OSError, KeyError, ValueError, IndexError):
                answer = "rc -1" if words[0] == "run" else "id 0" if words[0] == "start" else "error"
            connection.sendall((answer + "\n").encode())
    finally:
        for p in children.values():
            if p.poll() is None:
                p.kill()
                p.wait()
        connection.close()


if __name__ == "__main__":
    main()
