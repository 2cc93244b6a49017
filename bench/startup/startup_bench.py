"""Runs the start-up cases of run-startup-bench (which brings the keyring,
display and backend this needs) and prints their medians.

Each launch: the process is started, the time until it prints the monotonic
time of its first frame (ORVEL_REPORT_FIRST_FRAME) is its start to first
frame; its VmRSS is read once it has run 3 s; then it gets SIGTERM. Launches
of the three cases are interleaved so machine noise falls on all alike; one
untimed launch of each binary first warms the file cache ("cold" here is a
new process, not an empty page cache)."""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def launch(command, env, settle_s):
    env = dict(env, ORVEL_REPORT_FIRST_FRAME="1", QT_QPA_PLATFORM="xcb")
    start = time.monotonic() * 1000.0
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    first = []
    log = []

    def read():
        for line in process.stderr:
            if line.startswith("ORVEL_FIRST_FRAME") and not first:
                first.append(float(line.split("monotonic_ms=")[1]) - start)
            else:
                log.append(line)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    deadline = time.monotonic() + 30
    while not first and time.monotonic() < deadline and process.poll() is None:
        time.sleep(0.002)
    rss = None
    if first:
        time.sleep(settle_s)
        if process.poll() is None:
            rss = rss_mb(process.pid)
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    reader.join(timeout=2)
    if not first or rss is None:
        sys.stderr.write(f"startup_bench: {command[0]} showed no frame; its output:\n{''.join(log[-20:])}")
        return None
    return first[0], rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds after the first frame before RSS is read")
    parser.add_argument("--conversations", type=int, default=1000)
    parser.add_argument("--messages", type=int, default=20)
    a = parser.parse_args()

    app = [os.path.join(a.build, "Orvel_AI")]
    bare = [os.path.join(a.build, "bench/startup/bare_window")]
    seed = os.path.join(a.build, "bench/startup/seed_conversations")
    work = tempfile.mkdtemp(prefix="orvel-startup.")
    base_env = dict(os.environ)

    # One home and cache for every launch (font and QML caches stay warm, as
    # on a machine that has run the app before); each case has its own
    # configuration folder, new for every first launch.
    os.makedirs(os.path.join(work, "home", "cache"), exist_ok=True)

    def home(name, fresh):
        config = os.path.join(work, "config-" + name)
        if fresh and os.path.exists(config):
            shutil.rmtree(config)
        os.makedirs(config, exist_ok=True)
        return dict(base_env, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=config,
                    XDG_CACHE_HOME=os.path.join(work, "home", "cache"))

    def seeded():
        subprocess.run([seed, "--conversations", str(a.conversations), "--messages", str(a.messages)],
                       check=True, env=base_env, stdout=subprocess.DEVNULL)

    def cleared():
        subprocess.run([seed, "--clear"], check=True, env=base_env, stdout=subprocess.DEVNULL)

    out = subprocess.run([seed, "--conversations", str(a.conversations), "--messages", str(a.messages)],
                         check=True, env=base_env, capture_output=True, text=True).stdout.strip()
    print(out)
    cases = {
        "bare window": (bare, lambda: home("bare", False), lambda: None),
        f"Orvel_AI, later launch ({a.conversations} conversations)": (app, lambda: home("later", False), seeded),
        "Orvel_AI, first launch": (app, lambda: home("first", True), cleared),
    }
    results = {name: [] for name in cases}
    # Warm-up: one launch of each, untimed.
    for name, (command, env, prepare) in cases.items():
        prepare()
        launch(command, env(), 0.5)
    for run in range(a.runs):
        for name, (command, env, prepare) in cases.items():
            prepare()
            r = launch(command, env(), a.settle)
            if r:
                results[name].append(r)
        print(f"run {run + 1}/{a.runs} done", file=sys.stderr, flush=True)
    shutil.rmtree(work, ignore_errors=True)

    with open("/proc/cpuinfo") as cpuinfo:
        cpu = next((l.split(":", 1)[1].strip() for l in cpuinfo if l.startswith("model name")), "?")
    print(f"CPU: {cpu}, {os.cpu_count()} threads; {a.runs} runs per case, medians; RSS {a.settle:.0f} s after the first frame")
    medians = {}
    for name, values in results.items():
        if not values:
            print(f"  {name}: no successful run")
            continue
        first = statistics.median(v[0] for v in values)
        rss = statistics.median(v[1] for v in values)
        medians[name] = (first, rss)
        spread = f"{min(v[0] for v in values):.0f}-{max(v[0] for v in values):.0f}"
        print(f"  {name:45s} first frame {first:7.1f} ms (range {spread})   RSS {rss:6.1f} MB   (n={len(values)})")
    ref = medians.get("bare window")
    if ref:
        for name, (first, rss) in medians.items():
            if name == "bare window":
                continue
            extra = 50.0 if "later" in name else 0.0
            goal_rss = 1.5 * ref[1] + extra
            print(f"  {name}: first frame {first / ref[0]:.2f}x the bare window's [goal <= 1.5x]; "
                  f"RSS {rss / ref[1]:.2f}x [goal <= 1.5x{' + 50 MB' if extra else ''}: {rss:.0f} of {goal_rss:.0f} MB]")


if __name__ == "__main__":
    main()
