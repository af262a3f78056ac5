"""Shared fixtures for the end-to-end tests: a running server.

Every server is started on 127.0.0.1 with port 0 and stopped by its PID.
"""
import pathlib

import pytest

from larkspin_server import Server


@pytest.fixture
def start_server(tmp_path):
    """Factory: start_server(*flags, root=None) -> a listening Server."""
    servers = []

    def start(*flags, root=None, bind="127.0.0.1:0", user="user", password="secret", env=None, wait=True):
        if root is None:
            root = tmp_path / "root"
            root.mkdir(exist_ok=True)
        args = ["--bindto", bind, "--dir", str(root), "--user", user, "--pass", password, *flags]
        s = Server(args, env=env)
        servers.append(s)
        if wait:
            s.wait_listening()
        s.root = pathlib.Path(root)
        s.user = user
        s.password = password
        return s

    yield start
    for s in servers:
        s.stop()
