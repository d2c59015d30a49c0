"""What the Xvfb tests of the real program (and the soak benchmark) share: a private home for the program,
waiting on a condition, the ports a process listens on, the window's place and colours of the screen,
and a website's request."""
import http.client
import json
import os
import re
import subprocess
import time

IDENTIFIER = "app.tessarin.desktop"
# Seconds that one step of the program may take: starting it, drawing its page, answering a request. Two
# busy cores with several web views starting at once make a step of a few seconds take a minute.
PATIENCE = 150


def private_home(root, config=None, **extra):
    """The program's environment with its home and runtime folders under `root` (no outside XDG_ settings,
    no accessibility bus), plus `extra`; `config`, when given, becomes its config.json. Answers the
    environment and the program's data folder."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(HOME=os.path.join(root, "home"), XDG_RUNTIME_DIR=os.path.join(root, "run"), NO_AT_BRIDGE="1")
    env.update(extra)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    data_dir = os.path.join(env["HOME"], ".local/share", IDENTIFIER)
    if config is not None:
        os.makedirs(data_dir)
        with open(os.path.join(data_dir, "config.json"), "w") as file:
            json.dump(config, file)
    return env, data_dir


def wait_for(what, check, timeout=PATIENCE):
    """Polls `check` until it gives a true value, which it answers; fails after `timeout` seconds. A long
    wait is reported, so that a slow step shows in the log before it becomes a failure."""
    start = time.monotonic()
    while True:
        value = check()
        waited = time.monotonic() - start
        if value:
            if waited > 10:
                print(f"waited {waited:.0f} s for {what}", flush=True)
            return value
        if waited > timeout:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.2)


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


def save_screen(path):
    """Saves a screenshot of the whole screen at `path`."""
    subprocess.run(["import", "-window", "root", path], check=True)


def screen_digest(path):
    """A digest of the screen's pixels, from a fresh screenshot saved at `path`."""
    save_screen(path)
    return subprocess.run(["identify", "-format", "%#", path], capture_output=True, text=True, check=True).stdout


def screen_colour(path, x=640, y=600):
    """Saves the screen at `path` and answers its colour at (x, y), the middle of a centred window."""
    save_screen(path)
    return pixel(path, x, y)


def window_geometry(name="Tessarin"):
    """(x, y, width, height) of the viewable window `name`, or None."""
    result = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True)
    if result.returncode != 0 or "Map State: IsViewable" not in result.stdout:
        return None
    field = lambda label: int(re.search(label + r":\s+(-?\d+)", result.stdout).group(1))  # noqa: E731
    return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")


def pixels(path, points):
    """The colours at `points` of a fresh screenshot saved at `path`, as (r, g, b)."""
    save_screen(path)
    found = []
    for x, y in points:
        text = subprocess.run(["convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                              capture_output=True, text=True, check=True).stdout
        found.append(tuple(int(v) for v in re.findall(r"\d+", text)[:3]))
    return found


def post(port, path, body, origin, token=None, timeout=PATIENCE):
    """A website's request to the bridge: its Origin, and its token once it has one. Answers (status, JSON
    body)."""
    headers = {"Host": f"127.0.0.1:{port}", "Origin": origin, "Content-Type": "application/json"}
    if token is not None:
        headers["Authorization"] = "Bearer " + token
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    connection.request("POST", path, body=json.dumps(body), headers=headers)
    response = connection.getresponse()
    answer = response.status, json.loads(response.read() or b"null")
    connection.close()
    return answer
