"""A test's own HTTPS world, without touching the machine's trust store: a private mount and network
namespace (inside a user namespace of its own when not root), in which a bundle holding only a test
authority is bound over the system's CA bundle file, the loopback interface is up, and fixed ports are
free for a local HTTPS server.

    if private_trust.enter_namespace():      # re-runs this script inside the namespace; never returns
        ...
    authority = private_trust.trust_test_authority(folder)
    server = private_trust.HttpsServer(authority, 8443, {"/manifest.json": b"..."})

The program reads no option or variable of its own, so this is how a test makes it trust a local server:
libcurl reads the system bundle, which inside the namespace is the test bundle.
"""
import hashlib
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
NAMESPACE_FLAG = "TESSARIN_IN_PRIVATE_NAMESPACE"
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests


def enter_namespace():
    """Re-runs the current script with its arguments inside new mount and network namespaces and exits
    with its code; returns only inside the namespace. A user who is not root makes them inside a user
    namespace of their own, where they are root. Exits with SKIPPED when the kernel refuses them."""
    if os.environ.get(NAMESPACE_FLAG) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    unshare = shutil.which("unshare")
    if unshare is None:
        print("skipped: a private namespace needs unshare (util-linux)")
        sys.exit(SKIPPED)
    namespaces = ["--mount", "--net"]
    if os.geteuid() != 0:
        namespaces = ["--user", "--map-root-user"] + namespaces
    probe = subprocess.run([unshare, *namespaces, "true"], capture_output=True)
    if probe.returncode != 0:
        print("skipped: the kernel refused a private namespace:", probe.stderr.decode(errors="replace").strip())
        sys.exit(SKIPPED)
    env = dict(os.environ, **{NAMESPACE_FLAG: "1"})
    code = subprocess.run([unshare, *namespaces, "--propagation", "private", sys.executable] + sys.argv,
                          env=env).returncode
    sys.exit(code)


class Authority:
    """A test certificate authority and one server certificate for 127.0.0.1 that it signed."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.ca_cert = os.path.join(folder, "ca.pem")
        self.server_cert = os.path.join(folder, "server.pem")
        self.server_key = os.path.join(folder, "server.key")
        ca_key = os.path.join(folder, "ca.key")
        request = os.path.join(folder, "server.csr")
        extensions = os.path.join(folder, "server.ext")

        def openssl(*args):
            subprocess.run(["openssl", *args], check=True, capture_output=True)

        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", self.ca_cert,
                "-days", "2", "-subj", "/CN=Tessarin test authority")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.server_key, "-out", request,
                "-subj", "/CN=127.0.0.1")
        with open(extensions, "w") as file:
            file.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
        openssl("x509", "-req", "-in", request, "-CA", self.ca_cert, "-CAkey", ca_key, "-CAcreateserial",
                "-out", self.server_cert, "-days", "2", "-extfile", extensions)


def trust_test_authority(folder):
    """Makes an Authority in `folder` and binds a bundle of its certificate alone over the system bundle.
    Inside the namespace only."""
    assert os.environ.get(NAMESPACE_FLAG) == "1", "enter_namespace() first"
    authority = Authority(folder)
    bundle = os.path.join(folder, "bundle.crt")
    shutil.copyfile(authority.ca_cert, bundle)
    subprocess.run(["mount", "--bind", bundle, SYSTEM_BUNDLE], check=True)
    return authority


class HttpsServer:
    """Serves fixed bodies by path on 127.0.0.1:`port` over TLS, on a thread of its own; records every
    request as (method, path, Range header). With `pace` (seconds), bodies go out in 64 KiB pieces that far
    apart, so that a client shows a transfer in progress."""

    def __init__(self, authority, port, bodies, pace=None):
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append(("GET", self.path, self.headers.get("Range")))
                body = bodies.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if pace is None:
                    self.wfile.write(body)
                    return
                for start in range(0, len(body), 65536):
                    self.wfile.write(body[start:start + 65536])
                    self.wfile.flush()
                    time.sleep(pace)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(authority.server_cert, authority.server_key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def serve_base_model(authority, port, name, content, pace=None):
    """A model list naming one base model `content` called `name`, and the file itself, served on `port`."""
    manifest = {"schema": 1, "updated": "2026-12-01", "files": [{
        "id": "base", "name": name, "file": "base.gguf", "url": f"https://127.0.0.1:{port}/base.gguf",
        "sha256": hashlib.sha256(content).hexdigest(), "size": len(content)}]}
    return HttpsServer(authority, port, {"/manifest.json": json.dumps(manifest).encode(), "/base.gguf": content},
                       pace=pace)


def program_folder(root, program, adapters, fake_server):
    """The test's own copy of the program's folder under `root`, never the build's staging folder, with the
    fake model server where the real one goes. Answers its path."""
    app = os.path.join(root, "app")
    os.makedirs(os.path.join(app, "llama", "cpu"))
    shutil.copy2(program, os.path.join(app, "tessarin-desktop"))
    shutil.copytree(adapters, os.path.join(app, "adapters"))
    shutil.copy2(fake_server, os.path.join(app, "llama", "cpu", "llama-server"))
    with open(os.path.join(app, "llama", "cpu", "fake-script.json"), "w") as file:
        file.write("{}")
    return app


def run_inner_under_display(script, root, artefacts, dbus_run_session):
    """Runs `script --inner root artefacts` on an X server and a D-Bus session of its own; its exit code."""
    with_display = os.path.join(os.path.dirname(os.path.abspath(__file__)), "with_display.py")
    return subprocess.run([dbus_run_session, "--", sys.executable, with_display, "--",
                           sys.executable, os.path.abspath(script), "--inner", root, artefacts]).returncode
