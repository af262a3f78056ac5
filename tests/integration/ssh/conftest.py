"""Fixtures for the SSH transport tests: the test server binary, started per
test with optional arguments and stopped by its PID."""
import os
import pathlib
import queue
import signal
import subprocess
import threading
import time

import pytest

REPO = pathlib.Path(__file__).resolve().parents[3]
BUILD = pathlib.Path(os.environ.get("LARKSPIN_BUILD_DIR", REPO / "build"))


def server_binary():
    for candidate in (BUILD / "tests/unit/ssh/ssh_test_server", BUILD / "ssh_test_server"):
        if candidate.exists():
            return candidate
    pytest.skip(f"ssh_test_server not built under {BUILD}")


class SshTestServer:
    def __init__(self, args):
        self.proc = subprocess.Popen([str(server_binary()), *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        first = self.proc.stdout.readline()
        assert first.startswith("PORT "), first
        self.port = int(first.split()[1])
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_event(self, prefix, wait=15.0):
        """The next output line starting with `prefix` (earlier others are kept)."""
        deadline = time.monotonic() + wait
        for i, line in enumerate(self.seen):
            if line.startswith(prefix):
                return self.seen.pop(i)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"server printed no {prefix!r} line; saw {self.seen}")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line.startswith(prefix):
                return line
            self.seen.append(line)

    def failure(self):
        return self.next_event("FAIL ")[len("FAIL "):]

    def stop(self):
        os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()


@pytest.fixture
def start_server():
    servers = []

    def start(*args):
        server = SshTestServer([str(a) for a in args])
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()


@pytest.fixture
def server(start_server):
    return start_server()
