#!/usr/bin/env python3
"""Pairing a website through the real page, in the real program under Xvfb: run it as
`dbus-run-session -- with_display.py -- python3 pairing_test.py <program> <artefact folder>`.

The program is the one that serves the real page with tests/app/pairing_page/ added, which opens pairing
from the Websites tab as a user does and shows the code to this test as the colour of the window. The test
then acts as a website over real HTTP with an allowed Origin: it pairs with that code, gets a token, and
asks for a plan with it. The page check reports whether the page lists the site and shows the plan request
in its Activity tab. A screenshot of that tab is saved in the artefact folder.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

import desktop_checks

PROGRAM, ARTEFACTS = sys.argv[1:3]
ORIGIN = "https://tessarin.app"
REQUEST = "Add a Hadamard gate on q0"
wait_for = desktop_checks.wait_for
PATIENCE = desktop_checks.PATIENCE


def post(port, path, body, token=None):
    """A request as the website: its Origin, and its token once it has one."""
    return desktop_checks.post(port, path, body, ORIGIN, token, timeout=PATIENCE)


def main():
    root = tempfile.mkdtemp(prefix="pairing-", dir=os.environ.get("TESSARIN_TEST_TMP"))
    env, data_dir = desktop_checks.private_home(
        root, {"schema": 3, "license_accepted": 1700000000, "settings": {"show_requests": True}})
    os.makedirs(ARTEFACTS, exist_ok=True)
    shot = os.path.join(ARTEFACTS, "pairing-activity.png")
    process = subprocess.Popen([PROGRAM], env=env)
    try:
        port = wait_for("the bridge to listen", lambda: (desktop_checks.listening_ports(process.pid) or [None])[0])
        x, y, width, height = wait_for("the window", desktop_checks.window_geometry)
        centre, corner = (x + width // 2, y + height // 2), (x + width - 20, y + height - 20)

        def code_shown():
            (r, g, b), = desktop_checks.pixels(shot, [centre])
            if (r, g, b) == (224, 0, 0):
                raise AssertionError(f"the page check failed: see {shot}")
            return 128 <= b < 144 and f"{r | g << 8 | (b - 128) << 16:06d}"

        code = wait_for("the pairing code on the page", code_shown)
        status, answer = post(port, "/v1/pair", {"code": code})
        assert status == 200 and isinstance(answer.get("token"), str), (status, answer)
        status, answer = post(port, "/v1/plan", {"request": REQUEST}, answer["token"])
        # No model is running here: the request is refused, and recorded all the same.
        assert status != 401, (status, answer)

        def verdict():
            at_centre, at_corner = desktop_checks.pixels(shot, [centre, corner])
            if at_centre == (224, 0, 0):
                raise AssertionError(f"the page check failed: see {shot}")
            return at_corner == (0, 192, 0)

        wait_for("the page to list the site and the request", verdict)
        print("screenshot:", shot)
        config = json.load(open(os.path.join(data_dir, "config.json")))
        assert [site["origin"] for site in config["paired"]] == [ORIGIN], config
    finally:
        process.send_signal(signal.SIGTERM)
        code = process.wait(timeout=PATIENCE)
        shutil.rmtree(root, ignore_errors=True)
    assert code == 0, f"SIGTERM must end the program with 0, got {code}"
    print("pairing passed")


if __name__ == "__main__":
    main()
