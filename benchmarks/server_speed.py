#!/usr/bin/env python3
"""Compares llama-server programs (builds of llama.cpp's server) on the same model, side by side:

    python3 benchmarks/server_speed.py --make-tiny-model build/make-tiny-model \\
        native=build/stage/llama/cpu/llama-server portable=build-portable/stage/llama/cpu/llama-server

Writes the tiny test model in a larger shape (about 200 MB of F16 by default, so that a token takes
milliseconds rather than microseconds) to a temporary folder, or takes the model file it is given. Then,
in each round, starts each program in turn (every other round in reverse), so that all of them see the
machine in the same state, on a free port of 127.0.0.1, waits for /health, asks for one greedy
completion of a few hundred prompt tokens and 256 generated ones without the prompt cache, reads the
server's own timings and stops it. Prints each program's best and median prompt and generation speed
over the rounds and their ratios to the first program's: on a shared machine one round can run at half
speed, so the median says more than the best when they disagree.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from desktop_checks import listening_ports  # noqa: E402
from with_display import stop_server  # noqa: E402

PATIENCE = 300  # seconds for a server to load the model or to answer: a bound for stuck servers only
PREDICT = 256
# Plain text: the tiny model's tokens are bytes and a few merges, so this is about 350 tokens.
PROMPT = "The quick brown fox jumps over the lazy dog near the river bank, and then it rests. " * 5


def listening_port(pid):
    """The TCP port the process listens on, or None while it listens on none."""
    try:
        ports = listening_ports(pid)
    except OSError:  # the process is gone or an fd closed while we looked
        return None
    return ports[0] if ports else None


def request(url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=PATIENCE) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:  # 503 while the model loads
        return error.code, error.read()
    except OSError:
        return None, b""


def fail(program, why, log_path):
    with open(log_path, errors="replace") as log:
        tail = "".join(log.readlines()[-20:])
    sys.exit(f"{program} {why}; the end of its output:\n{tail}")


def measure(program, model, threads, extra, log_path):
    """Starts `program`, runs one completion and stops it: the response's "timings" object."""
    with open(log_path, "w") as log:
        command = [program, "--host", "127.0.0.1", "--port", "0", "-m", model, "-t", str(threads), "-c", "2048",
                   "--no-webui", *extra]
        server = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        deadline = time.monotonic() + PATIENCE
        base = None
        while True:
            if server.poll() is not None:
                fail(program, f"exited with status {server.returncode}", log_path)
            if time.monotonic() > deadline:
                fail(program, f"was not ready after {PATIENCE} s", log_path)
            port = listening_port(server.pid)
            if port is not None:
                base = f"http://127.0.0.1:{port}"
                if request(base + "/health")[0] == 200:
                    break
            time.sleep(0.05)
        status, body = request(base + "/completion", {"prompt": PROMPT, "n_predict": PREDICT, "cache_prompt": False,
                                                      "ignore_eos": True, "temperature": 0})
        if status != 200:
            fail(program, f"answered /completion with {status} {body[:500]!r}", log_path)
        return json.loads(body)["timings"]
    finally:
        stop_server(server)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--make-tiny-model", metavar="PATH", help="the make-tiny-model program, to write the model")
    source.add_argument("--model", metavar="GGUF", help="a model file to use instead (a quantized one, say)")
    parser.add_argument("--shape", nargs=3, type=int, default=[1024, 4096, 6],
                        metavar=("WIDTH", "FEED_FORWARD", "LAYERS"))
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--server-arg", action="append", default=[], metavar="ARG",
                        help="one more argument for every server (repeatable), e.g. --server-arg=--no-repack")
    parser.add_argument("programs", nargs="+", metavar="NAME=PROGRAM")
    args = parser.parse_args()
    programs = []
    for item in args.programs:
        name, _, program = item.partition("=")
        if not name or not program:
            parser.error(f"{item!r} is not NAME=PROGRAM")
        if not os.access(program, os.X_OK):
            parser.error(f"{program} is not an executable program")
        programs.append((name, os.path.abspath(program)))

    with tempfile.TemporaryDirectory(prefix="server-speed-") as folder:
        if args.model:
            model, described = os.path.abspath(args.model), os.path.basename(args.model)
        else:
            model, described = os.path.join(folder, "model.gguf"), "x".join(map(str, args.shape)) + " F16"
            if subprocess.run([args.make_tiny_model, "base", model, *map(str, args.shape)]).returncode != 0:
                sys.exit("could not write the model")
        size_mb = os.path.getsize(model) / 1e6
        print(f"model {described} ({size_mb:.0f} MB), {args.threads} threads, {args.runs} rounds", flush=True)
        speeds = {name: {"prompt": [], "generation": []} for name, _ in programs}
        for run in range(1, args.runs + 1):
            # Every other round in the opposite order: none is always the one that starts after a pause.
            order = list(enumerate(programs))
            for index, (name, program) in order if run % 2 else reversed(order):
                log_path = os.path.join(folder, f"{index}-{run}.log")
                timings = measure(program, model, args.threads, args.server_arg, log_path)
                prompt, generation = timings["prompt_per_second"], timings["predicted_per_second"]
                print(f"  run {run} {name}: prompt {timings['prompt_n']} tokens at {prompt:.1f}/s, "
                      f"generation {timings['predicted_n']} tokens at {generation:.1f}/s", flush=True)
                speeds[name]["prompt"].append(prompt)
                speeds[name]["generation"].append(generation)

    columns = [(kind, statistic) for kind in ("prompt", "generation") for statistic in (max, statistics.median)]
    first = speeds[programs[0][0]]
    width = max(len("program"), *(len(name) for name, _ in programs))
    print(f"\n{'tokens/s':<{width}}" + "".join(
        f"  {kind + (' best' if statistic is max else ' median'):>17} ratio" for kind, statistic in columns))
    for name, _ in programs:
        line = f"{name:<{width}}"
        for kind, statistic in columns:
            value = statistic(speeds[name][kind])
            line += f"  {value:>17.1f} {value / statistic(first[kind]):>5.2f}"
        print(line)


if __name__ == "__main__":
    main()
