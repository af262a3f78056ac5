"""Transport edge cases seen from raw sockets and restricted clients:
identification preamble, algorithm negotiation failures, oversized packets,
channel parameters."""
import struct

import asyncssh
import pytest

from ssh_helpers import echo_async, raw_connect, recv_exact, recv_line, recv_until_closed, run

SERVER_CIPHERS = ("[aes128-gcm@openssh.com chacha20-poly1305@openssh.com aes128-ctr aes192-ctr aes256-ctr]")


def _fill(total_without_id, ident=b"SSH-2.0-raw\r\n"):
    """Preamble lines of `total_without_id` bytes followed by `ident`."""
    lines = b""
    while len(lines) + 40 < total_without_id:
        lines += b"x" * 39 + b"\n"
    lines += b"y" * (total_without_id - len(lines) - 1) + b"\n"
    assert len(lines) == total_without_id
    return lines + ident


@pytest.mark.parametrize("preamble,ok", [
    (b"SSH-2.0-raw\r\n", True),
    (b"hello there\r\nsecond line\n" + b"SSH-2.0-raw\r\n", True),
    (_fill(255 - 13), True),          # exactly 255 bytes in all
    (_fill(256 - 13), False),         # one byte more
    (b"z" * 300, False),              # no line end at all
], ids=["plain", "preamble", "255-bytes", "256-bytes", "no-newline"])
def test_identification(server, preamble, ok):
    sock = raw_connect(server.port, preamble)
    try:
        assert recv_line(sock) == b"SSH-2.0-TestServer_1.0\r\n"
        if ok:
            # The KEXINIT follows without waiting for the client's.
            length, padding, msg = struct.unpack(">IBB", recv_exact(sock, 6))
            assert msg == 20 and length < 35000
        else:
            assert server.failure() == "ssh: overflow reading version string"
            recv_until_closed(sock)  # the server closes the socket
    finally:
        sock.close()


def test_oversized_packet_ends_connection(server):
    sock = raw_connect(server.port)
    try:
        recv_line(sock)
        sock.sendall(struct.pack(">IB", 262145, 4) + b"\0" * 64)
        assert server.failure() == "ssh: packet too large (262145 bytes)"
        recv_until_closed(sock)
    finally:
        sock.close()


@pytest.mark.parametrize("options,text", [
    ({"server_host_key_algs": ["ssh-rsa"]},
     "ssh: no common algorithm for host key; client offered: [ssh-rsa], server offered: [ecdsa-sha2-nistp256]"),
    ({"encryption_algs": ["aes128-cbc", "aes256-cbc"]},
     "ssh: no common algorithm for client to server cipher; client offered: [aes128-cbc aes256-cbc], "
     "server offered: " + SERVER_CIPHERS),
    ({"encryption_algs": ["aes128-ctr"], "mac_algs": ["hmac-md5"]},
     "ssh: no common algorithm for client to server MAC; client offered: [hmac-md5], "
     "server offered: [hmac-sha2-256-etm@openssh.com hmac-sha2-256 hmac-sha1 hmac-sha1-96]"),
], ids=["host-key", "cipher", "mac"])
def test_no_common_algorithm(server, options, text):
    with pytest.raises((asyncssh.Error, OSError)):
        run(echo_async(server.port, b"x", **options))
    assert server.failure() == text


def test_channel_with_zero_max_packet_is_refused(server):
    async def attempt():
        async with asyncssh.connect("127.0.0.1", server.port, username="user", password="secret",
                                    known_hosts=None, client_keys=None, agent_path=None) as conn:
            with pytest.raises(asyncssh.ChannelOpenError) as err:
                await conn.create_session(asyncssh.SSHClientSession, max_pktsize=0)
            # The connection stays usable for a proper session.
            chan, _ = await conn.create_session(asyncssh.SSHClientSession, subsystem="sftp")
            chan.close()
            return err.value

    error = run(attempt())
    assert (error.code, error.reason, error.lang) == (2, "invalid request", "en_US.UTF-8")
