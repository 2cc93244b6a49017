"""Runs the start-up cases of run-startup-bench (which brings the keyring,
display and backend this needs) and prints their medians.

Each launch: the process is started; the time until it prints the monotonic
time of its first frame (ORVEL_REPORT_FIRST_FRAME) is its start to first
frame, and the time until it prints its screen milestone (ORVEL_SCREEN home:
the stored history listed and the message field taking the keys; ORVEL_SCREEN
onboarding: the first onboarding page) is its time to home or to onboarding.
Each is printed next to its goal. Its VmRSS is read 3 s after that; then it
gets SIGTERM. Cases: a later launch (the store seeded as earlier launches
leave it) and a first launch (empty store), each with the local backend and
with the backend stopped. Launches of the cases are interleaved so machine
noise falls on all alike; one untimed launch of each first warms the file
cache ("cold" here is a new process, not an empty page cache)."""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def launch(command, env, settle_s, screen=None, limit_s=40.0):
    """Starts command; answers (first frame ms, screen ms or None, RSS MB),
    each time counted from the process start, or None without a frame.
    screen names the ORVEL_SCREEN milestone to wait for (home, onboarding);
    RSS is read settle_s after it (after the first frame without one)."""
    env = dict(env, ORVEL_REPORT_FIRST_FRAME="1", QT_QPA_PLATFORM="xcb")
    start = time.monotonic() * 1000.0
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    first = []
    shown = []
    log = []

    def read():
        for line in process.stderr:
            if line.startswith("ORVEL_FIRST_FRAME") and not first:
                first.append(float(line.split("monotonic_ms=")[1]) - start)
            elif screen and line.startswith(f"ORVEL_SCREEN {screen} ") and not shown:
                shown.append(float(line.split("monotonic_ms=")[1]) - start)
            else:
                log.append(line)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    deadline = time.monotonic() + limit_s
    waiting = (lambda: not shown) if screen else (lambda: not first)
    while waiting() and time.monotonic() < deadline and process.poll() is None:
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
    if screen and not shown:
        sys.stderr.write(f"startup_bench: {command[0]} showed no {screen} screen within {limit_s:.0f} s\n")
    return first[0], (shown[0] if shown else None), rss


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def emulator_session(host):
    """An anonymous account of the running Auth emulator: (uid, refresh token)."""
    url = f"http://{host}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=bench-key"
    request = urllib.request.Request(url, data=b'{"returnSecureToken":true}',
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        body = json.load(answer)
    return body["localId"], body["refreshToken"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds after the first frame before RSS is read")
    parser.add_argument("--conversations", type=int, default=1000)
    parser.add_argument("--messages", type=int, default=20)
    parser.add_argument("--limit", type=float, default=40.0, help="seconds a launch may take to show its screen")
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
    # The store's large values live in files of the data folder: the seeder
    # and every launch share it.
    base_env["XDG_DATA_HOME"] = os.path.join(work, "home", "data")

    def home(name, fresh, env):
        config = os.path.join(work, "config-" + name)
        if fresh and os.path.exists(config):
            shutil.rmtree(config)
        os.makedirs(config, exist_ok=True)
        return dict(env, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=config,
                    XDG_CACHE_HOME=os.path.join(work, "home", "cache"))

    # The local backend (run-local's emulator and proxy, when it runs) and the
    # same build with the backend stopped: every request it would make is
    # refused (loopback ports nothing listens on; other hosts do not resolve
    # here), as with no network at all.
    emulator = base_env.get("FIREBASE_AUTH_EMULATOR_HOST")
    backends = {}
    if emulator:
        backends["local backend"] = dict(base_env)
    stopped = {k: v for k, v in base_env.items() if k not in ("FIREBASE_AUTH_EMULATOR_HOST", "ORVEL_PROXY_BASE_URL")}
    if emulator:
        dead = f"127.0.0.1:{free_port()}"
        stopped["FIREBASE_AUTH_EMULATOR_HOST"] = dead
        stopped["ORVEL_PROXY_BASE_URL"] = f"http://127.0.0.1:{free_port()}"
    backends["backend stopped"] = stopped

    def seeded(env):
        # The account an earlier launch signed in: a real one of the running
        # emulator; with the backend stopped, a session of that backend that
        # cannot be refreshed now.
        backend_host = env.get("FIREBASE_AUTH_EMULATOR_HOST")
        if backend_host and backend_host == emulator:
            uid, token = emulator_session(backend_host)
        else:
            uid, token = "bench-user", "bench-refresh-token"
        backend_id = f"emulator:{backend_host}" if backend_host else "production"
        subprocess.run([seed, "--conversations", str(a.conversations), "--messages", str(a.messages),
                        "--session-uid", uid, "--session-token", token, "--session-backend", backend_id],
                       check=True, env=base_env, stdout=subprocess.DEVNULL)

    def cleared(env):
        subprocess.run([seed, "--clear"], check=True, env=base_env, stdout=subprocess.DEVNULL)

    out = subprocess.run([seed, "--conversations", str(a.conversations), "--messages", str(a.messages)],
                         check=True, env=base_env, capture_output=True, text=True).stdout.strip()
    print(out)
    # name: (command, environment, preparation, milestone, goal in ms)
    cases = {"bare window": (bare, lambda: home("bare", False, base_env), lambda: None, None, None)}
    for backend, env in backends.items():
        tag = backend.replace(" ", "-")
        cases[f"later launch, {backend}"] = (
            app, lambda tag=tag, env=env: home("later-" + tag, False, env), lambda env=env: seeded(env), "home", 1000.0)
        cases[f"first launch, {backend}"] = (
            app, lambda tag=tag, env=env: home("first-" + tag, True, env), lambda env=env: cleared(env), "onboarding",
            1500.0)
    results = {name: [] for name in cases}
    # Warm-up: one launch of each, untimed.
    for name, (command, env, prepare, screen, _) in cases.items():
        prepare()
        launch(command, env(), 0.5, screen, a.limit)
    for run in range(a.runs):
        for name, (command, env, prepare, screen, _) in cases.items():
            prepare()
            r = launch(command, env(), a.settle, screen, a.limit)
            if r:
                results[name].append(r)
        print(f"run {run + 1}/{a.runs} done", file=sys.stderr, flush=True)
    shutil.rmtree(work, ignore_errors=True)

    with open("/proc/cpuinfo") as cpuinfo:
        cpu = next((l.split(":", 1)[1].strip() for l in cpuinfo if l.startswith("model name")), "?")
    load = os.getloadavg()
    print(f"CPU: {cpu}, {os.cpu_count()} threads, load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}; "
          f"{a.runs} runs per case, medians; RSS {a.settle:.0f} s after the screen")
    print(f"  conversations stored for a later launch: {a.conversations} of {a.messages} messages; "
          f"Orvel_AI cases: {', '.join(backends)}")
    medians = {}
    for name, values in results.items():
        if not values:
            print(f"  {name}: no successful run")
            continue
        _, _, _, screen, goal = cases[name]
        first = statistics.median(v[0] for v in values)
        rss = statistics.median(v[2] for v in values)
        medians[name] = (first, rss)
        spread = f"{min(v[0] for v in values):.0f}-{max(v[0] for v in values):.0f}"
        line = f"  {name:34s} first frame {first:7.1f} ms (range {spread})"
        if screen:
            times = [v[1] for v in values if v[1] is not None]
            missing = len(values) - len(times)
            label = "time to home" if screen == "home" else "time to onboarding"
            if times:
                t = statistics.median(times)
                verdict = "met" if t <= goal and not missing else "NOT met"
                line += (f"   {label} {t:7.1f} ms (range {min(times):.0f}-{max(times):.0f})"
                         f" [goal <= {goal:.0f} ms: {verdict}]")
            if missing:
                line += f"   {missing} of {len(values)} launches never showed it within {a.limit:.0f} s"
        line += f"   RSS {rss:6.1f} MB   (n={len(values)})"
        print(line)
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
