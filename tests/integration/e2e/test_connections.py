"""Connection handling: channels, requests, admission, counters and faults seen from outside."""
import os
import signal
import socket
import subprocess
import sys
import textwrap
import time

import paramiko
import pytest

from e2e_clients import paramiko_sftp


def connect(server, source="127.0.0.1"):
    sock = socket.create_connection(("127.0.0.1", server.port), timeout=20, source_address=(source, 0))
    t = paramiko.Transport(sock)
    t.connect(username=server.user, password=server.password)
    return t


def connect_when_admitted(server, source):
    """Connects from `source`, retrying while the previous host is still being counted out."""
    for _ in range(100):
        try:
            return connect(server, source=source)
        except (paramiko.SSHException, EOFError, ConnectionError, OSError):
            time.sleep(0.1)
    raise AssertionError(f"{source} was never admitted")


def test_non_session_channels_and_requests_are_refused(start_server):
    s = start_server()
    t = connect(s)
    try:
        with pytest.raises(paramiko.ChannelException) as info:
            t.open_channel("direct-tcpip", dest_addr=("127.0.0.1", 9), src_addr=("127.0.0.1", 1))
        assert info.value.code == 3  # paramiko shows its own text for the code, not ours
        # The connection stays usable: a shell is refused on a session channel...
        ch = t.open_session()
        with pytest.raises(paramiko.SSHException):
            ch.exec_command("ls")
        ch.close()
        # ...and SFTP works on the next one.
        sftp = paramiko.SFTPClient.from_transport(t)
        assert sftp.listdir(".") == []
        # A global request asking for a reply gets a failure and the connection stays up.
        assert t.global_request("keepalive@openssh.com", wait=True) is None
        sftp.close()
        sftp = paramiko.SFTPClient.from_transport(t)
        assert sftp.normalize(".") == "/"
        sftp.close()
    finally:
        t.close()
    s.wait_for(r"^127\.0\.0\.1 connected$")
    assert s.interrupt() == 0
    assert "Served client sessions: 3" in s.lines


def test_second_host_waits_until_the_first_leaves(start_server):
    s = start_server()
    first = connect(s)
    try:
        blocked = socket.create_connection(("127.0.0.1", s.port), timeout=20, source_address=("127.0.0.2", 0))
        blocked.settimeout(10)
        assert blocked.recv(100) == b""  # closed before any identification is sent
        blocked.close()
        s.wait_for(r"^127\.0\.0\.2 connection rejected: Larkspindle! only allows 1 client at a time$")
        same_host = connect(s)  # more connections from the admitted host are fine
        same_host.close()
    finally:
        first.close()
    s.wait_for(r"^127\.0\.0\.1 connected$")
    connect_when_admitted(s, "127.0.0.2").close()
    s.wait_for(r"^127\.0\.0\.2 connected$")


def test_failed_login_does_not_lock_other_hosts_out(start_server):
    s = start_server()
    t = paramiko.Transport(("127.0.0.1", s.port))
    with pytest.raises(paramiko.AuthenticationException):
        t.connect(username=s.user, password="wrong")
    t.close()
    s.wait_for(r"^127\.0\.0\.1 failed to perform handshake: ")
    connect_when_admitted(s, "127.0.0.2").close()


UPLOADER = textwrap.dedent("""
    import os, sys, paramiko
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    t = paramiko.Transport(("127.0.0.1", port))
    t.connect(username=user, password=password)
    sftp = paramiko.SFTPClient.from_transport(t)
    f = sftp.open("partial.bin", "wb")
    chunk = b"x" * 32768
    for i in range(64):
        f.write(chunk)
    f.flush()
    print("written", flush=True)
    sys.stdin.read()
""")


def test_client_killed_mid_upload_keeps_what_was_written(start_server):
    s = start_server()
    p = subprocess.Popen([sys.executable, "-c", UPLOADER, str(s.port), s.user, s.password],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert p.stdout.readline().strip() == b"written"
        p.send_signal(signal.SIGKILL)
        p.wait(10)
    finally:
        if p.poll() is None:
            p.kill()
    s.wait_for(r"^127\.0\.0\.1 disconnected")
    assert (s.root / "partial.bin").stat().st_size == 64 * 32768
    assert s.interrupt() == 0
    assert "Uploaded files:         1" in s.lines
    assert "Uploaded data:          2.1 MB" in s.lines


def test_report_after_transfers(start_server):
    s = start_server()
    (s.root / "d.bin").write_bytes(os.urandom(1500))
    t, sftp = paramiko_sftp(s)
    try:
        sftp.open("d.bin").read()
        with sftp.open("u.bin", "w") as f:
            f.write(b"y" * 12500)
    finally:
        sftp.close()
        t.close()
    s.wait_for(r"^127\.0\.0\.1 disconnected$")
    assert s.interrupt() == 0
    assert s.lines[-6:] == [
        "Served client sessions: 1",
        "Failed client sessions: 0",
        "Uploaded files:         1",
        "Downloaded files:       1",
        "Uploaded data:          12 kB",
        "Downloaded data:        1.5 kB",
    ]
