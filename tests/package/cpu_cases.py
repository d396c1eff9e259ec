"""The instruction check against programs it must accept or reject: each case names the findings
the check has to report (instruction and function), and no other.

Usage: cpu_cases.py --tool-prefix PREFIX clean=EXE=MAP newer=EXE=MAP
(the two builds of cpu_fixture.c, with the link maps their links wrote)."""

import os
import shutil
import subprocess
import sys
import tempfile

import case_table
import cpu_check

# The functions of the CASE_NEWER build and what the check must call each one's instruction.
NEWER = {
    "newer_cmov": "cmovne",
    "newer_fcmov": "fcmovb",
    "newer_fcomi": "fcomi",
    "newer_fucomip": "fucomip",
    "newer_cmpxchg8b": "cmpxchg8b",
    "newer_rdtsc": "rdtsc",
    "newer_rdpmc": "rdpmc",
    "newer_cpuid": "cpuid",
    "newer_sysenter": "sysenter",
    "newer_mmx": "emms",
    "newer_mmx_register": "movd",
    "newer_3dnow": "femms",
    "newer_sse": "prefetchnta",
    "newer_xmm_register": "movd",
    "newer_long_nop": "multi-byte NOP",
}


def finding(reason, function):
    """What a finding of that instruction in that function contains."""
    return (f"{reason}", f" in {function} (", "cpu_fixture.c")


def function_address(map_path, function):
    for _, _, items in cpu_check.LinkMap(map_path).outputs.values():
        for item in items:
            if item.kind == "code" and function_name(item) == function:
                return item.start
            for address, name in item.symbols:
                if name == function:
                    return address
    raise ValueError(f"{function} is not in {map_path}")


def function_name(item):
    return item.name.split("$", 1)[1] if "$" in item.name else None


def patched_code(exe, map_path, function, work):
    """A copy of the program with a CMOV (0F 44 C1) over the first bytes of a function."""
    out = os.path.join(work, "patched_" + os.path.basename(exe))
    shutil.copyfile(exe, out)
    with open(out, "r+b") as f:
        image = cpu_check.PeImage(f.read())
        f.seek(image.offset(function_address(map_path, function) - image.image_base))
        f.write(b"\x0f\x44\xc1")
    return out


def main(argv):
    prefix = argv[1]
    builds = {}
    for arg in argv[2:]:
        case, exe, map_path = arg.split("=", 2)
        builds[case] = (exe, map_path)
    tools = cpu_check.Tools(prefix)
    clean_exe, clean_map = builds["clean"]
    newer_exe, newer_map = builds["newer"]
    work = tempfile.mkdtemp()
    failed = 0
    try:
        # case: (program, its map, the findings expected: substrings each must hold)
        cases = {
            "486 instructions, and data that reads as a CMOV among the code": (
                clean_exe, clean_map, []),
            "one of each newer instruction": (
                newer_exe, newer_map,
                [finding(reason, function) for function, reason in NEWER.items()]),
            "a CMOV written into the executable after its link": (
                patched_code(clean_exe, clean_map, "clean_x87", work), clean_map,
                [finding("cmove", "clean_x87")]),
            "a map of another link": (
                clean_exe, newer_map, [("the map does not describe this executable",)]),
        }
        # The clean build's data does read as a CMOV to a disassembler that reads straight on.
        straight = subprocess.run([prefix + "objdump", "-d", clean_exe], check=True,
                                  capture_output=True, text=True).stdout
        if "cmov" not in straight:
            print("the clean fixture's data is expected to read as a CMOV when disassembled "
                  "straight through; it does not, so it no longer shows that the map decides")
            failed += 1
        for case, (exe, map_path, expected) in cases.items():
            findings, _ = cpu_check.check(exe, map_path, tools)
            failed += case_table.unmet(case, findings, expected)
    finally:
        shutil.rmtree(work)
    print(f"{len(cases)} cases, {failed} failures")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
