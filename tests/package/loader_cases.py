"""The loader check against programs it must accept or reject: each case names the fault the
check has to report (the offending import or header field), and no other."""

import os
import shutil
import struct
import sys
import tempfile

import case_table
import loader_check
from pe import PeImage

PRODUCT_DLLS = {"kernel32.dll", "user32.dll"}


def patched_machine(path, work):
    """A copy of the program with machine x86-64 in its file header."""
    out = os.path.join(work, "machine_" + os.path.basename(path))
    shutil.copyfile(path, out)
    with open(out, "r+b") as f:
        data = f.read()
        image = PeImage(data)
        f.seek(image.pe + 4)
        f.write(struct.pack("<H", 0x8664))
    return out


def main(fixtures):
    facts = loader_check.Facts()
    work = tempfile.mkdtemp()
    # case: (program, the problems expected: one substring each, in any order)
    cases = {
        "accepted": (fixtures["ok"], []),
        "missing import": (fixtures["missing"], [
            "KERNEL32.dll!GetTickCount64: missing on win95, win98, nt40, win2k, winxp",
            "KERNEL32.dll!GetTickCount64: unverified on winme"]),
        "unverified import": (fixtures["unverified"], [
            "KERNEL32.dll!GetSystemTimeAsFileTime: unverified on winme, nt40"]),
        "extra DLL": (fixtures["extra_dll"], [
            "GDI32.dll: a DLL beyond KERNEL32.DLL, USER32.DLL",
            "GDI32.dll: unverified on win95, winme, nt40"]),
        "subsystem version": (fixtures["subsystem_version"], ["subsystem version 5.1, expected 4.0"]),
        "console subsystem": (fixtures["console"], ["subsystem 3, expected 2 (GUI)"]),
        "machine": (patched_machine(fixtures["ok"], work), ["machine 0x8664, expected i386 (0x14c)"]),
    }
    failed = 0
    try:
        for case, (path, expected) in cases.items():
            problems, _ = loader_check.check(path, facts, PRODUCT_DLLS)
            failed += case_table.unmet(case, problems, [(want,) for want in expected])
    finally:
        shutil.rmtree(work)
    print(f"{len(cases)} cases, {failed} failures")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(dict(arg.split("=", 1) for arg in sys.argv[1:])))
