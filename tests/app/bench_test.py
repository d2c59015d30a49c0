#!/usr/bin/env python3
"""A benchmark run in the real program under Xvfb: `python3 bench_test.py <program> <fake model server>
<adapters folder> <artefact folder> <dbus-run-session> <fake runner> [<node>]`, with Node.js and a
private namespace (skipped otherwise, exit code 77).

The program is the one built with the real page and tests/app/bench_page/page-check.js added. Its home
folder holds the fake runner where the program looks for the benchmark script, told to start a grandchild
and then wait, and a folder on PATH holds `node`. The base model is already in the models folder and the
model list that names it comes from a local HTTPS server that the program trusts through a private
namespace (private_trust.py): the program verifies the file at start-up and starts the fake model server,
placed where the real one goes. The page check starts the run, follows it in the Benchmark tab and checks
the model switch's lock; this test then saves a screenshot of the running tab and asks for a plan as a
paired website (refused: a benchmark is running). The page check clicks "Stop now" and gives its verdict,
and the test checks that the runner's grandchild ended with the run.
"""
import ctypes
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import private_trust  # noqa: E402
import desktop_checks  # noqa: E402

wait_for = desktop_checks.wait_for
PATIENCE = desktop_checks.PATIENCE
PORT = 8443  # free inside the private network namespace
MANIFEST_URL = f"https://127.0.0.1:{PORT}/manifest.json"
ORIGIN = "https://tessarin.app"
TOKEN = "7e" * 32  # the paired website's token; config.json holds its digest
BENCH_RUNNING = "the Tessarin app is running a benchmark; try again when it finishes"
SCRIPT = ("tessarin-backend", "tessai", "bench", "v3", "local-bench.mjs")
RED, GREEN, BLUE = (224, 0, 0), (0, 192, 0), (0, 0, 224)
PR_SET_CHILD_SUBREAPER = 36


def process_gone(pid):
    """True when `pid` is no live process: reaped here (this process is a subreaper, so the runner's
    orphaned grandchild becomes its child), gone, or a zombie."""
    try:
        reaped, _ = os.waitpid(pid, os.WNOHANG)
        if reaped == pid:
            return True
        if reaped == 0:
            return False
    except ChildProcessError:
        pass
    try:
        stat = open(f"/proc/{pid}/stat").read()
    except FileNotFoundError:
        return True
    return stat[stat.rfind(")") + 2] == "Z"


def inner(root, artefacts):
    """Under the display: runs the program through the page check's run and its verdict."""
    app = os.path.join(root, "app")
    config = {"schema": 3, "license_accepted": 1700000000, "settings": {"manifest_url": MANIFEST_URL},
              "paired": [{"id": "0123456789abcdef", "origin": ORIGIN,
                          "token_sha256": hashlib.sha256(TOKEN.encode()).hexdigest(), "created_at": 1700000000}]}
    env, data_dir = desktop_checks.private_home(root, config, PATH=os.path.join(root, "bin") + ":" + os.environ["PATH"])
    home = env["HOME"]
    os.makedirs(os.path.join(data_dir, "models"))
    shutil.copy2(os.path.join(root, "base.gguf"), os.path.join(data_dir, "models", "base.gguf"))
    script_dir = os.path.join(home, *SCRIPT[:-1])
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    os.makedirs(artefacts, exist_ok=True)
    shot = os.path.join(artefacts, "bench-running.png")
    verdict_shot = os.path.join(artefacts, "bench-verdict.png")
    process = subprocess.Popen([os.path.join(app, "tessarin-desktop")], env=env)
    try:
        port = wait_for("the bridge to listen", lambda: (desktop_checks.listening_ports(process.pid) or [None])[0])
        x, y, width, height = wait_for("the window", desktop_checks.window_geometry)
        centre, corner = (x + width // 2, y + height // 2), (x + width - 10, y + height - 10)

        def shown(path, at, colour):
            at_centre, at_point = desktop_checks.pixels(path, [centre, at])
            if at_centre == RED:
                raise AssertionError("the benchmark check failed: see " + path)
            return at_point == colour

        wait_for("the page check to show the run", lambda: shown(shot, corner, BLUE))
        print("screenshot:", shot)
        grandchild = int(open(os.path.join(script_dir, "child.pid")).read())
        assert not process_gone(grandchild), "the runner's grandchild is not running during the run"

        answer = desktop_checks.post(port, "/v1/plan", {"request": "Add a Hadamard gate on q0"}, ORIGIN, TOKEN)
        assert answer == (503, {"error": BENCH_RUNNING}), answer

        wait_for("the page check's verdict", lambda: shown(verdict_shot, centre, GREEN))
        wait_for("the runner's grandchild to end", lambda: process_gone(grandchild))
    finally:
        process.send_signal(signal.SIGTERM)
        code = process.wait(timeout=PATIENCE)
    assert code == 0, f"SIGTERM must end the program with 0, got {code}"


def main():
    if sys.argv[1] == "--inner":
        inner(sys.argv[2], sys.argv[3])
        print("benchmark passed")
        return
    program, fake_server, adapters, artefacts, dbus_run_session, fake_runner = sys.argv[1:7]
    node = sys.argv[7] if len(sys.argv) > 7 else ""  # left out when the build found no Node.js
    if not node:
        print("skipped: Node.js runs the benchmark runner")
        sys.exit(private_trust.SKIPPED)
    private_trust.enter_namespace()

    root = tempfile.mkdtemp(prefix="bench-", dir=os.environ.get("TESSARIN_TEST_TMP"))
    try:
        authority = private_trust.trust_test_authority(os.path.join(root, "tls"))
        content = os.urandom(1_000_000)
        with open(os.path.join(root, "base.gguf"), "wb") as file:
            file.write(content)
        server = private_trust.serve_base_model(authority, PORT, "Benchmark test base model", content)
        private_trust.program_folder(root, program, adapters, fake_server)
        os.makedirs(os.path.join(root, "bin"))
        os.symlink(node, os.path.join(root, "bin", "node"))
        script = os.path.join(root, "home", *SCRIPT)
        os.makedirs(os.path.dirname(script))
        shutil.copy2(fake_runner, script)
        with open(os.path.join(os.path.dirname(script), "fake-mode.json"), "w") as file:
            json.dump({"mode": "hang-with-child"}, file)
        code = private_trust.run_inner_under_display(__file__, root, artefacts, dbus_run_session)
        server.close()
        sys.exit(code)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
