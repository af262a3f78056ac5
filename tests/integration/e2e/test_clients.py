"""Real clients end to end: OpenSSH sftp and scp, paramiko, asyncssh, curl."""
import asyncio
import hashlib
import os
import stat
import subprocess

import pytest

from e2e_clients import paramiko_sftp, remote, scp, sftp_batch


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def test_openssh_sftp_session(start_server, tmp_path):
    s = start_server()
    local = tmp_path / "local"
    local.mkdir()
    src = local / "big.bin"
    src.write_bytes(os.urandom(3 * 1024 * 1024 + 123))
    out = local / "back.bin"
    p = sftp_batch(s, [
        f"put {src} big.bin",
        f"get big.bin {out}",
        "mkdir sub",
        "rename big.bin sub/moved.bin",
        "ls -l sub",
    ])
    assert digest(out) == digest(src)
    assert digest(s.root / "sub" / "moved.bin") == digest(src)
    listing = p.stdout.decode()
    assert "moved.bin" in listing and "root" in listing
    # Refused commands end the batch with an error and change nothing.
    for command, complaint in [("df", ""),
                               ("ln sub/moved.bin hard", "Failure"),
                               ("symlink sub/moved.bin soft", "Failure"),
                               ("ln -s sub/moved.bin soft", "Failure")]:
        p = sftp_batch(s, [command], check=False)
        assert p.returncode == 1, command
        assert complaint in p.stderr.decode(), command
    assert not (s.root / "hard").exists() and not os.path.lexists(s.root / "soft")
    s.wait_for(r"^! Error: links are not supported$")
    s.wait_for(r"^! Error: symlinks are not supported$")
    sftp_batch(s, ["rm sub/moved.bin", "rmdir sub"])
    assert list(s.root.iterdir()) == []
    s.wait_for(r"^127\.0\.0\.1 disconnected$")


def test_openssh_sftp_resumes_transfers(start_server, tmp_path):
    s = start_server()
    data = os.urandom(1_000_000)
    (s.root / "file.bin").write_bytes(data)
    part = tmp_path / "file.bin"
    part.write_bytes(data[:300_000])
    sftp_batch(s, [f"reget file.bin {part}"])
    assert part.read_bytes() == data

    up = tmp_path / "up.bin"
    up.write_bytes(data)
    (s.root / "up.bin").write_bytes(data[:400_000])
    sftp_batch(s, [f"reput {up} up.bin"])
    assert (s.root / "up.bin").read_bytes() == data


def test_scp_copies_files_and_trees(start_server, tmp_path):
    s = start_server()
    tree = tmp_path / "tree"
    (tree / "a" / "b").mkdir(parents=True)
    (tree / "top.txt").write_text("top\n")
    (tree / "a" / "b" / "deep.bin").write_bytes(os.urandom(70000))
    # scp sets each uploaded directory's permissions afterwards; a set-status
    # of a directory is refused ("is a directory"), which scp reports, while
    # the whole tree arrives.
    p = scp(s, "-r", str(tree), remote(s, "/"), check=False)
    complaints = p.stderr.decode().splitlines()
    assert complaints and all(c.startswith("scp: remote setstat") for c in complaints), complaints
    assert (s.root / "tree" / "a" / "b" / "deep.bin").read_bytes() == (tree / "a" / "b" / "deep.bin").read_bytes()
    back = tmp_path / "back"
    scp(s, "-r", remote(s, "/tree"), str(back))
    assert (back / "top.txt").read_text() == "top\n"
    scp(s, remote(s, "/tree/top.txt"), str(tmp_path / "one.txt"))
    assert (tmp_path / "one.txt").read_text() == "top\n"


def test_paramiko_sftp_client(start_server):
    s = start_server()
    t, sftp = paramiko_sftp(s)
    try:
        with sftp.open("p.txt", "w") as f:
            f.write(b"hello paramiko\n")
        assert sftp.open("p.txt").read() == b"hello paramiko\n"
        st = sftp.stat("p.txt")
        assert st.st_size == 15 and stat.S_ISREG(st.st_mode)
        sftp.mkdir("d")
        sftp.posix_rename("p.txt", "d/q.txt")
        assert sftp.listdir("d") == ["q.txt"]
        sftp.truncate("d/q.txt", 5)
        assert (s.root / "d" / "q.txt").read_bytes() == b"hello"
        assert sftp.normalize(".") == "/"
        with pytest.raises(IOError):
            sftp.stat("missing")
        big = os.urandom(2_000_000)
        with sftp.open("big.bin", "wb") as f:
            f.set_pipelined(True)
            f.write(big)
        with sftp.open("big.bin", "rb") as f:
            f.prefetch()
            assert f.read() == big
    finally:
        sftp.close()
        t.close()


def test_asyncssh_sftp_client(start_server, tmp_path):
    import asyncssh
    s = start_server()
    data = os.urandom(1_500_000)
    src = tmp_path / "a.bin"
    src.write_bytes(data)

    async def run():
        async with asyncssh.connect("127.0.0.1", s.port, username=s.user, password=s.password,
                                    known_hosts=None, client_keys=None) as conn:
            async with conn.start_sftp_client() as sftp:
                await sftp.put(str(src), "a.bin")
                await sftp.get("a.bin", str(tmp_path / "b.bin"))
                names = sorted(await sftp.listdir("."))
                assert "a.bin" in names
                await sftp.makedirs("x/y")
                await sftp.remove("a.bin")
                assert await sftp.isdir("x/y")
    asyncio.run(run())
    assert (tmp_path / "b.bin").read_bytes() == data
    assert not (s.root / "a.bin").exists()


def test_curl_downloads_and_uploads(start_server, tmp_path):
    s = start_server()
    (s.root / "c.txt").write_text("from the server\n")
    base = f"sftp://127.0.0.1:{s.port}"
    common = ["curl", "-sS", "-k", "--user", f"{s.user}:{s.password}"]
    p = subprocess.run([*common, f"{base}/c.txt"], capture_output=True, timeout=60)
    assert p.returncode == 0, p.stderr
    assert p.stdout == b"from the server\n"
    up = tmp_path / "u.txt"
    up.write_text("to the server\n")
    p = subprocess.run([*common, "-T", str(up), f"{base}/u.txt"], capture_output=True, timeout=60)
    assert p.returncode == 0, p.stderr
    assert (s.root / "u.txt").read_text() == "to the server\n"
    p = subprocess.run([*common, f"{base}/"], capture_output=True, timeout=60)
    assert p.returncode == 0 and b"c.txt" in p.stdout


def test_read_only_refuses_every_change(start_server, tmp_path):
    root = tmp_path / "ro"
    (root / "dir").mkdir(parents=True)
    (root / "file.txt").write_text("keep me\n")
    before = sorted((p.relative_to(root), p.stat().st_mtime_ns) for p in root.rglob("*"))
    s = start_server("--readonly", root=root)
    t, sftp = paramiko_sftp(s)
    try:
        attempts = [
            lambda: sftp.open("new.txt", "w"),
            lambda: sftp.open("file.txt", "w"),
            lambda: sftp.remove("file.txt"),
            lambda: sftp.rmdir("dir"),
            lambda: sftp.mkdir("made"),
            lambda: sftp.rename("file.txt", "renamed.txt"),
            lambda: sftp.truncate("file.txt", 0),
        ]
        for attempt in attempts:
            with pytest.raises(IOError, match="permission denied|Permission denied"):
                attempt()
        assert sftp.open("file.txt").read() == b"keep me\n"
    finally:
        sftp.close()
        t.close()
    after = sorted((p.relative_to(root), p.stat().st_mtime_ns) for p in root.rglob("*"))
    assert after == before
    s.wait_for(r"^! Error: this is a read-only connection$")
