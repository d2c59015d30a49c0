#!/usr/bin/env python3
"""Smoke test of the real program under Xvfb: run it as `dbus-run-session -- xvfb-run -a -s "-screen 0
1280x1024x24" python3 smoke_test.py <program> <test-page program> <page-check program> <artefact folder>`.

Each run gets a fresh HOME and runtime folder. Shows that the program starts, creates its data folder,
binds the website bridge, shows its licence screen once the page asks (ui_ready), hands a second launch
over to the running instance (which shows its window; the second process ends with 0), and ends with exit
code 0 on SIGTERM. The test-page program is the same program serving tests/app/page/, which checks the
shell from inside the web view and paints itself green when every check passed. The page-check program
serves the real page with tests/app/real_page/ added: on a first run the window is shown by ui_ready, the
licence screen alone is drawn, the fonts are loaded, and accepting the licence brings the Overview.
Screenshots of the screen are saved in the artefact folder.

Until the program has the get_state command the real page cannot draw itself, and until it has
accept_license the licence cannot be accepted: the steps that need them say so and are skipped.
"""
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

PROGRAM, TEST_PAGE_PROGRAM, PAGE_CHECK_PROGRAM, ARTEFACTS = sys.argv[1:5]
IDENTIFIER = "app.tessarin.desktop"
PATIENCE = 30  # seconds for anything the program does at start-up on a slow machine


def wait_for(what, check, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def window_state(name="Tessarin"):
    """'viewable', 'hidden' or None when the window `name` does not exist."""
    result = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return "viewable" if "Map State: IsViewable" in result.stdout else "hidden"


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


def screenshot(name):
    """Saves the screen once the page has painted (more than a few colours on it)."""
    os.makedirs(ARTEFACTS, exist_ok=True)
    path = os.path.join(ARTEFACTS, name)

    def painted():
        subprocess.run(["import", "-window", "root", path], check=True)
        colours = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True).stdout
        return int(colours or 0) > 16

    wait_for("the page to be painted", painted)
    print("screenshot:", path)
    return path


def pixel(path, x, y):
    return subprocess.run(["convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                          capture_output=True, text=True, check=True).stdout.strip()


class Run:
    def __init__(self, config=None, program=PROGRAM):
        self.root = tempfile.mkdtemp(prefix="smoke-", dir=os.environ.get("TESSARIN_TEST_TMP"))
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env.update(HOME=os.path.join(self.root, "home"), XDG_RUNTIME_DIR=os.path.join(self.root, "run"),
                        NO_AT_BRIDGE="1")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.data_dir = os.path.join(self.env["HOME"], ".local/share", IDENTIFIER)
        if config is not None:
            os.makedirs(self.data_dir)
            with open(os.path.join(self.data_dir, "config.json"), "w") as file:
                json.dump(config, file)
        self.program = program
        self.process = subprocess.Popen([program], env=self.env)

    def launch_again(self):
        return subprocess.run([self.program], env=self.env, timeout=PATIENCE).returncode

    def bridge_answers(self, host=None):
        port = wait_for("the bridge to listen", lambda: listening_ports(self.process.pid))[0]
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        connection.request("GET", "/v1/status", headers={"Host": host or f"127.0.0.1:{port}"})
        status = connection.getresponse().status
        connection.close()
        return port, status

    def terminate(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=PATIENCE)


def first_start():
    run = Run()
    wait_for("config.json in the data folder", lambda: os.path.isfile(os.path.join(run.data_dir, "config.json")))
    assert os.path.isdir(os.path.join(run.data_dir, "models"))
    # The page asks for the window with ui_ready; without an accepted licence it is shown.
    wait_for("the window to be shown", lambda: window_state() == "viewable")
    port, status = run.bridge_answers()
    print(f"bridge on port {port} answered {status}")
    # Without a tray host the indicator falls back to an X tray icon, whose window carries the tooltip.
    wait_for("the tray icon", lambda: window_state("Tessarin: Vexil 1.1") is not None)
    screenshot("smoke-first-start.png")
    assert run.launch_again() == 0, "a second launch must end with 0"
    assert run.process.poll() is None, "the first instance must keep running"
    wait_for("the window to be shown by the second launch", lambda: window_state() == "viewable")
    code = run.terminate()
    assert code == 0, f"SIGTERM must end the program with 0, got {code}"


VERDICTS = {"rgb(0,192,0)": "passed", "rgb(224,0,0)": "failed"}


def real_page():
    """The real page's first run, checked from inside the web view."""
    run = Run(program=PAGE_CHECK_PROGRAM)
    wait_for("the page check's window", lambda: window_state() == "viewable")
    path = os.path.join(ARTEFACTS, "smoke-page-check.png")
    os.makedirs(ARTEFACTS, exist_ok=True)

    def verdict():
        subprocess.run(["import", "-window", "root", path], check=True)
        return VERDICTS.get(pixel(path, 640, 600).replace("srgb", "rgb"))

    outcome = wait_for("the page check's verdict", verdict)
    print("page check:", outcome, "see", path)
    assert outcome == "passed", f"the real page failed a check: see {path}"
    assert run.terminate() == 0


def start_minimized():
    run = Run({"schema": 3, "license_accepted": 1700000000, "settings": {"start_minimized": True}})
    run.bridge_answers()
    # The page loads and calls ui_ready within moments of start-up; the window must stay unshown. (A
    # window that was never shown does not exist for the X server yet.)
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        assert window_state() != "viewable", "with the licence accepted and start_minimized on, the window waits"
        time.sleep(0.2)
    # A second launch brings the running instance's window forward and ends.
    assert run.launch_again() == 0
    wait_for("the window to be shown by the second launch", lambda: window_state() == "viewable")
    screenshot("smoke-second-launch.png")
    assert run.terminate() == 0


def test_page():
    run = Run(program=TEST_PAGE_PROGRAM)
    wait_for("the test page to be shown", lambda: window_state() == "viewable")
    path = screenshot("smoke-test-page.png")
    # The window is centred on the 1280 x 1024 screen; its middle shows the page's verdict.
    colour = pixel(path, 640, 600)
    assert colour in ("srgb(0,192,0)", "rgb(0,192,0)"), f"the test page reports a failed check ({colour}): see {path}"
    # A request with a foreign Host is refused and recorded, and the program announces it to the page;
    # the page counts three.
    for _ in range(3):
        _, status = run.bridge_answers(host="evil.example")
        assert status == 403, f"a foreign Host must be refused, got {status}"
    path = os.path.join(ARTEFACTS, "smoke-test-page-event.png")

    def events_shown():
        subprocess.run(["import", "-window", "root", path], check=True)
        return pixel(path, 640, 600) in ("srgb(0,0,192)", "rgb(0,0,192)")

    wait_for("the page to receive the events", events_shown)
    assert run.terminate() == 0


if __name__ == "__main__":
    test_page()
    real_page()
    first_start()
    start_minimized()
    print("smoke test passed")
