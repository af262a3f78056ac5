"""Interoperability of the transport with real clients: every offered
algorithm, OpenSSH, paramiko, and re-keying started by either side."""
import os
import subprocess

import paramiko
import pytest

from ssh_helpers import PASSWORD, USER, KexCounter, echo_async, run

KEX = ["curve25519-sha256@libssh.org", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521",
       "diffie-hellman-group14-sha1"]
CIPHERS = ["aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com", "aes128-ctr", "aes192-ctr", "aes256-ctr"]
MACS = ["hmac-sha2-256-etm@openssh.com", "hmac-sha2-256", "hmac-sha1", "hmac-sha1-96"]

CASES = ([{"kex_algs": [k]} for k in KEX] + [{"encryption_algs": [c]} for c in CIPHERS] +
         [{"encryption_algs": ["aes128-ctr"], "mac_algs": [m]} for m in MACS])


@pytest.mark.parametrize("forced", CASES, ids=lambda f: "+".join(v[0] for v in f.values()))
def test_asyncssh_each_algorithm(server, forced):
    payload = os.urandom(100_000)
    assert run(echo_async(server.port, payload, **forced)) == payload
    assert server.next_event("SESSION DONE")


def test_openssh_login_and_subsystem(server, tmp_path):
    payload = os.urandom(300_000)
    (tmp_path / "in").write_bytes(payload)
    with open(tmp_path / "in", "rb") as stdin:
        proc = subprocess.run(
            ["sshpass", "-p", PASSWORD, "ssh", "-p", str(server.port), "-o", "StrictHostKeyChecking=no",
             "-o", "UserKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=no", "-o", "BatchMode=no",
             "-s", f"{USER}@127.0.0.1", "sftp"],
            stdin=stdin, capture_output=True, timeout=60)
    assert proc.stdout == payload, proc.stderr
    assert b"test banner" in proc.stderr
    assert server.next_event("SESSION DONE")


def test_openssh_client_rekey(server, tmp_path):
    payload = os.urandom(400_000)
    (tmp_path / "in").write_bytes(payload)
    with open(tmp_path / "in", "rb") as stdin:
        proc = subprocess.run(
            ["sshpass", "-p", PASSWORD, "ssh", "-v", "-p", str(server.port), "-o", "StrictHostKeyChecking=no",
             "-o", "UserKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=no", "-o", "RekeyLimit=64K",
             "-s", f"{USER}@127.0.0.1", "sftp"],
            stdin=stdin, capture_output=True, timeout=60)
    assert proc.stdout == payload
    assert proc.stderr.count(b"SSH2_MSG_KEXINIT sent") >= 2, proc.stderr.decode(errors="replace")[-3000:]


def _paramiko_echo(port, payload, pkey=None):
    client = paramiko.SSHClient()
    client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    client.connect("127.0.0.1", port, username=USER, password=PASSWORD, pkey=pkey, look_for_keys=False,
                   allow_agent=False, timeout=15)
    try:
        chan = client.get_transport().open_session()
        chan.invoke_subsystem("sftp")
        chan.sendall(payload)
        chan.shutdown_write()
        got = bytearray()
        while True:
            chunk = chan.recv(65536)
            if not chunk:
                break
            got.extend(chunk)
        return bytes(got)
    finally:
        client.close()


@pytest.mark.parametrize("with_key", [False, True], ids=["password", "key-then-password"])
def test_paramiko(server, with_key):
    payload = os.urandom(200_000)
    pkey = paramiko.ECDSAKey.generate() if with_key else None
    assert _paramiko_echo(server.port, payload, pkey) == payload


@pytest.mark.parametrize("side", ["client", "server-bytes", "server-packets"])
def test_rekey_with_data_flowing(start_server, side):
    # Either the client or the server has a small budget; the data crosses
    # at least one re-key in both directions.
    server_args = {"server-bytes": ["--rekey-bytes", 65536], "server-packets": ["--rekey-packets", 20]}
    srv = start_server(*server_args.get(side, []))
    options = {"rekey_bytes": 65536} if side == "client" else {}
    payload = os.urandom(1_000_000)
    with KexCounter() as kex:
        assert run(echo_async(srv.port, payload, **options)) == payload
    # Only one side has a budget small enough for this payload (the other's
    # is 1 GiB or more), so any exchange after the first was started by it.
    assert kex.completed >= 2
