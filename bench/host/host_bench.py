#!/usr/bin/env python3
"""Host benchmark: each program in each host, as a person (or a script) would run it.

    python3 bench/host/host_bench.py [--build DIR] [--quick] [--only NAME...]

For every case it starts the program, lets it settle, then measures for a while:
  - CPU % of one core (utime + stime from /proc/PID/stat over the measuring time),
  - peak RSS (VmHWM from /proc/PID/status, or the child's rusage for headless runs),
  - start to first frame (window: the first frame the window shows; terminal: the first
    output on the pseudo-terminal),
  - frames presented a second and the percentiles of their intervals (window: the frame log
    the window host writes when EMAG_FRAME_LOG is set; terminal: bursts of output).

Cases:
  reader-menu  the reader waiting in its section menu (Space and Esc are typed once the
               title waits for a key, 26 s after the start)
  advert       the advertisement's marquee and music
in the terminal (a pseudo-terminal of 80x25), the window (Xvfb, keys sent with xdotool), and
headless: the advertisement for 60 s, and 300 s with --wav, and the reader's tour with --out.
The live hosts get SDL's dummy audio driver unless --real-audio is given, so that the sound
path runs as it does with a sound card.

A case that cannot run here (no Xvfb, no xdotool) is reported and skipped; the script exits
0 unless its options are wrong, so CI can run it (with --quick) without failing on a busy
machine. --quick shortens every case to a few seconds; its figures are not the README's.
"""
import argparse
import fcntl
import os
import platform
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    k = min(len(s) - 1, max(0, int(round(p / 100 * (len(s) - 1)))))
    return s[k]


def frame_figures(times, start, end):
    """Frames a second and interval percentiles (ms) of the frame times within [start, end]."""
    inside = [t for t in times if start <= t <= end]
    intervals = [(b - a) * 1000 for a, b in zip(inside, inside[1:])]
    rate = (len(inside) - 1) / (inside[-1] - inside[0]) if len(inside) > 1 else 0.0
    return {
        "fps": rate,
        "p50": percentile(intervals, 50),
        "p95": percentile(intervals, 95),
        "p99": percentile(intervals, 99),
        "max": max(intervals) if intervals else float("nan"),
    }


class Result:
    def __init__(self, name):
        self.name = name
        self.cpu = None
        self.rss_mb = None
        self.first_frame_ms = None
        self.frames = None
        self.wall_s = None
        self.note = ""

    def line(self):
        def f(v, fmt):
            return fmt % v if v is not None else "-"

        frames = "-"
        if self.frames and self.frames["fps"] > 0:
            fr = self.frames
            frames = "%.3f/s p50 %.2f p95 %.2f p99 %.2f max %.2f ms" % (fr["fps"], fr["p50"], fr["p95"], fr["p99"], fr["max"])
        return "%-26s cpu %-8s rss %-9s first %-9s wall %-8s frames %s%s" % (
            self.name,
            f(self.cpu, "%.2f%%"),
            f(self.rss_mb, "%.1fMB"),
            f(self.first_frame_ms, "%.0fms"),
            f(self.wall_s, "%.2fs"),
            frames,
            ("  (" + self.note + ")") if self.note else "",
        )


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def measure_live(proc, result, start, settle, span, frame_times):
    time.sleep(settle)
    if proc.poll() is not None:
        result.note = "ended early with status %s" % proc.returncode
        return
    c0, t0 = cpu_seconds(proc.pid), time.monotonic()
    time.sleep(span)
    if proc.poll() is not None:
        result.note = "ended early with status %s" % proc.returncode
        return
    c1, t1 = cpu_seconds(proc.pid), time.monotonic()
    result.cpu = 100 * (c1 - c0) / (t1 - t0)
    result.rss_mb = peak_rss_kb(proc.pid) / 1024
    times = frame_times()
    if times:
        result.first_frame_ms = (times[0] - start) * 1000
    result.frames = frame_figures(times, t0, t1)


def run_terminal(binary, cwd, keys, keys_at, settle, span, env):
    result = Result("terminal " + os.path.basename(binary))
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def own_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    env = dict(env, TERM="xterm-256color")
    start = time.monotonic()
    proc = subprocess.Popen([binary, "--terminal"], cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                            preexec_fn=own_terminal, env=env, close_fds=True)
    os.close(slave)
    bursts = []  # the first moment of each burst of output
    last = [0.0]
    done = threading.Event()

    def reader():
        while not done.is_set():
            r, _, _ = select.select([master], [], [], 0.1)
            if not r:
                continue
            try:
                data = os.read(master, 65536)
            except OSError:
                return
            if not data:
                return
            now = time.monotonic()
            if now - last[0] > 0.002:  # a frame goes out as one burst of writes
                bursts.append(now)
            last[0] = now

    t = threading.Thread(target=reader, daemon=True)
    t.start()
    try:
        if keys:
            time.sleep(keys_at)
            os.write(master, keys.encode())
        measure_live(proc, result, start, settle - (keys_at if keys else 0), span, lambda: list(bursts))
    finally:
        stop(proc)
        done.set()
        t.join(1)
        os.close(master)
    return result


class Xvfb:
    def __init__(self):
        r, w = os.pipe()
        # -noreset: as a desktop's X server, which never starts afresh between two programs
        # (an X server resets when its last client leaves, and the next case's start would
        # wait for that: 20-35 ms here).
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                      "-noreset"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            r_, _, _ = select.select([r], [], [], 10)
            if not r_:
                break
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            stop(self.proc)
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def close(self):
        stop(self.proc)


def run_window(binary, cwd, keys, keys_at, settle, span, env, display):
    result = Result("window " + os.path.basename(binary))
    log = tempfile.NamedTemporaryFile(prefix="emag-frames-", delete=False)
    log.close()
    env = dict(env, DISPLAY=display, EMAG_FRAME_LOG=log.name)
    helps = subprocess.run([binary, "--help"], capture_output=True, text=True).stdout
    verbose = ["--verbose"] if "--verbose" in helps else []
    start = time.monotonic()  # after the look at --help: the start is the window's own
    proc = subprocess.Popen([binary, "--window"] + verbose, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)

    def frame_times():
        with open(log.name) as f:
            return [int(x) / 1e9 for x in f.read().split()]

    try:
        if keys:
            time.sleep(keys_at)
            if shutil.which("xdotool"):
                # No window manager: the program's window is given the keyboard first.
                subprocess.run(["xdotool", "search", "--pid", str(proc.pid), "windowfocus", "key", "--delay", "100"]
                               + keys, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                result.note = "no xdotool: no keys sent"
        measure_live(proc, result, start, settle - (keys_at if keys else 0), span, frame_times)
    finally:
        stop(proc)
        err = proc.stderr.read().decode(errors="replace")
        for line in err.splitlines():
            if "renderer" in line:
                result.note = (result.note + "; " if result.note else "") + line.split(": ", 1)[-1]
        os.unlink(log.name)
    return result


def run_headless(name, args, cwd, timeout=600):
    result = Result("headless " + name)
    start = time.monotonic()
    proc = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        _, status, usage = os.wait4(proc.pid, 0)
    except ChildProcessError:
        return result
    proc.returncode = os.waitstatus_to_exitcode(status)
    result.wall_s = time.monotonic() - start
    result.cpu = 100 * (usage.ru_utime + usage.ru_stime) / result.wall_s
    result.rss_mb = usage.ru_maxrss / 1024
    err = proc.stderr.read().decode(errors="replace").strip()
    result.note = "status %d" % proc.returncode + (": " + err.splitlines()[-1] if err else "")
    return result


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(root, "build"), help="the build folder (default: build)")
    ap.add_argument("--quick", action="store_true", help="a few seconds a case (CI)")
    ap.add_argument("--real-audio", action="store_true", help="SDL's own choice of audio driver")
    ap.add_argument("--only", nargs="*", default=[], help="cases whose name contains one of these words")
    a = ap.parse_args()

    build = os.path.abspath(a.build)
    bindir = os.path.join(build, "bin")
    issue = os.path.join(build, "issue")
    reader, advert = os.path.join(bindir, "reader"), os.path.join(bindir, "advert")
    for b in (reader, advert):
        if not os.access(b, os.X_OK):
            print("host_bench: %s is not built; nothing measured" % b)
            return 0
    span = 3 if a.quick else 20
    # The reader's opening runs about 22 s before the title waits for a key; keys typed
    # earlier than that are not all taken. --quick measures the opening instead.
    reader_settle = 2 if a.quick else 32
    reader_keys_at = 26
    advert_settle = 2 if a.quick else 5
    env = dict(os.environ)
    if not a.real_audio:
        env["SDL_AUDIODRIVER"] = "dummy"

    def wanted(name):
        return not a.only or any(w in name for w in a.only)

    with open("/proc/cpuinfo") as f:
        model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), platform.processor())
    print("host_bench on %s, %d cores, %s%s" % (model, os.cpu_count(), platform.platform(),
                                                ", quick" if a.quick else ""))
    print("measuring %d s after %d s (reader) / %d s (advert) to settle" % (span, reader_settle, advert_settle))
    results = []

    def report(case, *args):
        # A case that breaks is reported, and the others still run.
        try:
            r = case(*args)
        except Exception as e:  # noqa: BLE001 - figures only, never a failure
            print("%s%s: failed: %s" % (case.__name__, args[:1], e), flush=True)
            return
        results.append(r)
        print(r.line(), flush=True)

    if wanted("terminal reader"):
        report(run_terminal, reader, issue, "" if a.quick else " \x1b", reader_keys_at, reader_settle, span, env)
    if wanted("terminal advert"):
        report(run_terminal, advert, issue, "", 0, advert_settle, span, env)

    if wanted("window reader") or wanted("window advert"):
        if not shutil.which("Xvfb"):
            print("window: no Xvfb, skipped")
        else:
            try:
                x = Xvfb()
            except RuntimeError as e:
                print("window: %s, skipped" % e)
                x = None
            if x:
                try:
                    if wanted("window reader"):
                        report(run_window, reader, issue, [] if a.quick else ["space", "Escape"], reader_keys_at,
                               reader_settle, span, env, x.display)
                    if wanted("window advert"):
                        report(run_window, advert, issue, [], 0, advert_settle, span, env, x.display)
                finally:
                    x.close()

    with tempfile.TemporaryDirectory(prefix="emag-bench-") as tmp:
        long_s = 30 if a.quick else 300
        short_s = 10 if a.quick else 60
        for seconds in (short_s, long_s):
            with open(os.path.join(tmp, "wait%d.script" % seconds), "w") as f:
                f.write("wait %d\n" % (seconds * 1000))
        if wanted("headless advert"):
            report(run_headless, "advert %ds" % short_s,
                   [advert, "--headless", "--script", os.path.join(tmp, "wait%d.script" % short_s)], issue)
            report(run_headless, "advert %ds --wav" % long_s,
                   [advert, "--headless", "--script", os.path.join(tmp, "wait%d.script" % long_s),
                    "--wav", os.path.join(tmp, "advert.wav")], issue)
        if wanted("headless tour"):
            report(run_headless, "reader tour --out",
                   [reader, "--headless", "--script", os.path.join(root, "tests", "tour", "tour.script"),
                    "--out", os.path.join(tmp, "tour")], issue)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
