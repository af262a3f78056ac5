"""Client-side helpers shared by the SSH transport tests."""
import asyncio
import logging
import socket

import asyncssh

USER = "user"
PASSWORD = "secret"


class Collector(asyncssh.SSHClientSession):
    def __init__(self):
        self.data = bytearray()

    def data_received(self, data, datatype):
        self.data.extend(data)


async def echo_async(port, payload, **options):
    """Logs in with asyncssh, opens a session with the "sftp" subsystem,
    sends `payload` and EOF, and returns what came back before the close."""
    options.setdefault("username", USER)
    options.setdefault("password", PASSWORD)
    async with asyncssh.connect("127.0.0.1", port, known_hosts=None, client_keys=None,
                                agent_path=None, **options) as conn:
        chan, session = await conn.create_session(Collector, subsystem="sftp", encoding=None)
        chan.write(payload)
        chan.write_eof()
        await chan.wait_closed()
        return bytes(session.data)


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, 60))


class KexCounter(logging.Handler):
    """Counts the key exchanges an asyncssh client completes."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.completed = 0

    def emit(self, record):
        if record.getMessage().endswith("Completed key exchange"):
            self.completed += 1

    def __enter__(self):
        asyncssh.set_debug_level(1)
        logger = logging.getLogger("asyncssh")
        self._old = logger.level
        logger.setLevel(logging.DEBUG)
        logger.addHandler(self)
        return self

    def __exit__(self, *exc):
        logger = logging.getLogger("asyncssh")
        logger.removeHandler(self)
        logger.setLevel(self._old)


def raw_connect(port, preamble=b"SSH-2.0-raw_client\r\n"):
    """A plain TCP connection that has sent `preamble`."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=15)
    sock.sendall(preamble)
    return sock


def recv_line(sock):
    line = bytearray()
    while not line.endswith(b"\n"):
        chunk = sock.recv(1)
        if not chunk:
            break
        line.extend(chunk)
    return bytes(line)


def recv_exact(sock, n):
    out = bytearray()
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            break
        out.extend(chunk)
    return bytes(out)


def recv_until_closed(sock):
    out = bytearray()
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        out.extend(chunk)
    return bytes(out)
