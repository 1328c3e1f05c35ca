#!/usr/bin/python3
"""Readers that pause after the other peer closed in order, through a real
TessalyApp (offscreen, a settings store of its own per case) and direct, with
no program in between. Not a test: the cases take minutes, as the program's
bounds are not shortened.

  paused_readers.py APP CASE... [--runs N]      CASE is one of these, or all:
    rate50-http rate50-pass rate50-direct
        curl --limit-rate 50k of 10.5 MB from a server that hands it all to
        its kernel at once and closes in order
    rate20-http rate20-direct
        the same with --limit-rate 20k of 20 MB (about 17 minutes)
    ftp-proxy ftp-direct
        curl --limit-rate 50k of 10.5 MB from pyftpdlib, passive
    sigstop-http sigstop-direct
        curl --limit-rate 1M of 8 MB, stopped (SIGSTOP) 2 s in, continued 60 s later
    mirror-pass mirror-direct
        a client sends 3 MB and half-closes; its server reads 1 MB, pauses
        90 s, then reads on
    stops-http stops-pass stops-direct
        a client reads 1 MB of 3 MB, then nothing: how long after its server
        closed it is reset (watched for 400 s)

Every case, and each of N runs of it, runs at once with its own program and
ports; one line is printed per case as it ends. `all` takes as long as its
slowest case, rate20 (about 17 minutes). Needs curl, and pyftpdlib for
/usr/bin/python3.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

MB = 1_000_000
CASES = ["rate50-http", "rate50-pass", "rate50-direct", "rate20-http", "rate20-direct",
         "ftp-proxy", "ftp-direct", "sigstop-http", "sigstop-direct", "mirror-pass", "mirror-direct",
         "stops-http", "stops-pass", "stops-direct"]
DATA = {n: os.urandom(n) for n in (3 * MB, 8 * MB, 10_500_000, 20 * MB)}
# The paused reader's own buffer, fixed: grown by the kernel, it could take all that is left.
SMALL_RCVBUF = 256 * 1024
CURL_ENV = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
FTPD = """
import logging, sys, time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.ERROR)
auth = DummyAuthorizer()
auth.add_user("alice", "secret", sys.argv[1], perm="elr")
FTPHandler.authorizer = auth
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.address[1], flush=True)
deadline = time.monotonic() + 1500
while time.monotonic() < deadline:
    server.serve_forever(timeout=0.2, blocking=False)
"""


def start(app, proto, server_port=0, more_servers=(), limit=None):
    """A TessalyApp with one port of `proto` (pass, http or ftp); returns it and the port.
    With more_servers, one more Pass Through port to each; proc.ports lists every port.
    With limit, its soft and hard limit of open descriptors. stop() gives its stderr."""
    home = tempfile.mkdtemp()
    probes = [socket.socket() for _ in range(1 + len(more_servers))]
    for probe in probes:   # all bound at once, so the system picks distinct ports
        probe.bind(("127.0.0.1", 0))
    ports = [probe.getsockname()[1] for probe in probes]
    for probe in probes:
        probe.close()
    port = ports[0]
    os.makedirs(home + "/config/Tessaly")
    with open(home + "/config/Tessaly/Tessaly.ini", "w") as f:
        f.write("[FirstRun]\nFirstRun=False\n[Options]\nShowConfigAtStartUp=0\n")
        if proto == "pass":
            f.write("[Protocols]\n")
            for p, server in zip(ports, [server_port, *more_servers]):
                f.write(f"{p}=Pass Through\n"
                        f"Pass%20Through\\Port%20{p}\\Server=127.0.0.1\n"
                        f"Pass%20Through\\Port%20{p}\\Port={server}\n")
        else:
            f.write(f"[Protocols]\n{port}={proto.upper()}\n")
        f.write("[PortsInUse]\n" + "".join(f"{p}=Paused\n" for p in ports))
    env = dict(os.environ, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               QT_QPA_PLATFORM="offscreen", TSY_AUTO_ANSWER="1", TSY_QUIT_ON_EOF="1",
               TSY_PRINT_ERROR_LOG="1")
    # prlimit sets the limit and execs the program: no code runs in a forked copy of this one.
    argv = [app] if limit is None else ["prlimit", f"--nofile={limit}:{limit}", app]
    with open(home + "/stderr.txt", "w") as err:
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err)
    proc.home, proc.ports = home, ports
    for p in ports:
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", p), 0.2).close()
                break
            except OSError:
                time.sleep(0.1)
        else:
            stop(proc)
            raise RuntimeError("the program never listened")
    return proc, port


def stop(proc):
    """Ends the program through its standard input; returns what it wrote on stderr."""
    if proc is None:
        return ""
    proc.stdin.close()
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    with open(proc.home + "/stderr.txt", errors="replace") as f:
        err = f.read()
    shutil.rmtree(proc.home, ignore_errors=True)
    return err


class Server:
    """Answers each request head with all of `data` at once, then closes in order.
    A connection that ends before its head (the program's start-up probe) is dropped."""

    def __init__(self, data):
        self.data, self.closed = data, None
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn = self.listener.accept()[0]
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        head = b""
        while b"\r\n\r\n" not in head:
            b = conn.recv(4096)
            if not b:
                conn.close()
                return
            head += b
        try:
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                         % len(self.data) + self.data)
        except OSError:
            pass
        conn.close()
        self.closed = time.time()


def curl(args, data, sigstop=False):
    """Runs curl to a file; returns what it got, judged against `data`."""
    out = tempfile.mktemp()
    t0 = time.time()
    # A group of its own: a stopped curl in a group left orphaned (its shell gone) is sent SIGHUP.
    p = subprocess.Popen(["curl", "-sS", "--max-time", "1300", "-o", out] + args, env=CURL_ENV,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, process_group=0)
    if sigstop:
        time.sleep(2)
        p.send_signal(signal.SIGSTOP)
        time.sleep(60)
        p.send_signal(signal.SIGCONT)
    err = p.communicate()[1].strip().replace("curl: ", "")
    got = open(out, "rb").read() if os.path.exists(out) else b""
    if os.path.exists(out):
        os.remove(out)
    whole = "whole (byte-exact)" if got == data else "SHORT"
    return t0, (f"{len(got)} of {len(data)} bytes, {whole}, curl exit {p.returncode}"
                f"{' (' + err + ')' if err else ''}, {time.time() - t0:.0f} s")


def http_case(app, via, size, rate, sigstop=False):
    srv, proc = Server(DATA[size]), None
    url = f"http://127.0.0.1:{srv.port}/f"
    args = ["--limit-rate", rate]
    try:
        if via == "http":
            proc, port = start(app, "http")
            args += ["-x", f"http://127.0.0.1:{port}", url]
        elif via == "pass":
            proc, port = start(app, "pass", srv.port)
            args += ["--noproxy", "*", f"http://127.0.0.1:{port}/f"]
        else:
            args += ["--noproxy", "*", url]
        t0, line = curl(args, DATA[size], sigstop)
        closed = f"{srv.closed - t0:.1f} s in" if srv.closed else "never"
        return f"{line}; the server closed {closed}"
    finally:
        stop(proc)


def ftp_case(app, via):
    root, proc = tempfile.mkdtemp(), None
    with open(root + "/f", "wb") as f:
        f.write(DATA[10_500_000])
    ftpd = subprocess.Popen(["/usr/bin/python3", "-c", FTPD, root], stdout=subprocess.PIPE, text=True)
    try:
        server_port = int(ftpd.stdout.readline())
        if via == "proxy":
            proc, port = start(app, "ftp")
            url = f"ftp://alice%40127.0.0.1%3A{server_port}:secret@127.0.0.1:{port}/f"
        else:
            url = f"ftp://alice:secret@127.0.0.1:{server_port}/f"
        return curl(["--limit-rate", "50k", "--disable-epsv", url], DATA[10_500_000])[1]
    finally:
        stop(proc)
        ftpd.terminate()
        ftpd.wait()
        shutil.rmtree(root)


def read_to_end(sock, got):
    try:
        while True:
            b = sock.recv(1 << 20)
            if not b:
                return "end"
            got += b
    except ConnectionResetError:
        return "reset"
    except OSError as e:
        return repr(e)


def mirror_case(app, via):
    data, proc, sent = DATA[3 * MB], None, {}
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_RCVBUF)
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)
    listener.settimeout(10)
    port = listener.getsockname()[1]
    try:
        if via == "pass":
            proc, port = start(app, "pass", port)
            listener.accept()[0].close()   # the start-up probe went through to us
        client = socket.create_connection(("127.0.0.1", port))
        client.settimeout(300)

        def send():
            try:
                client.sendall(data)
                client.shutdown(socket.SHUT_WR)
                sent["half-closed"] = time.time()
                sent["then"] = read_to_end(client, bytearray())
            except OSError as e:
                sent["then"] = f"failed to send: {e!r}"
        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        server = listener.accept()[0]
        server.settimeout(300)
        got = bytearray()
        while len(got) < MB:
            b = server.recv(MB - len(got))
            if not b:
                break
            got += b
        pause = time.time()
        time.sleep(90)
        how = read_to_end(server, got)
        server.close()
        sender.join(60)
        whole = "whole (byte-exact)" if got == data else "SHORT"
        d = sent["half-closed"] - pause if "half-closed" in sent else None
        closed = (f"half-closed {abs(d):.1f} s {'before' if d < 0 else 'into'} the pause"
                  if d is not None else "never half-closed")
        return (f"the server got {len(got)} of {len(data)} bytes, {whole}, then {how}; the client "
                f"{closed}, then {sent.get('then', 'still waited')}")
    finally:
        stop(proc)


def stops_case(app, via):
    srv, proc = Server(DATA[3 * MB]), None
    try:
        if via == "http":
            proc, port = start(app, "http")
            path = f"http://127.0.0.1:{srv.port}/f"
        elif via == "pass":
            proc, port = start(app, "pass", srv.port)
            path = "/f"
        else:
            port, path = srv.port, "/f"
        c = socket.socket()
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SMALL_RCVBUF)
        c.settimeout(60)
        c.connect(("127.0.0.1", port))
        c.sendall(f"GET {path} HTTP/1.0\r\n\r\n".encode())
        got = 0
        while got < MB:
            b = c.recv(MB - got)
            if not b:
                return f"read {got} bytes, then the end"
            got += len(b)
        t0 = time.time()
        while srv.closed is None and time.time() - t0 < 60:
            time.sleep(0.1)
        if srv.closed is None:
            return f"read {got} bytes; the server never finished sending"
        while time.time() - srv.closed < 400:
            state = c.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]
            if state != 1:   # no longer ESTABLISHED: 7 is CLOSE (a reset), 8 CLOSE_WAIT (a FIN)
                how = {7: "was reset", 8: "got a FIN"}.get(state, f"went to TCP state {state}")
                return f"read {got} bytes, then nothing: {how} {time.time() - srv.closed:.1f} s after the server closed"
            time.sleep(0.5)
        return f"read {got} bytes, then nothing: still connected 400 s after the server closed"
    finally:
        stop(proc)


def run(app, case):
    kind, via = case.split("-")
    if kind == "rate50":
        return http_case(app, via, 10_500_000, "50k")
    if kind == "rate20":
        return http_case(app, via, 20 * MB, "20k")
    if kind == "sigstop":
        return http_case(app, via, 8 * MB, "1M", sigstop=True)
    return {"ftp": ftp_case, "mirror": mirror_case, "stops": stops_case}[kind](app, via)


def main():
    args = sys.argv[1:]
    runs = 1
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    if len(args) < 2 or any(c not in CASES + ["all"] for c in args[1:]):
        sys.exit(__doc__)
    app, cases = os.path.abspath(args[0]), CASES if "all" in args[1:] else args[1:]
    lock, t0 = threading.Lock(), time.time()

    def one(case, n):
        try:
            line = run(app, case)
        except Exception as e:   # one case failing must not hide the others
            line = f"failed: {e!r}"
        with lock:
            print(f"{case} #{n}: {line}", flush=True)

    threads = [threading.Thread(target=one, args=(c, n), daemon=True)
               for c in cases for n in range(1, runs + 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(1.0, 1800 - (time.time() - t0)))
    left = [t for t in threads if t.is_alive()]
    print(f"{len(threads) - len(left)} of {len(threads)} cases ended, in {time.time() - t0:.0f} s", flush=True)


if __name__ == "__main__":
    main()
