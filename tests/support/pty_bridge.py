#!/usr/bin/env python3
"""The device side of a pseudo-terminal for a Windows test program under Wine.

Wine starts this Linux program for the test: it opens a pseudo-terminal, links the first free
COM name from COM10 up of the Wine prefix to its slave (names above COM9 are the ones that need
the \\\\.\\ form), writes "COMn <port>" to the file it was given, and relays the master side over
one loopback TCP connection: what the test sends goes to the line, what the port under test writes
comes back. A second connection asks for the line's settings: "termios" is answered by
"speed=N csize=N parenb=0|1 parodd=0|1 cstopb=0|1" (as the port under test set them, on the
slave), "hangup" closes the master, "reopen" hangs up and brings a new pseudo-terminal up under the
same COM name ("ok"). When the data connection ends the master is closed (the line hangs up), the
link removed and the program ends. The simulator under Wine (tools/sim/pty_end_win.cpp) is such a
device side, as the tests are.
"""
import os
import pty
import select
import socket
import sys
import termios
import tty

FIRST_PORT = 10
LAST_PORT = 255

SPEEDS = {getattr(termios, n): int(n[1:]) for n in dir(termios) if n.startswith("B") and n[1:].isdigit()}
SIZES = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}


def dosdevices():
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    return os.path.join(prefix, "dosdevices")


def settings(fd):
    a = termios.tcgetattr(fd)
    c = a[2]
    return "speed=%d csize=%d parenb=%d parodd=%d cstopb=%d\n" % (
        SPEEDS.get(a[5], a[5]), SIZES.get(c & termios.CSIZE, 0), bool(c & termios.PARENB),
        bool(c & termios.PARODD), bool(c & termios.CSTOPB))


def open_line():
    master, slave = pty.openpty()
    tty.setraw(slave)
    # The slave stays open here, so that the line stays up while the port closes and opens again.
    os.set_blocking(master, False)
    return master, slave


def relink(slave, link):
    new = link + ".new"
    if os.path.lexists(new):
        os.unlink(new)
    os.symlink(os.ttyname(slave), new)
    os.rename(new, link)


def main():
    info_path = sys.argv[1]
    master, slave = open_line()
    link = None
    for n in range(FIRST_PORT, LAST_PORT + 1):
        candidate = os.path.join(dosdevices(), "com%d" % n)
        try:
            os.symlink(os.ttyname(slave), candidate)
        except FileExistsError:
            continue
        link, name = candidate, "COM%d" % n
        break
    if link is None:
        sys.exit("pty_bridge: no free COM name")
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(2)
    with open(info_path + ".new", "w") as f:
        f.write("%s %d %s\n" % (name, server.getsockname()[1], os.ttyname(slave)))
    os.rename(info_path + ".new", info_path)
    try:
        server.settimeout(30)
        data, _ = server.accept()
        data.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        server.settimeout(None)
        control = None
        while True:
            watched = [data, server] + ([control] if control else []) + ([master] if master is not None else [])
            ready, _, _ = select.select(watched, [], [])
            if server in ready:
                if control:
                    control.close()
                control, _ = server.accept()
            if control in ready:
                line = control.recv(256)
                if not line:
                    control.close()
                    control = None
                elif line.startswith(b"reopen"):
                    if master is not None:
                        os.close(master)
                    os.close(slave)
                    master, slave = open_line()
                    relink(slave, link)
                    control.sendall(b"ok\n")
                elif line.startswith(b"hangup"):
                    # The far end goes away: the port under test finds its line gone.
                    if master is not None:
                        os.close(master)
                        master = None
                    control.sendall(b"ok\n")
                elif master is not None:
                    control.sendall(settings(slave).encode())
                else:
                    control.sendall(b"hung up\n")
            if master is not None and master in ready:
                try:
                    chunk = os.read(master, 4096)
                except (BlockingIOError, OSError):
                    chunk = b""
                if chunk:
                    data.sendall(chunk)
            if data in ready:
                chunk = data.recv(4096)
                if not chunk:
                    break
                if master is not None:
                    os.write(master, chunk)
    finally:
        os.unlink(link)


if __name__ == "__main__":
    main()
