"""A `larkspin serve` process for the end-to-end tests."""
import os
import pathlib
import re
import signal
import subprocess
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("LARKSPIN_BUILD_DIR", REPO / "build"))
LARKSPIN = BUILD / "larkspin"


class Server:
    """A `larkspin serve` process whose console lines are collected."""

    def __init__(self, args, cwd=None, env=None):
        self.lines = []
        self._cond = threading.Condition()
        full_env = dict(os.environ)
        for k in ("FORCE_COLOR", "CI", "TERM", "COLORTERM"):
            full_env.pop(k, None)
        full_env.update(env or {})
        self.proc = subprocess.Popen(
            [str(LARKSPIN), "serve", *args],
            cwd=cwd,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL,
            env=full_env,
        )
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.port = None

    def _read(self):
        for raw in self.proc.stdout:
            with self._cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_for(self, pattern, timeout=20.0, start=0):
        """Waits for a console line matching `pattern` (regex) and returns its match."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines[start:]:
                    m = rx.search(line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"no line matching {pattern!r}; got {self.lines!r}")
                self._cond.wait(min(left, 0.2))

    def wait_listening(self):
        m = self.wait_for(r"^Listening on 127\.0\.0\.1:(\d+)$")
        self.port = int(m.group(1))
        return self.port

    def interrupt(self, timeout=20.0):
        self.proc.send_signal(signal.SIGINT)
        rc = self.proc.wait(timeout)
        self._reader.join(5)
        return rc

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self._reader.join(5)
