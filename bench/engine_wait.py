#!/usr/bin/env python3
"""Benchmark of the install run's completion wait, under Wine, run by hand.

    bench/engine_wait.py [BUILD_DIR] [--engine-seconds N] [--runs K]

Runs the real "Zarpo OGL Install.exe" with the development package: the driver presses "&Yes",
the stand-in engine keeps its setup window up for N seconds (ZARPO_DEV_ENGINE_MS) and then
starts the deleter, which lingers a moment and exits. Meanwhile this script watches from the
host:

  - the wrapper's CPU time (utime + stime of its Wine process, from /proc) over the engine's
    lifetime, against the wall time of that lifetime;
  - the delay from the end of the last engine process (the deleter) to the removal of the
    staging directory C:\\windows\\TEMP\\ZARPO;
  - and, on the way, the extraction: from the staging directory's creation to the launcher's
    start.

Goals: CPU time under 1 % of the wall time; the staging directory gone within 100 ms.

The ends are awaited, not polled for: a pidfd of each setup process and an inotify watch on the
staging directory share one poll(), so the order in which the deleter's end and the directory's
removal happen is seen as it happens, and a wrapper that has already exited does not stop the
measurement (its CPU time is the last reading taken while it ran). Processes are only taken for
this run's when they started after this run's wrapper.

It brings up the tests' Wine environment in BUILD_DIR (tests/wine/winenv.sh) and stops it at the
end, so do not run it while the test suite runs on the same build tree.
"""
import argparse
import ctypes
import os
import select
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
EXE_NAME = "Zarpo OGL Install.exe"


def load_env(build):
    env = dict(os.environ)
    with open(os.path.join(build, "wine-env.sh")) as f:
        for line in f:
            line = line.strip()
            if line.startswith("export "):
                key, _, value = line[len("export "):].partition("=")
                env[key] = value.strip("'")
    return env


PREFIX = None   # this run's WINEPREFIX, as bytes, set in main()


def processes():
    """Host pid -> the program a Wine process of this prefix runs (the first word of its command
    line). Other Wine prefixes on the machine (other users' test runs) run programs of the same
    names; only processes whose environment names this prefix are ours."""
    result = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                cmd = f.read().split(b"\0")[0].decode("utf-8", "replace")
            with open("/proc/%s/environ" % name, "rb") as f:
                if b"WINEPREFIX=" + PREFIX not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue
        result[int(name)] = cmd
    return result


def find_dir(parent, name):
    """The directory under parent whose name is name in any letter case, or None."""
    try:
        for entry in os.listdir(parent):
            path = os.path.join(parent, entry)
            if entry.lower() == name.lower() and os.path.isdir(path):
                return path
    except OSError:
        pass
    return None


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command (field 3 on), or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def start_ticks(pid):
    fields = stat_fields(pid)
    # starttime is field 22 of stat, the 20th after the command.
    return int(fields[19]) if fields else None


def find(pattern, since=0):
    """Live Wine processes whose program (the first word of the command line) contains pattern
    (any letter case) and that started at or after the tick since."""
    found = []
    for pid, program in processes().items():
        if pattern.lower() in program.lower() and alive(pid) and (start_ticks(pid) or -1) >= since:
            found.append(pid)
    return found


def cpu_seconds(pid):
    """utime + stime of the process, or None once it is gone."""
    fields = stat_fields(pid)
    # utime and stime are fields 14 and 15 of stat; after the command they are 12th and 13th.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS if fields else None


_libc = ctypes.CDLL(None, use_errno=True)
IN_DELETE_SELF = 0x400
IN_NONBLOCK = 0o4000


def watch_removal(path):
    """An inotify descriptor that becomes readable when the directory path is removed."""
    fd = _libc.inotify_init1(IN_NONBLOCK)
    if fd < 0 or _libc.inotify_add_watch(fd, path.encode(), IN_DELETE_SELF) < 0:
        raise SystemExit("bench: cannot watch %s (errno %d)" % (path, ctypes.get_errno()))
    return fd


def removed(fd):
    """True when the watch has reported the directory's removal."""
    try:
        data = os.read(fd, 4096)
    except BlockingIOError:
        return False
    while data:
        _wd, mask, _cookie, length = struct.unpack_from("iIII", data)
        if mask & IN_DELETE_SELF:
            return True
        data = data[16 + length:]
    return False


def wait_for(predicate, timeout, what, step=0.001):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise SystemExit("bench: timed out after %.0f s waiting for %s" % (timeout, what))


def one_run(build, env, engine_seconds):
    exe = os.path.join(build, EXE_NAME)
    driver = os.path.join(build, "tests", "e2e", "zdrive.exe")
    if not os.path.exists(driver):
        found = subprocess.run(["find", build, "-name", "zdrive.exe"], capture_output=True, text=True)
        driver = found.stdout.split("\n")[0]
    # Windows names compare without regard to case; the host's do not.
    temp = find_dir(os.path.join(env["WINEPREFIX"], "drive_c", "windows"), "temp")
    if not temp:
        raise SystemExit("bench: expected a TEMP directory under the prefix's C:\\windows")
    old = find_dir(temp, "zarpo")
    if old:
        subprocess.run(["rm", "-rf", old], check=True)

    def staging():
        return find_dir(temp, "zarpo")

    run_env = dict(env)
    run_env["ZARPO_DEV_ENGINE_MS"] = str(int(engine_seconds * 1000))
    win_exe = "Z:" + exe.replace("/", "\\")
    log = open(os.path.join(build, "bench-engine-wait.log"), "w")
    drive = subprocess.Popen(
        ["wine", driver, "start", win_exe, "window", "Zarpo OGL Install", "20000", "click", "1",
         "wait-exit", str(int((engine_seconds + 120) * 1000))],
        env=run_env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)

    wrapper = wait_for(lambda: find(EXE_NAME), 30, "the wrapper's process")[0]
    since = start_ticks(wrapper) or 0
    # Extraction: from the staging directory's creation to the launcher's start.
    zarpo = wait_for(staging, 30, "the staging directory")
    t_staged = time.monotonic()
    gone_fd = watch_removal(zarpo)
    if not staging():
        raise SystemExit("bench: the staging directory went before it could be watched")
    wait_for(lambda: find("setup.exe", since), 30, "the launcher's process")
    t_launched = time.monotonic()
    engine = wait_for(lambda: find("_INS5176._MP", since), 60, "the engine's process")[0]
    t_engine = time.monotonic()
    cpu_engine = cpu_seconds(wrapper)
    engine_fd = os.pidfd_open(engine)

    # The engine runs; then the deleter. The last of them to end is the end of setup. Events are
    # taken from one poll, in the order they happen; the wrapper's CPU time is read at every wake.
    poller = select.poll()
    poller.register(engine_fd, select.POLLIN)
    poller.register(gone_fd, select.POLLIN)
    deleter = deleter_fd = None
    t_end = t_gone = None
    cpu_end = cpu_engine
    deadline = time.monotonic() + engine_seconds + 60
    while t_gone is None:
        if time.monotonic() > deadline:
            raise SystemExit("bench: timed out waiting for setup's end and the staging directory's removal")
        events = dict(poller.poll(5 if deleter is None else 100))
        now = time.monotonic()
        cpu = cpu_seconds(wrapper)
        if cpu is not None and t_end is None:
            cpu_end = cpu
        if engine_fd in events:
            poller.unregister(engine_fd)
            os.close(engine_fd)
            engine_fd = None
        if deleter is None:
            found = find("_ISDEL.EXE", since)
            if found:
                deleter = found[0]
                deleter_fd = os.pidfd_open(deleter)
                poller.register(deleter_fd, select.POLLIN)
                events = dict(poller.poll(0))
        if deleter_fd is not None and deleter_fd in events and engine_fd is None and t_end is None:
            t_end = now
        if gone_fd in events and removed(gone_fd):
            t_gone = now
            if t_end is None:
                raise SystemExit("bench: the staging directory was removed while setup still ran "
                                 "(engine %s, deleter %s)" % ("ended" if engine_fd is None else "running",
                                                              "not seen" if deleter is None else "running"))
    for fd in (engine_fd, deleter_fd, gone_fd):
        if fd is not None:
            os.close(fd)

    drive.wait(timeout=60)
    log.close()
    if drive.returncode != 0:
        raise SystemExit("bench: the driver failed (exit %d); see %s" % (drive.returncode, log.name))

    wall = t_end - t_engine
    cpu = cpu_end - cpu_engine
    return wall, cpu, cpu_end, (t_gone - t_end) * 1000.0, (t_launched - t_staged) * 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--engine-seconds", type=float, default=30.0)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    subprocess.run(["bash", os.path.join(ROOT, "tests", "wine", "winenv.sh"), "start", build],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        env = load_env(build)
        global PREFIX
        PREFIX = env["WINEPREFIX"].encode()
        # "CPU s in wait": the wrapper's CPU time while the engine ran; "CPU s in all": since the
        # wrapper started (dialog, extraction and the waits), to show the measurement works.
        # "staged to launched": from the staging directory's creation to the launcher's start,
        # that is the extraction of the fifteen files (and the process creation).
        print("run  engine wall s  CPU s in wait  CPU %  CPU s in all  gone after end, ms"
              "  staged to launched, ms")
        for i in range(args.runs):
            wall, cpu, total, delay, extraction = one_run(build, env, args.engine_seconds)
            print("%3d  %12.2f  %13.3f  %5.2f  %12.3f  %18.1f  %22.1f"
                  % (i + 1, wall, cpu, 100.0 * cpu / wall, total, delay, extraction))
            sys.stdout.flush()
    finally:
        subprocess.run(["bash", os.path.join(ROOT, "tests", "wine", "winenv.sh"), "stop", build],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    print("goals: CPU under 1 % of the engine's wall time; staging gone within 100 ms")


if __name__ == "__main__":
    main()
