#!/usr/bin/python3
"""Throughput benchmarks. Prints figures; asserts nothing.

  /usr/bin/python3 bench/bench.py [--size-mib 1024] [--skip-openssh]

1. Transport: 1 GiB through one SSH channel in each direction (bench/channel_server
   with the OpenSSH client), per cipher, next to `openssl speed` of that cipher.
2. SFTP: download and upload of a file on tmpfs with OpenSSH sftp, per cipher,
   against larkspin and against OpenSSH's sshd + sftp-server on the same machine;
   MB/s, server CPU seconds per GiB, server peak RSS; and a listing of a
   10,000-entry directory.
Run from the repository root after building Release into build/.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("LARKSPIN_BUILD_DIR", REPO / "build"))
CIPHERS = ["aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com"]
OPENSSL_NAMES = {"aes128-gcm@openssh.com": "aes-128-gcm", "chacha20-poly1305@openssh.com": "chacha20-poly1305"}
PASSWORD = "bench-secret"
TICK = os.sysconf("SC_CLK_TCK")
SSH_OPTS = ["-oStrictHostKeyChecking=no", "-oUserKnownHostsFile=/dev/null", "-oLogLevel=ERROR",
            "-oPubkeyAuthentication=no", "-oPreferredAuthentications=password", "-oBatchMode=no"]


def cpu_seconds(pid, children=False):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    if children:
        ticks += int(fields[13]) + int(fields[14])
    return ticks / TICK


def peak_rss_mib(pid):
    m = re.search(r"VmHWM:\s+(\d+) kB", pathlib.Path(f"/proc/{pid}/status").read_text())
    return int(m.group(1)) / 1024


def openssl_speed(cipher):
    out = subprocess.run(["openssl", "speed", "-evp", OPENSSL_NAMES[cipher], "-bytes", "16384", "-seconds", "2"],
                         capture_output=True, text=True).stdout
    m = re.search(r"^\S+\s+([\d.]+)k\s*$", out.strip().splitlines()[-1])
    return float(m.group(1)) * 1000 / 1e6 if m else float("nan")


def start(cmd, **kw):
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    return p


def wait_port(p, rx):
    for line in p.stdout:
        m = re.search(rx, line)
        if m:
            return int(m.group(1))
    raise RuntimeError("server did not start")


def bench_transport(size):
    print(f"\n## Transport: {size >> 20} MiB through one channel (server: bench/channel_server)")
    print(f"{'cipher':32} {'direction':10} {'MB/s':>8} {'CPU s/GiB':>10} {'openssl speed MB/s':>20}")
    srv = start([str(BUILD / "bench" / "channel_server"), "user", PASSWORD])
    port = wait_port(srv, r"PORT (\d+)")
    try:
        for cipher in CIPHERS:
            speed = openssl_speed(cipher)
            for direction in ("upload", "download"):
                ssh = ["sshpass", "-p", PASSWORD, "ssh", *SSH_OPTS, "-c", cipher, "-p", str(port), "-s",
                       "user@127.0.0.1", "sftp"]
                cpu0, t0 = cpu_seconds(srv.pid), time.monotonic()
                if direction == "upload":
                    feed = subprocess.Popen(["sh", "-c", f"echo sink; head -c {size} /dev/zero"],
                                            stdout=subprocess.PIPE)
                    subprocess.run(ssh, stdin=feed.stdout, stdout=subprocess.DEVNULL)
                    feed.wait()
                else:
                    subprocess.run(ssh, input=f"source {size}\n".encode(), stdout=subprocess.DEVNULL)
                dt, cpu = time.monotonic() - t0, cpu_seconds(srv.pid) - cpu0
                print(f"{cipher:32} {direction:10} {size / dt / 1e6:8.0f} {cpu * (1 << 30) / size:10.2f} {speed:20.0f}")
    finally:
        srv.kill()
        srv.wait()


class Larkspin:
    name = "larkspin"

    def __init__(self, root):
        self.p = start([str(BUILD / "larkspin"), "serve", "-b", "127.0.0.1:0", "-d", str(root), "-u", "user",
                        "-p", PASSWORD])
        self.port = wait_port(self.p, r"Listening on 127\.0\.0\.1:(\d+)")
        self.pid = self.p.pid
        self.auth = ["sshpass", "-p", PASSWORD]
        self.opts = list(SSH_OPTS)
        self.user = "user"
        self.prefix = ""

    def cpu(self):
        return cpu_seconds(self.pid)

    def stop(self):
        self.p.kill()
        self.p.wait()


class OpenSSH:
    """sshd on a loopback port with a throw-away host key and client key."""
    name = "openssh sshd"

    def __init__(self, root, work):
        self.work = work
        for key in ("host", "client"):
            if not (work / key).exists():
                subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(work / key)], check=True)
        shutil.copy(work / "client.pub", work / "authorized_keys")
        sftp_server = next(p for p in ("/usr/lib/openssh/sftp-server", "/usr/libexec/sftp-server") if os.path.exists(p))
        (work / "sshd_config").write_text(f"""
HostKey {work}/host
ListenAddress 127.0.0.1
AuthorizedKeysFile {work}/authorized_keys
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
UsePAM no
PidFile {work}/sshd.pid
Subsystem sftp {sftp_server}
""")
        import socket
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        os.makedirs("/run/sshd", exist_ok=True)
        self.p = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", str(work / "sshd_config"), "-p", str(self.port)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        self.pid = self.p.pid
        self.auth = []
        self.opts = ["-oStrictHostKeyChecking=no", "-oUserKnownHostsFile=/dev/null", "-oLogLevel=ERROR",
                     "-i", str(work / "client")]
        self.user = "root"
        self.prefix = str(root) + "/"

    def cpu(self):
        return cpu_seconds(self.pid, children=True)

    def stop(self):
        self.p.kill()
        self.p.wait()


def sftp_run(server, cipher, commands):
    cmd = [*server.auth, "sftp", *server.opts, "-c", cipher, "-P", str(server.port), "-b", "-",
           f"{server.user}@127.0.0.1"]
    subprocess.run(cmd, input="\n".join(commands).encode(), check=True, stdout=subprocess.DEVNULL)


def bench_sftp(size, with_openssh):
    shm = pathlib.Path(tempfile.mkdtemp(dir="/dev/shm", prefix="larkspin-bench-"))
    try:
        root = shm / "root"
        root.mkdir()
        local = shm / "local"
        local.mkdir()
        with open(root / "big.bin", "wb") as f:
            f.truncate(size)
        listing = root / "many"
        listing.mkdir()
        for i in range(10000):
            (listing / f"f{i:05d}").touch()
        servers = [("larkspin", lambda: Larkspin(root))]
        if with_openssh:
            servers.append(("openssh sshd", lambda: OpenSSH(root, shm)))
        print(f"\n## SFTP with OpenSSH sftp, a {size >> 20} MiB file on tmpfs")
        print(f"{'server':14} {'cipher':32} {'direction':10} {'MB/s':>8} {'CPU s/GiB':>10} {'peak RSS MiB':>13}")
        for name, make in servers:
            for cipher in CIPHERS:
                for direction in ("download", "upload"):
                    srv = make()
                    try:
                        p = srv.prefix
                        cmds = ([f"get {p}big.bin {local}/big.bin"] if direction == "download"
                                else [f"put {local}/big.bin {p}up.bin"])
                        if direction == "upload" and not (local / "big.bin").exists():
                            with open(local / "big.bin", "wb") as f:
                                f.truncate(size)
                        cpu0, t0 = srv.cpu(), time.monotonic()
                        sftp_run(srv, cipher, cmds)
                        dt = time.monotonic() - t0
                        time.sleep(0.3)  # let sshd reap its children so their CPU time is counted
                        cpu = srv.cpu() - cpu0
                        rss = peak_rss_mib(srv.pid) if name == "larkspin" else float("nan")
                        print(f"{name:14} {cipher:32} {direction:10} {size / dt / 1e6:8.0f} "
                              f"{cpu * (1 << 30) / size:10.2f} {rss:13.1f}")
                    finally:
                        srv.stop()
            srv = make()
            try:
                t0 = time.monotonic()
                sftp_run(srv, CIPHERS[0], [f"ls -l {srv.prefix}many"])
                print(f"{name:14} listing of 10,000 entries (ls -l): {time.monotonic() - t0:.2f} s")
            finally:
                srv.stop()
    finally:
        shutil.rmtree(shm, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--skip-openssh", action="store_true", help="do not measure OpenSSH's sshd")
    ap.add_argument("--only", choices=["transport", "sftp"])
    a = ap.parse_args()
    size = a.size_mib << 20
    with_openssh = not a.skip_openssh and os.path.exists("/usr/sbin/sshd")
    if not a.skip_openssh and not with_openssh:
        print("(openssh-server is not installed: apt-get install openssh-server to compare with sshd)")
    if a.only in (None, "transport"):
        bench_transport(size)
    if a.only in (None, "sftp"):
        bench_sftp(size, with_openssh)


if __name__ == "__main__":
    sys.exit(main())
