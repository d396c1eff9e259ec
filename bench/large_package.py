#!/usr/bin/env python3
"""Benchmark of a large package under Wine: memory while the question is up, extraction speed.

    bench/large_package.py [BUILD_DIR] [--mib N] [--runs K] [--keep] [--baseline REV] [-D...]...

Makes a package of N MiB (default 256): the development package of BUILD_DIR/package/payload
with data1.cab grown by random bytes. Wraps it in a build directory of its own
(BUILD_DIR/bench-large/build, configured with -DZARPO_PACKAGE_DIR and any -D options given
here, e.g. -DZARPO_FILE_ALIGNMENT=512 to compare layouts) and runs it under Wine with a prefix
and a screen of its own (tests/wine/winenv.sh on that directory), driven by the tests' driver
(BUILD_DIR/tests/e2e/zdrive.exe, so build the tests in BUILD_DIR first):

  - private memory of the wrapper's Wine process from its start until the staging directory
    appears, that is while the confirmation dialog is up: the largest RssAnon of
    /proc/PID/status (anonymous memory, which is what an image read into memory costs; pages
    mapped from the file count as RssFile) sampled every 10 ms, with the dialog left up 2 s;
  - the extraction: from the staging directory's creation to the appearance of the last of the
    fifteen files (setup.lid, a few bytes), polled every millisecond;
  - the time to setup: from the staging directory's creation to the stand-in setup.exe's first
    report line (it writes one the moment it starts), which includes the check of the whole
    file that ends after the last file is written;
  - the yardstick: CopyFileA of the same fifteen files from the package directory to
    C:\\windows\\TEMP\\copybench in one run of bench/copy_files.c. Copy and install runs
    alternate (K of each, default 5; the machine is shared, so single runs are noisy) and the
    medians are compared. The executable and the package are read once beforehand, so both
    sides read from the page cache, and the host's disk is synced before each run, so that no
    run pays for the write-back of the one before.

With --baseline REV (a git revision, e.g. a commit before a change) the same package is also
wrapped by that revision's sources (exported with git archive into the bench's directory), and
its runs alternate with the others, so that both are measured side by side.

Goals: private memory at most 16 MiB; extraction at least 0.8 of CopyFileA's speed.
The package and the copies are removed at the end (the build directory stays, unless it was
made for this run and --keep is not given, the package always goes).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXE_NAME = "Zarpo OGL Install.exe"
GROWN = "data1.cab"
LAST_FILE = "setup.lid"
MIB = 1024 * 1024

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_wait  # noqa: E402
from engine_wait import load_env, processes, find_dir, alive, wait_for  # noqa: E402


def in_prefix(pid, prefix):
    """Whether a process runs in this Wine prefix (others run their own alongside)."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return ("WINEPREFIX=" + prefix).encode() in f.read().split(b"\0")
    except OSError:
        return False


def find(pattern, prefix):
    """Live processes of this prefix whose program contains pattern."""
    return [pid for pid, program in processes().items()
            if pattern in program and alive(pid) and in_prefix(pid, prefix)]


def make_package(source, target, total):
    if os.path.isdir(target):
        shutil.rmtree(target)
    shutil.copytree(source, target)
    size = sum(os.path.getsize(os.path.join(target, n)) for n in os.listdir(target))
    with open(os.path.join(target, GROWN), "ab") as f:
        left = total - size
        while left > 0:
            chunk = min(left, 4 * MIB)
            f.write(os.urandom(chunk))
            left -= chunk
    return sorted(os.listdir(target))


def build_wrapper(bench_build, package, defines, source=ROOT):
    subprocess.run(["cmake", "-S", source, "-B", bench_build,
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake", "mingw-i686.cmake"),
                    "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DZARPO_BUILD_TESTS=OFF",
                    "-DZARPO_PACKAGE_DIR=" + package] + defines,
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", bench_build, "--target", "zarpo_install"], check=True,
                   stdout=subprocess.DEVNULL)


def build_copier(bench_build):
    exe = os.path.join(bench_build, "copy_files.exe")
    subprocess.run(["i686-w64-mingw32-gcc", "-O2", "-o", exe,
                    os.path.join(ROOT, "bench", "copy_files.c")], check=True)
    return exe


def warm(path):
    with open(path, "rb") as f:
        while f.read(4 * MIB):
            pass


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def win_path(path):
    return "Z:" + path.replace("/", "\\")


def copy_run(env, copier, package, names):
    target = "C:\\windows\\TEMP\\copybench"
    out = subprocess.run(["wine", copier, win_path(package), target] + names, env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    host_target = find_dir(find_dir(os.path.join(env["WINEPREFIX"], "drive_c", "windows"),
                                    "temp"), "copybench")
    if host_target:
        shutil.rmtree(host_target)
    if out.returncode != 0 or "copy_ms=" not in out.stdout:
        raise SystemExit("bench: copy_files failed: %s %s" % (out.stdout, out.stderr))
    return int(out.stdout.split("copy_ms=")[1].split()[0])


def install_run(env, exe, driver, bench_build):
    temp = find_dir(os.path.join(env["WINEPREFIX"], "drive_c", "windows"), "temp")
    old = find_dir(temp, "zarpo")
    if old:
        shutil.rmtree(old)
    report = os.path.join(bench_build, "bench-large-report.txt")
    if os.path.exists(report):
        os.remove(report)
    run_env = dict(env)
    run_env["ZARPO_DEV_ENGINE_MS"] = "500"
    run_env["ZARPO_DEV_REPORT"] = win_path(report)
    log = open(os.path.join(bench_build, "bench-large-package.log"), "w")
    drive = subprocess.Popen(
        ["wine", driver, "start", win_path(exe), "window", "Zarpo OGL Install", "60000",
         "sleep", "2000", "click", "1", "wait-exit", "300000"],
        env=run_env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        prefix = env["WINEPREFIX"]
        wrapper = wait_for(lambda: find(EXE_NAME, prefix), 60, "the wrapper's process")[0]
        # The dialog is up until "&Yes" starts the run, which makes the staging directory.
        peak_anon = peak_rss = 0
        deadline = time.monotonic() + 120
        while not find_dir(temp, "zarpo"):
            if time.monotonic() > deadline or not alive(wrapper):
                raise SystemExit("bench: no staging directory; see %s" % log.name)
            peak_anon = max(peak_anon, status_kib(wrapper, "RssAnon"))
            peak_rss = max(peak_rss, status_kib(wrapper, "VmRSS"))
            time.sleep(0.01)
        t_staged = time.monotonic()
        staging = find_dir(temp, "zarpo")
        # The files are written in table order; setup.lid, the last, appears when the rest
        # are written.
        wait_for(lambda: any(n.lower() == LAST_FILE for n in os.listdir(staging)), 300,
                 "the last payload file")
        t_written = time.monotonic()
        wait_for(lambda: os.path.exists(report), 300, "setup's first report line")
        t_setup = time.monotonic()
        drive.wait(timeout=330)
    finally:
        if drive.poll() is None:
            drive.kill()
        log.close()
    if drive.returncode != 0:
        raise SystemExit("bench: the driver failed (exit %d); see %s" % (drive.returncode, log.name))
    return peak_anon, peak_rss, (t_written - t_staged) * 1000.0, (t_setup - t_staged) * 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=5, help="copy and install runs, alternating")
    parser.add_argument("--keep", action="store_true", help="keep the bench's build directory")
    parser.add_argument("--baseline", metavar="REV", help="also measure the wrapper of this git revision")
    parser.add_argument("-D", dest="defines", action="append", default=[])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    driver = os.path.join(build, "tests", "e2e", "zdrive.exe")
    if not os.path.exists(driver):
        raise SystemExit("bench: no %s; build the tests in %s first" % (driver, build))

    work = os.path.join(build, "bench-large")
    bench_build = os.path.join(work, "build")
    package = os.path.join(work, "package")
    made_build = not os.path.isdir(bench_build)
    total = args.mib * MIB
    winenv = os.path.join(ROOT, "tests", "wine", "winenv.sh")
    try:
        names = make_package(os.path.join(build, "package", "payload"), package, total)
        build_wrapper(bench_build, package, ["-D" + d for d in args.defines])
        copier = build_copier(bench_build)
        exes = {"this tree": os.path.join(bench_build, EXE_NAME)}
        if args.baseline:
            source = os.path.join(work, "baseline-source")
            shutil.rmtree(source, ignore_errors=True)
            os.makedirs(source)
            archive = subprocess.run(["git", "-C", ROOT, "archive", args.baseline],
                                     check=True, capture_output=True).stdout
            subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
            baseline_build = os.path.join(work, "baseline-build")
            build_wrapper(baseline_build, package, ["-D" + d for d in args.defines], source)
            exes["baseline " + args.baseline] = os.path.join(baseline_build, EXE_NAME)
        for label, exe in exes.items():
            exe_size = os.path.getsize(exe)
            print("%s: package %d bytes, executable %d bytes, stub %d bytes"
                  % (label, total, exe_size, exe_size - total))
        subprocess.run(["bash", winenv, "start", bench_build], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        try:
            env = load_env(bench_build)
            # processes() lists only the processes of the prefix its module is told of.
            engine_wait.PREFIX = env["WINEPREFIX"].encode()
            # Both sides read from the page cache: the executable as the copy's sources are.
            for path in list(exes.values()) + [os.path.join(package, n) for n in names]:
                warm(path)
            copies, installs = [], {label: [] for label in exes}
            # Each run starts with nothing left to write back: otherwise the 256 MiB the last
            # run wrote are flushed during this one, and which run pays for it is chance.
            for _ in range(args.runs):
                os.sync()
                copies.append(copy_run(env, copier, package, names))
                for label, exe in exes.items():
                    os.sync()
                    installs[label].append(install_run(env, exe, driver, bench_build))
        finally:
            subprocess.run(["bash", winenv, "stop", bench_build],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    finally:
        shutil.rmtree(package, ignore_errors=True)
        if made_build and not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    copy = statistics.median(copies)
    print("CopyFileA of the fifteen files, ms: %s (median %.0f)" % (" ".join(str(c) for c in copies), copy))
    ok = True
    for label, runs in installs.items():
        extraction = statistics.median(i[2] for i in runs)
        to_setup = statistics.median(i[3] for i in runs)
        anon = max(i[0] for i in runs)
        rss = max(i[1] for i in runs)
        ratio = copy / extraction if extraction else 0.0
        print("%s:" % label)
        print("  private memory with the dialog up (largest of %d runs): RssAnon %.1f MiB (VmRSS %.1f MiB)"
              % (args.runs, anon / 1024.0, rss / 1024.0))
        print("  extraction (staged to last file), ms: %s"
              % " ".join("%.0f" % i[2] for i in runs))
        print("  staged to setup started, ms: %s" % " ".join("%.0f" % i[3] for i in runs))
        print("  medians: extraction %.0f ms (speed vs CopyFileA %.2f), to setup %.0f ms"
              % (extraction, ratio, to_setup))
        ok = ok and anon <= 16 * 1024 and ratio >= 0.8
    print("goals: private memory <= 16 MiB, speed >= 0.8 of CopyFileA: %s" % ("met" if ok else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
