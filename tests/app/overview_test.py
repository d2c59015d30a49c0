#!/usr/bin/env python3
"""The Overview tab in the real program under Xvfb: `python3 overview_test.py <program> <fake model server>
<adapters folder> <artefact folder> <dbus-run-session>`, in a private namespace (skipped where the kernel
refuses one, exit code 77).

The program is the one built with the real page and tests/app/overview_page/overview-check.js added. The
licence is accepted and the model list's address set in config.json; the model list and a small model file
come from a local HTTPS server that the program trusts through a private namespace (private_trust.py), the
file paced so that the transfer takes a moment. The check in the page clicks Download on the base model's
row, follows its progress to "Downloaded and verified · 3.0 MB" and waits for the runtime sentence's ready
form. The test runs on its own copy of the program's folder, with the fake model server placed where the
real one goes, and checks the page's verdict, what is on disk and that the server was launched from there.
"""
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
SIZE = 3_000_000  # the page check expects "3.0 MB"


def inner(root, artefacts):
    """Under the display: runs the program until the page check gives its verdict."""
    app = os.path.join(root, "app")
    env, data_dir = desktop_checks.private_home(
        root, {"schema": 3, "license_accepted": 1700000000, "settings": {"manifest_url": MANIFEST_URL}})
    process = subprocess.Popen([os.path.join(app, "tessarin-desktop")], env=env)
    os.makedirs(artefacts, exist_ok=True)
    shot = os.path.join(artefacts, "overview-real-program.png")
    try:
        colour = wait_for("the page check's verdict",
                          lambda: (lambda c: c if c in ("rgb(0,192,0)", "rgb(224,0,0)") else None)(desktop_checks.screen_colour(shot)))
        print("screenshot:", shot)
        assert colour == "rgb(0,192,0)", "the Overview check failed: see " + shot

        models = os.path.join(data_dir, "models")
        with open(os.path.join(root, "base.gguf"), "rb") as served, open(os.path.join(models, "base.gguf"), "rb") as got:
            assert served.read() == got.read(), "the downloaded file differs"
        launches = open(os.path.join(app, "llama", "cpu", "launches.jsonl")).read().splitlines()
        assert len(launches) >= 1, "the model server of the test's folder was not launched"
    finally:
        process.send_signal(signal.SIGTERM)
        code = process.wait(timeout=PATIENCE)
    assert code == 0, f"SIGTERM must end the program with 0, got {code}"


def main():
    if sys.argv[1] == "--inner":
        inner(sys.argv[2], sys.argv[3])
        print("overview passed")
        return
    program, fake_server, adapters, artefacts, dbus_run_session = sys.argv[1:6]
    private_trust.enter_namespace()

    root = tempfile.mkdtemp(prefix="overview-", dir=os.environ.get("TESSARIN_TEST_TMP"))
    try:
        authority = private_trust.trust_test_authority(os.path.join(root, "tls"))
        content = os.urandom(SIZE)
        with open(os.path.join(root, "base.gguf"), "wb") as file:
            file.write(content)
        server = private_trust.serve_base_model(authority, PORT, "Overview test base model", content, pace=0.05)
        private_trust.program_folder(root, program, adapters, fake_server)
        code = private_trust.run_inner_under_display(__file__, root, artefacts, dbus_run_session)
        server.close()
        sys.exit(code)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
