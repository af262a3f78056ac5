"""User authentication as clients see it: banner, refusals, the attempt
limit and its disconnect, the attempt list on the server side."""
import socket

import asyncssh
import paramiko
import pytest

from ssh_helpers import PASSWORD, USER, run

DISCONNECT_TEXT = "ssh: disconnect, reason 2: too many authentication failures"


class ScriptedClient(asyncssh.SSHClient):
    """Answers password prompts from a list, then gives up."""

    def __init__(self, passwords):
        self.passwords = list(passwords)
        self.asked = 0
        self.banners = []

    def auth_banner_received(self, msg, lang):
        self.banners.append(msg)

    def password_auth_requested(self):
        self.asked += 1
        return self.passwords.pop(0) if self.passwords else None


async def scripted_login(port, username, passwords):
    client = ScriptedClient(passwords)
    try:
        conn, _ = await asyncssh.create_connection(lambda: client, "127.0.0.1", port, username=username,
                                                   known_hosts=None, client_keys=None, agent_path=None,
                                                   password_auth=True, kbdint_auth=False)
        conn.close()
        await conn.wait_closed()
        return client, None
    except asyncssh.DisconnectError as exc:
        return client, exc


def test_wrong_then_right_password_gets_one_banner(server):
    client, error = run(scripted_login(server.port, USER, ["wrong", PASSWORD]))
    assert error is None
    assert client.asked == 2
    assert client.banners == ["test banner\n"]
    assert server.next_event("CONNECTED")


@pytest.mark.parametrize("username,passwords,attempts", [
    (USER, ["nope"], '[ssh: no auth passed yet, password rejected for "user"]'),
    ("User", [PASSWORD], '[ssh: no auth passed yet, password rejected for "User"]'),
    ("bob", [], "[ssh: no auth passed yet]"),
], ids=["wrong-password", "user-case-differs", "gives-up-at-once"])
def test_client_giving_up_leaves_attempt_list(server, username, passwords, attempts):
    client, error = run(scripted_login(server.port, username, passwords))
    assert isinstance(error, asyncssh.PermissionDenied)
    assert server.failure() == attempts


def test_attempt_limit_disconnects_after_sixth_failure(server):
    # What the client sees of the limit (the exact counting is checked with
    # paramiko below, where every step is under the test's control).
    client, error = run(scripted_login(server.port, USER, ["bad"] * 10))
    assert client.banners == ["test banner\n"]
    assert error is not None and error.code == 2
    assert error.reason == "too many authentication failures"
    assert server.failure() == DISCONNECT_TEXT


KEY = paramiko.ECDSAKey.generate()


def _steps(port, steps):
    """Runs authentication steps on a paramiko transport; returns how many
    were answered with a refusal."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=15)
    t = paramiko.Transport(sock)
    t.start_client(timeout=15)
    refused = 0
    try:
        for step in steps:
            try:
                if step == "none":
                    t.auth_none(USER)
                elif step == "key":
                    t.auth_publickey(USER, KEY)
                elif step == "kbd":
                    t.auth_interactive(USER, lambda *a: [])
                else:
                    t.auth_password(USER, step)
            except paramiko.AuthenticationException:
                refused += 1
    except (paramiko.SSHException, EOFError, OSError):
        pass
    finally:
        t.close()
    return refused


@pytest.mark.parametrize("steps,outcome", [
    # Each public key offered costs an attempt: after four, two passwords remain.
    (["key"] * 4 + ["bad", PASSWORD], "CONNECTED"),
    (["key"] * 4 + ["bad", "bad", PASSWORD], "FAIL " + DISCONNECT_TEXT),
    # "none" is free only while nothing has failed yet.
    (["none"] + ["bad"] * 5 + [PASSWORD], "CONNECTED"),
    (["bad", "none"] + ["bad"] * 4 + [PASSWORD], "FAIL " + DISCONNECT_TEXT),
    (["bad"] + ["none"] * 5 + [PASSWORD], "FAIL " + DISCONNECT_TEXT),
], ids=["keys-then-password", "keys-use-attempts", "none-first-free", "none-after-failure-counts",
        "repeated-none-counts"])
def test_counted_attempts(server, steps, outcome):
    _steps(server.port, steps)
    line = server.next_event("CONNECTED" if outcome == "CONNECTED" else "FAIL")
    assert line == outcome


def test_attempt_list_names_each_method(server):
    _steps(server.port, ["key", "kbd", "bad"])
    assert server.failure() == ("[ssh: publickey auth not configured, ssh: keyboard-interactive auth not configured, "
                                'password rejected for "user"]')
