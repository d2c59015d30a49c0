#!/usr/bin/env python3
"""A new user's first run in the real program under Xvfb, from an empty data folder to a ready model
server: `python3 first_run_test.py <program> <fake model server> <adapters folder> <artefact folder>
<dbus-run-session>`, in a private namespace (skipped where the kernel refuses one, exit code 77).

The program is the one built with the first-run page (tests/app/flow_page/), which drives the commands
as the page does: ui_ready, get_state, accept_license, save_settings with the model list's address,
start_download of the base model, then get_state until the model server is ready. The model list and the
model file come from a local HTTPS server that the program trusts through a private namespace
(private_trust.py). The test runs on its own copy of the program's folder, with the fake model server
placed where the real one goes. It checks the colour of the page, what is on disk, and a clean exit.
"""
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
MANIFEST_PORT = 8443  # the first-run page's address; free inside the private network namespace


def inner(root, artefacts):
    """Under the display: runs the program and follows the first run."""
    app = os.path.join(root, "app")
    env, data_dir = desktop_checks.private_home(root)
    process = subprocess.Popen([os.path.join(app, "tessarin-desktop")], env=env)
    os.makedirs(artefacts, exist_ok=True)
    shot = os.path.join(artefacts, "first-run.png")
    try:
        def finished():
            colour = desktop_checks.screen_colour(shot)
            if colour in ("srgb(224,0,0)", "rgb(224,0,0)"):
                raise AssertionError("the first-run page reports a failed step: see " + shot)
            return colour in ("srgb(0,192,0)", "rgb(0,192,0)")

        wait_for("the model server to be ready", finished)
        print("screenshot:", shot)

        config = json.load(open(os.path.join(data_dir, "config.json")))
        assert isinstance(config["license_accepted"], int), config
        assert config["settings"]["manifest_url"] == f"https://127.0.0.1:{MANIFEST_PORT}/manifest.json", config
        models = os.path.join(data_dir, "models")
        with open(os.path.join(root, "base.gguf"), "rb") as served, open(os.path.join(models, "base.gguf"), "rb") as got:
            assert served.read() == got.read(), "the downloaded file differs"
        marker = json.load(open(os.path.join(models, "base.gguf.verified")))
        assert marker["size"] == os.path.getsize(os.path.join(models, "base.gguf")), marker
        launches = open(os.path.join(app, "llama", "cpu", "launches.jsonl")).read().splitlines()
        assert len(launches) == 1, f"the model server was launched {len(launches)} times"
    finally:
        process.send_signal(signal.SIGTERM)
        code = process.wait(timeout=PATIENCE)
    assert code == 0, f"SIGTERM must end the program with 0, got {code}"
    fake_pid = json.loads(launches[0])["pid"]
    wait_for("the model server to end with the program", lambda: not os.path.exists(f"/proc/{fake_pid}"))


def main():
    if sys.argv[1] == "--inner":
        inner(sys.argv[2], sys.argv[3])
        print("first run passed")
        return
    program, fake_server, adapters, artefacts, dbus_run_session = sys.argv[1:6]
    private_trust.enter_namespace()

    root = tempfile.mkdtemp(prefix="first-run-", dir=os.environ.get("TESSARIN_TEST_TMP"))
    try:
        authority = private_trust.trust_test_authority(os.path.join(root, "tls"))
        content = os.urandom(256 * 1024)
        with open(os.path.join(root, "base.gguf"), "wb") as file:
            file.write(content)
        server = private_trust.serve_base_model(authority, MANIFEST_PORT, "Smoke test base model", content)
        private_trust.program_folder(root, program, adapters, fake_server)
        code = private_trust.run_inner_under_display(__file__, root, artefacts, dbus_run_session)
        server.close()
        paths = [path for _, path, _ in server.requests]
        assert code != 0 or paths == ["/manifest.json", "/base.gguf"], f"requests: {server.requests}"
        sys.exit(code)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
