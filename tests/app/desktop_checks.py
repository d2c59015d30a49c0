"""What the Xvfb tests of the real program (and the soak benchmark) share: waiting on a condition, the
ports a process listens on, and a colour of the screen."""
import os
import re
import subprocess
import time


def wait_for(what, check, timeout):
    """Polls `check` until it gives a true value, which it answers; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def listening_ports(pid):
    """The TCP ports on which process `pid` listens."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        match = re.fullmatch(r"socket:\[(\d+)\]", target)
        if match:
            inodes.add(match.group(1))
    ports = []
    with open(f"/proc/{pid}/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and fields[9] in inodes:  # 0A: LISTEN
                ports.append(int(fields[1].split(":")[1], 16))
    return ports


def pixel(path, x, y):
    """The colour at (x, y) of the image at `path`, as "rgb(r,g,b)"."""
    return subprocess.run(["convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                          capture_output=True, text=True, check=True).stdout.strip().replace("srgb", "rgb")


def screen_colour(path, x=640, y=600):
    """Saves the screen at `path` and answers its colour at (x, y), the middle of a centred window."""
    subprocess.run(["import", "-window", "root", path], check=True)
    return pixel(path, x, y)
