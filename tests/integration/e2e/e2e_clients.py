"""Helpers that drive real SFTP clients against a running server."""
import subprocess

SSH_OPTS = [
    "-oStrictHostKeyChecking=no",
    "-oUserKnownHostsFile=/dev/null",
    "-oLogLevel=ERROR",
    "-oConnectTimeout=20",
    "-oPubkeyAuthentication=no",
    "-oPreferredAuthentications=password",
]


def sftp_batch(server, commands, *extra, check=True, timeout=60):
    """Runs OpenSSH sftp with `commands` (a list of lines) in batch mode.

    BatchMode=no comes first so that sftp's own batch setting does not
    switch off the password prompt that sshpass answers.
    """
    script = "\n".join(commands) + "\n"
    cmd = ["sshpass", "-p", server.password, "sftp", "-oBatchMode=no", *SSH_OPTS, *extra,
           "-P", str(server.port), "-b", "-", f"{server.user}@127.0.0.1"]
    p = subprocess.run(cmd, input=script.encode(), capture_output=True, timeout=timeout)
    if check and p.returncode != 0:
        raise AssertionError(f"sftp failed ({p.returncode}): {p.stdout.decode()} {p.stderr.decode()}")
    return p


def scp(server, *args, check=True, timeout=60):
    cmd = ["sshpass", "-p", server.password, "scp", *SSH_OPTS, "-P", str(server.port), *args]
    p = subprocess.run(cmd, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
    if check and p.returncode != 0:
        raise AssertionError(f"scp failed ({p.returncode}): {p.stderr.decode()}")
    return p


def remote(server, path=""):
    return f"{server.user}@127.0.0.1:{path}"


def paramiko_sftp(server, **kw):
    import paramiko
    t = paramiko.Transport(("127.0.0.1", server.port))
    t.connect(username=server.user, password=server.password, **kw)
    return t, paramiko.SFTPClient.from_transport(t)
