#!/usr/bin/env python3
"""Smoke test of the real program under Xvfb: run it as `dbus-run-session -- with_display.py --
python3 smoke_test.py <program> <test-page program> <page-check program> <artefact folder>`.

Each run gets a fresh HOME and runtime folder. Shows that the program starts, creates its data folder,
binds the website bridge, shows its licence screen once the page asks (ui_ready), hands a second launch
over to the running instance (which shows its window; the second process ends with 0), and ends with exit
code 0 on SIGTERM. The test-page program is the same program serving tests/app/page/, which checks the
shell from inside the web view and paints itself green when every check passed; it then opens the file
dialog twice, in which the test chooses a file and then cancels, and then counts a burst of refused bridge
requests, whose last events only the window's batch timer brings to the page. Each run's home makes
record_link.py the desktop's default browser, so the test sees exactly what the link opener hands over. The
page-check program serves the real page with tests/app/real_page/ added: on a first run the window is shown
by ui_ready, the licence screen alone is drawn, the fonts are loaded, its outside link reaches the browser
while the page stays, and accepting the licence brings the Overview.
Screenshots of the screen are saved in the artefact folder.
"""
import concurrent.futures
import http.client
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse

import xkeys
import desktop_checks
from desktop_checks import listening_ports, pixel, screen_colour

PROGRAM, TEST_PAGE_PROGRAM, PAGE_CHECK_PROGRAM, ARTEFACTS = sys.argv[1:5]
RECORD_LINK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "record_link.py")
wait_for = desktop_checks.wait_for
PATIENCE = desktop_checks.PATIENCE


def window_state(name="Tessarin"):
    """'viewable', 'hidden' or None when the window `name` does not exist."""
    result = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return "viewable" if "Map State: IsViewable" in result.stdout else "hidden"


def screenshot(name):
    """Saves the screen once the page has painted (more than a few colours on it)."""
    os.makedirs(ARTEFACTS, exist_ok=True)
    path = os.path.join(ARTEFACTS, name)

    def painted():
        desktop_checks.save_screen(path)
        colours = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True).stdout
        return int(colours or 0) > 16

    wait_for("the page to be painted", painted)
    print("screenshot:", path)
    return path


class Run:
    def __init__(self, config=None, program=PROGRAM):
        self.root = tempfile.mkdtemp(prefix="smoke-", dir=os.environ.get("TESSARIN_TEST_TMP"))
        self.env, self.data_dir = desktop_checks.private_home(self.root, config)
        self.install_browser()
        self.program = program
        self.process = subprocess.Popen([program], env=self.env)

    def install_browser(self):
        """Makes record_link.py the desktop's default handler of https addresses in this run's home."""
        self.opened_record = os.path.join(self.root, "opened-links")
        applications = os.path.join(self.env["HOME"], ".local/share/applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "tessarin-test-browser.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                        f"Exec={sys.executable} {RECORD_LINK} {self.opened_record} %u\n"
                        "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
        config = os.path.join(self.env["HOME"], ".config")
        os.makedirs(config)
        with open(os.path.join(config, "mimeapps.list"), "w") as mimeapps:
            mimeapps.write("[Default Applications]\nx-scheme-handler/https=tessarin-test-browser.desktop\n"
                           "x-scheme-handler/http=tessarin-test-browser.desktop\n")

    def links_until_marker(self, name):
        """The links opened before the page check's marker `name`, once the marker has been opened."""
        marker = ["https://tessarin.app/page-check/" + name]

        def through_marker():
            opened = self.opened_links()
            return opened if marker in opened else None

        opened = wait_for(f"the page check's marker {name}", through_marker)
        return opened[:opened.index(marker)]

    def opened_links(self):
        """The argument lists the stand-in browser was started with, in order."""
        if not os.path.exists(self.opened_record):
            return []
        with open(self.opened_record) as record:
            return [json.loads(line) for line in record]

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
        return VERDICTS.get(desktop_checks.screen_colour(path))

    outcome = wait_for("the page check's verdict", verdict)
    print("page check:", outcome, "see", path)
    assert outcome == "passed", f"the real page failed a check: see {path}"
    # The licence screen's outside link, clicked by the check, reached the browser once.
    opened = run.links_until_marker("done")
    assert opened == [["https://www.llama.com/llama3_2/use-policy"]], f"the browser was given {opened}"
    assert run.terminate() == 0


def start_minimized():
    run = Run({"schema": 3, "license_accepted": 1700000000, "settings": {"start_minimized": True}},
              program=PAGE_CHECK_PROGRAM)
    run.bridge_answers()
    # The page check opens its marker once the program has answered the page's ui_ready, by which time a
    # window it meant to show would be on the screen. (A window that was never shown does not exist for
    # the X server yet.)
    assert run.links_until_marker("ui-ready-answered") == []
    assert window_state() != "viewable", "with the licence accepted and start_minimized on, the window waits"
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
    assert colour == "rgb(0,192,0)", f"the test page reports a failed check ({colour}): see {path}"
    # A request with a foreign Host is refused and recorded, and the program announces it to the page,
    # whose colour counts the events. Each is sent once the page shows the one before: equal events that
    # wait together reach the page as one.
    path = os.path.join(ARTEFACTS, "smoke-test-page-event.png")
    for count, colour in enumerate(("rgb(0,192,192)", "rgb(192,192,0)", "rgb(0,0,192)"), start=1):
        _, status = run.bridge_answers(host="evil.example")
        assert status == 403, f"a foreign Host must be refused, got {status}"
        wait_for(f"the page to receive event {count}", lambda colour=colour: screen_colour(path) == colour)
    # Of the addresses the page asked to open, only the one in the link scope reached the browser, whole,
    # as one argument.
    opened = run.opened_links()
    assert opened == [["https://huggingface.co/a/b?c=$(id);d#e"]], f"the browser was given {opened}"
    # A fourth event starts the page's file dialog checks.
    run.bridge_answers(host="evil.example")
    file_dialog(run)
    # The four events' requests were refused; a burst of refused requests follows.
    burst(run, refused_before=4)
    assert run.terminate() == 0


def file_dialog(run):
    """The test page opens the file dialog twice: a file is chosen in the first, the second is cancelled.
    The page reports each answer through the link opener."""
    adapter = os.path.join(run.root, "my adapter.GGUF")
    open(adapter, "wb").close()
    keyboard = xkeys.Keyboard()

    shot = os.path.join(run.root, "dialog.png")

    def screen():
        return desktop_checks.screen_digest(shot)

    def settled():
        """The screen's digest once the dialog is drawn and nothing on it changes between two looks."""
        first = screen()
        return first if first == screen() else None

    def choose():
        # A "/" opens the dialog's location field and gives it the focus, and the screen changes once the
        # dialog has taken the key; the whole path then replaces what the field holds.
        before = wait_for("the file dialog to settle", settled)
        keyboard.type("/")
        wait_for("the dialog's location field", lambda: screen() != before)
        keyboard.key("a", "Control_L")
        keyboard.type(adapter)
        keyboard.key("Return")

    try:
        for keys, expected in ((choose, adapter), (lambda: keyboard.key("Escape"), None)):
            count = len(run.opened_links())
            wait_for("the file dialog", lambda: window_state("Open") == "viewable")
            x, y, width, _ = wait_for("the file dialog's place", lambda: desktop_checks.window_geometry("Open"))
            # Without a window manager the keyboard goes to the window under the pointer; the X server takes
            # the move before the keys that follow it. The pointer rests on the dialog's title, where no
            # tooltip appears to change the screen.
            keyboard.move_pointer(x + width // 2, y + 12)
            keys()
            desktop_checks.save_screen(os.path.join(ARTEFACTS, "smoke-file-dialog.png"))
            wait_for("the page's report of the dialog's answer", lambda: len(run.opened_links()) > count)
            [url] = run.opened_links()[count]
            answer = json.loads(urllib.parse.unquote(url.split("?", 1)[1]))
            print("file dialog:", url.split("?")[0], answer)
            assert answer == expected, f"the file dialog answered {answer!r}, expected {expected!r}"
    finally:
        keyboard.close()


def burst(run, refused_before):
    """Refused requests from several threads at once, then nothing. After a quiet spell the first event goes
    to the page at once and alone; the rest arrive within the window's 250 ms gap and only its timer brings
    them, as nothing else refreshes the page afterwards. On every event the page reports the refused
    requests that the program's state counts: a refresh after the first must come and count them all (the
    first may already count them, and alone proves nothing)."""
    port = listening_ports(run.process.pid)[0]
    threads, each = 8, 2
    start = threading.Barrier(threads)

    def refuse():
        start.wait(timeout=PATIENCE)
        statuses = []
        for _ in range(each):
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=PATIENCE)
            connection.request("GET", "/v1/status", headers={"Host": "evil.example"})
            statuses.append(connection.getresponse().status)
            connection.close()
        return statuses

    links_before = len(run.opened_links())
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        sent = [pool.submit(refuse) for _ in range(threads)]
        statuses = [status for future in sent for status in future.result()]
    assert statuses == [403] * len(statuses), f"a foreign Host must be refused, got {set(statuses)}"
    total = refused_before + len(statuses)

    def counts():
        """The counts the page reported, once it has refreshed twice and counted all the refused requests."""
        reported = [url.removeprefix("https://tessarin.app/events/denied?")
                    for [url] in run.opened_links()[links_before:]]
        return reported if len(reported) >= 2 and str(total) in reported else None

    reported = wait_for(f"a second refresh of the page that counts all {total} refused requests", counts)
    print("the page's counts of refused requests:", reported)
    # Still blue: no event came while the dialogs were open, and each of the burst's was "request" with {}.
    path = os.path.join(ARTEFACTS, "smoke-test-page-burst.png")
    colour = screen_colour(path)
    assert colour == "rgb(0,0,192)", f"the test page saw an unexpected event ({colour}): see {path}"


if __name__ == "__main__":
    test_page()
    real_page()
    first_start()
    start_minimized()
    print("smoke test passed")
