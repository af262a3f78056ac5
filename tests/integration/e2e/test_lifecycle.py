"""Start-up, listener lines, the shutdown report and start-up failures."""
import signal
import socket
import subprocess
import time

from larkspin_server import LARKSPIN, Server

REPORT_ZERO = [
    "Served client sessions: 0",
    "Failed client sessions: 0",
    "Uploaded files:         0",
    "Downloaded files:       0",
    "Uploaded data:          0 B",
    "Downloaded data:        0 B",
]


def test_banner_listener_lines_and_report_on_interrupt(start_server):
    s = start_server()
    assert s.lines[0] == "Quenvault Larkspindle! v4.0.0"
    assert s.lines[1] == f"Listening on 127.0.0.1:{s.port}"
    s.wait_for(r"^Host key fingerprint: SHA256:[A-Za-z0-9+/]{43}$")
    assert s.interrupt() == 0
    assert s.lines[-6:] == REPORT_ZERO


def test_host_key_changes_at_every_start(start_server):
    prints = []
    for _ in range(2):
        s = start_server()
        prints.append(s.wait_for(r"^Host key fingerprint: (\S+)$").group(1))
        s.stop()
    assert prints[0] != prints[1]


def test_nolog_prints_nothing_and_still_ends_cleanly(tmp_path):
    s = Server(["--bindto", "127.0.0.1:0", "--dir", str(tmp_path), "--nolog"])
    # Nothing tells us the port; wait until the process has its listening socket.
    for _ in range(200):
        out = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
        if f"pid={s.proc.pid}," in out:
            break
        time.sleep(0.05)
    else:
        raise AssertionError("server never listened")
    assert s.interrupt() == 0
    assert s.lines == []


def test_bind_failure_exits_with_status_1(tmp_path):
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen()
    port = busy.getsockname()[1]
    try:
        for bind in (f"127.0.0.1:{port}", "[::1]:0", "not an address"):
            p = subprocess.run([str(LARKSPIN), "serve", "--bindto", bind, "--dir", str(tmp_path)],
                               capture_output=True, timeout=20, stdin=subprocess.DEVNULL)
            lines = p.stdout.decode().splitlines()
            assert p.returncode == 1, bind
            assert lines[0] == "Quenvault Larkspindle! v4.0.0"
            assert lines[1].startswith(
                "Failed to bind and listen (consider using a different --bindto parameter): "), lines
            assert len(lines) == 2
    finally:
        busy.close()


def test_terminate_signal_ends_without_report(start_server):
    s = start_server()
    s.proc.send_signal(signal.SIGTERM)
    assert s.proc.wait(20) == -signal.SIGTERM
    s._reader.join(5)
    assert not any(line.startswith("Served client sessions") for line in s.lines)
