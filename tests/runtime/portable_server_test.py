#!/usr/bin/env python3
"""The portable llama-server on a processor other than the one that built it: `python3
portable_server_test.py <staged variant folder> <make-tiny-model> [<qemu-x86_64>]`. Skipped (exit code
77) without qemu-x86_64.

A copy of the staged folder, placed elsewhere, runs under qemu-x86_64's emulated processor (`-cpu max`,
which has AVX2 but not AVX-512), loads the tiny model and answers a completion. Every library of llama.cpp
that it loaded, one CPU backend variant among them, must be the copy's own: nothing of the build folder
may serve it.
"""
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from desktop_checks import listening_ports, wait_for  # noqa: E402

SKIPPED = 77


def mapped_libraries(pid):
    """The llama.cpp libraries that process `pid` has mapped; qemu-user maps its guest's files itself."""
    with open(f"/proc/{pid}/maps") as maps:
        return sorted(set(re.findall(r"(/\S*/lib(?:llama|ggml|mtmd)\S*\.so\S*)$", maps.read(), re.MULTILINE)))


def request(port, method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    try:
        connection.request(method, path, body=None if body is None else json.dumps(body),
                           headers={"Content-Type": "application/json"})
        answer = connection.getresponse()
        return answer.status, answer.read().decode()
    finally:
        connection.close()


def main(staged, make_tiny_model, qemu=None):
    if not qemu:
        print("skipped: qemu-x86_64 (Debian's qemu-user) is not installed")
        return SKIPPED
    root = tempfile.mkdtemp(prefix="portable-", dir=os.environ.get("TESSARIN_TEST_TMP"))
    try:
        folder = os.path.join(root, "elsewhere", "llama", "cpu")
        shutil.copytree(staged, folder, symlinks=True)
        program = os.path.join(folder, "llama-server")

        model = os.path.join(root, "tiny.gguf")
        subprocess.run([make_tiny_model, "base", model], check=True)
        log_path = os.path.join(root, "llama-server.log")
        with open(log_path, "w") as log:
            server = subprocess.Popen([qemu, "-cpu", "max", program, "--host", "127.0.0.1", "--port", "0",
                                       "-m", model, "-t", "2", "-c", "512", "--no-webui"],
                                      cwd=root, stdout=log, stderr=subprocess.STDOUT)
        try:
            def port():
                assert server.poll() is None, f"the server exited with {server.returncode}:\n" + read(log_path)
                ports = listening_ports(server.pid)
                return ports[0] if ports else None

            listening = wait_for("the server to listen", port)
            wait_for("the model to load", lambda: port() and request(listening, "GET", "/health")[0] == 200)
            status, body = request(listening, "POST", "/completion",
                                   {"prompt": "the answer is", "n_predict": 8, "seed": 1})
            assert status == 200, f"completion answered {status}: {body}"
            answer = json.loads(body)
            assert answer["tokens_predicted"] > 0 and isinstance(answer["content"], str), body
            libraries = mapped_libraries(server.pid)
        finally:
            server.kill()
            server.wait()

        outside = [path for path in libraries if os.path.dirname(path) != folder]
        assert not outside, f"libraries loaded from outside the copy: {outside}"
        backends = [os.path.basename(path) for path in libraries if "libggml-cpu-" in path]
        assert len(backends) == 1, f"not one CPU backend variant loaded: {libraries}"
        print("loaded", backends[0], "from the copy and answered:", json.dumps(answer["content"]))
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


def read(path):
    with open(path, errors="replace") as file:
        return file.read()


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
