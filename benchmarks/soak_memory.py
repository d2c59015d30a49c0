#!/usr/bin/env python3
"""Soak benchmark of the real program under Xvfb: run it as `dbus-run-session -- with_display.py --
python3 soak_memory.py <program> [requests]`.

Starts the program with a fresh HOME, waits until its page is up, and sends a million requests (or the
number given) to the website bridge over a few kept-alive connections: half GET /v1/status from a site
origin, half the same from a foreign origin, which is refused. Every one is recorded and announced to the
page as a "request" event. Nothing is left out as warm-up: the resident memory of the program and its web
view's processes together is sampled all through the run, and its peak is compared with the figure before
the first request (goal: under 10 MiB above it); the CPU time of the same processes, from before the first
request until the page has caught up after the last, is divided by the requests (goal: under 100 us).
"""
import multiprocessing
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import desktop_checks  # noqa: E402

PROGRAM = sys.argv[1]
REQUESTS = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
CONNECTIONS = 4
DEPTH = 64  # requests in flight on one connection
GOAL_MIB = 10
GOAL_CPU_US = 100
SAMPLE_SECONDS = 0.1
wait_for = desktop_checks.wait_for
PATIENCE = desktop_checks.PATIENCE


def process_tree(root):
    """The process `root` and all its descendants, as {pid: name}."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    text = stat.read()
                parents[int(entry)] = (int(text[text.rindex(")") + 2:].split()[1]), text[text.index("(") + 1:text.rindex(")")])
            except (OSError, ValueError):
                pass
    tree = {root: parents.get(root, (0, "?"))[1]}
    grown = True
    while grown:
        grown = False
        for pid, (parent, name) in parents.items():
            if parent in tree and pid not in tree:
                tree[pid] = name
                grown = True
    return tree


def read_status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.split()[0] if value.split() else "0"
    return fields


def memory(root):
    """{name: (VmRSS kB, RssAnon kB)} for the program and its descendants (same names summed)."""
    out = {}
    for pid, name in process_tree(root).items():
        try:
            fields = read_status(pid)
        except OSError:
            continue
        if "VmRSS" not in fields:
            continue
        rss, anon = out.get(name, (0, 0))
        out[name] = (rss + int(fields["VmRSS"]), anon + int(fields.get("RssAnon", 0)))
    return out


def cpu_seconds(root):
    """User and system CPU time of the program and its descendants, in seconds, by process name."""
    seconds = {}
    for pid, name in process_tree(root).items():
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks = int(fields[11]) + int(fields[12])  # utime, stime
        seconds[name] = seconds.get(name, 0) + ticks / os.sysconf("SC_CLK_TCK")
    return seconds


class PeakSampler(threading.Thread):
    """Samples the resident memory of the program and its descendants together until stopped."""

    def __init__(self, root):
        super().__init__(daemon=True)
        self.root = root
        self.peak = (0, {})
        self.samples = 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            figures = memory(self.root)
            total = sum(rss for rss, _ in figures.values())
            if total > self.peak[0]:
                self.peak = (total, figures)
            self.samples += 1
            self.done.wait(SAMPLE_SECONDS)

    def stop(self):
        self.done.set()
        self.join()


def settled_cpu(root):
    """The CPU time once the program and its page have finished with the last events: two readings half
    a second apart that differ by less than a twentieth of a second."""
    last = sum(cpu_seconds(root).values())

    def quiet():
        nonlocal last
        time.sleep(0.5)
        by_name = cpu_seconds(root)
        now = sum(by_name.values())
        is_quiet = now - last < 0.05
        last = now
        return by_name if is_quiet else None

    return wait_for("the program and its page to go quiet", quiet)


def send_requests(port, count):
    """Sends `count` requests on one connection, DEPTH at a time; returns the count of answers."""
    host = f"127.0.0.1:{port}".encode()
    allowed = b"GET /v1/status HTTP/1.1\r\nHost: " + host + b"\r\nOrigin: https://tessarin.app\r\n\r\n"
    foreign = b"GET /v1/status HTTP/1.1\r\nHost: " + host + b"\r\nOrigin: https://foreign.example\r\n\r\n"
    connection = socket.create_connection(("127.0.0.1", port))
    buffer = b""
    answered = 0
    sent = 0
    while answered < count:
        batch = min(DEPTH, count - sent)
        connection.sendall(b"".join(allowed if (sent + i) % 2 == 0 else foreign for i in range(batch)))
        sent += batch
        while answered < sent:
            end = buffer.find(b"\r\n\r\n")
            if end >= 0:
                head = buffer[:end].lower()
                length = re.search(rb"content-length: *(\d+)", head)
                total = end + 4 + (int(length.group(1)) if length else 0)
                if len(buffer) >= total:
                    if not head.startswith((b"http/1.1 200", b"http/1.1 403")):
                        raise AssertionError("unexpected answer: " + head[:40].decode(errors="replace"))
                    buffer = buffer[total:]
                    answered += 1
                    continue
            data = connection.recv(1 << 20)
            if not data:
                raise AssertionError("the bridge closed the connection")
            buffer += data
    connection.close()
    return answered


def flood(port, count):
    share = [count // CONNECTIONS + (1 if i < count % CONNECTIONS else 0) for i in range(CONNECTIONS)]
    with multiprocessing.Pool(CONNECTIONS) as pool:
        return sum(pool.starmap(send_requests, [(port, n) for n in share]))


def show(label, figures):
    parts = [f"{name} {rss / 1024:.1f} MiB (anonymous {anon / 1024:.1f})" for name, (rss, anon) in sorted(figures.items())]
    total = sum(rss for rss, _ in figures.values())
    print(f"{label}: total {total / 1024:.1f} MiB; " + "; ".join(parts), flush=True)
    return total


def verdict(figure, goal):
    return "met" if figure < goal else "MISSED"


def main():
    root = tempfile.mkdtemp(prefix="soak-")
    env, _ = desktop_checks.private_home(root)
    process = subprocess.Popen([PROGRAM], env=env)
    try:
        port = wait_for("the bridge to listen", lambda: desktop_checks.listening_ports(process.pid))[0]
        wait_for("the page to ask for the window", desktop_checks.window_geometry)
        cpu_start = settled_cpu(process.pid)
        start = show("start", memory(process.pid))
        sampler = PeakSampler(process.pid)
        sampler.start()
        began = time.monotonic()
        answered = 0
        for quarter in range(4):  # the figures along the way tell a leak from a heap that settles
            answered += flood(port, REQUESTS // 4 + (REQUESTS % 4 if quarter == 3 else 0))
            show(f"after {answered} requests", memory(process.pid))
        seconds = time.monotonic() - began
        print(f"{answered} requests in {seconds:.0f} s ({answered / seconds:.0f} per second)", flush=True)
        cpu_end = settled_cpu(process.pid)
        sampler.stop()
        show("end", memory(process.pid))
        peak, peak_figures = sampler.peak
        show(f"peak of {sampler.samples} samples", peak_figures)
        growth_mib = (peak - start) / 1024
        spent = {name: cpu_end[name] - cpu_start.get(name, 0) for name in cpu_end}
        cpu_us = sum(spent.values()) * 1e6 / answered
        print(f"peak above start over {answered} requests: {growth_mib:.1f} MiB "
              f"(goal: under {GOAL_MIB} MiB, {verdict(growth_mib, GOAL_MIB)})", flush=True)
        print("CPU time: " + "; ".join(f"{name} {seconds:.1f} s" for name, seconds in sorted(spent.items())),
              flush=True)
        print(f"CPU time of the program and its web processes: {sum(spent.values()):.1f} s, {cpu_us:.1f} us per "
              f"request (goal: under {GOAL_CPU_US} us, {verdict(cpu_us, GOAL_CPU_US)})", flush=True)
        assert process.poll() is None, "the program ended during the soak"
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=PATIENCE)


if __name__ == "__main__":
    main()
