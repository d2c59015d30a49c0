#!/usr/bin/env python3
"""Runs a command on an X display of its own: `with_display.py [--screen WxHxD] -- command [args...]`.

Xvfb picks a free display itself (-displayfd) and names it only once it accepts connections, so no display
number is guessed and no two tests share a server; it never resets, so a client never meets it restarting.
The command gets DISPLAY and an XAUTHORITY file holding a cookie that only it and its server know. The server's own output goes to standard error, so that a test's
log says why a display failed, and the server is ended by its pid when the command ends (or with this
script, whatever ends it). Exits with the command's exit code.
"""
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

READY_TIMEOUT = 120  # seconds for the server to come up on two busy cores
FAMILY_WILD = 0xFFFF  # an Xauthority entry for any host and display
PR_SET_PDEATHSIG = 1


def write_cookie(path):
    """Writes an Xauthority file with one MIT-MAGIC-COOKIE-1 for any display."""
    def counted(data):
        return len(data).to_bytes(2, "big") + data

    entry = (FAMILY_WILD.to_bytes(2, "big") + counted(b"") + counted(b"") + counted(b"MIT-MAGIC-COOKIE-1")
             + counted(os.urandom(16)))
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as file:
        file.write(entry)


def end_with_parent():
    """In the server's process: it gets SIGTERM when this script ends, however it ends."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_server(screen, auth):
    """Starts Xvfb and answers (process, display) once it accepts connections; exits on failure."""
    read_end, write_end = os.pipe()
    # Without -noreset the server starts over whenever its last client leaves, and a client that connects
    # meanwhile (the program, while a screenshot has just been taken) is refused or never answered.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp",
                               "-noreset", "-auth", auth], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                              stdout=sys.stderr, preexec_fn=end_with_parent)
    os.close(write_end)
    # The server writes the display number and a newline once it listens; it keeps the pipe open.
    answer = b""
    deadline = time.monotonic() + READY_TIMEOUT
    while not answer.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            stop_server(server)
            sys.exit(f"with_display: Xvfb named no display within {READY_TIMEOUT} s")
        chunk = os.read(read_end, 64)
        if not chunk:
            code = server.wait()
            sys.exit(f"with_display: Xvfb ended with {code} before naming a display (its output is above)")
        answer += chunk
    os.close(read_end)
    return server, ":" + answer.decode().strip()


def stop_server(server):
    server.terminate()
    try:
        server.wait(timeout=30)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def main():
    args = sys.argv[1:]
    screen = "1280x1024x24"
    if args[:1] == ["--screen"]:
        screen, args = args[1], args[2:]
    if args[:1] == ["--"]:
        args = args[1:]
    if not args:
        sys.exit("usage: with_display.py [--screen WxHxD] -- command [args...]")

    folder = tempfile.mkdtemp(prefix="display-", dir=os.environ.get("TESSARIN_TEST_TMP"))
    auth = os.path.join(folder, "Xauthority")
    write_cookie(auth)
    server, display = start_server(screen, auth)
    print(f"with_display: Xvfb {server.pid} on {display}", file=sys.stderr, flush=True)
    # Pass a terminating signal on to the command, so that it can end its own children.
    command = subprocess.Popen(args, env=dict(os.environ, DISPLAY=display, XAUTHORITY=auth))
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda received, _: command.send_signal(received))
    try:
        code = command.wait()
    finally:
        stop_server(server)
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
