#!/usr/bin/env python3
"""Size of the installer's stub, and where its bytes come from, run by hand.

    bench/stub_size.py [BUILD_DIR] [--build] [--top N]

The stub is the executable less its payload: the size of "Zarpo OGL Install.exe" minus the
bytes of the fifteen payload files it embeds (BUILD_DIR/package/payload). Goal: at most
90,000 bytes, below NSIS's stub with zlib (93,014 bytes, measured with NSIS 3.08).

The breakdown comes from the linker map the product's link writes beside the executable
(zarpo_install.map): the bytes of every input section the link kept, grouped by archive (the C++
library, libgcc, the unwinder, the import libraries) or, for the program's own code, by object
file, then the PE sections with their raw (file-aligned) sizes, which shows the padding.

With --build it first builds the product (cmake --build BUILD_DIR --target zarpo_install).
"""
import argparse
import os
import re
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXE_NAME = "Zarpo OGL Install.exe"
MAP_NAME = "zarpo_install.map"
GOAL = 90000

# " .text  0x00401000  0x410 /path/libgcc.a(gthr-win32.o)", or the name alone on one line and
# the rest on the next when the section name is long.
INPUT_LINE = re.compile(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
OUTPUT_LINE = re.compile(r"^(\.\w+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)")


def payload_bytes(build):
    payload_dir = os.path.join(build, "package", "payload")
    return sum(os.path.getsize(os.path.join(payload_dir, name)) for name in os.listdir(payload_dir))


def source_group(source):
    """The archive an input comes from, or the program's object file by name."""
    m = re.match(r"(.*?)([^/]+\.a)\((.+)\)$", source)
    if m:
        archive, member = m.group(2), m.group(3)
        if archive == "libzarpo_runtime.a":
            return archive + " (rebuilt for the 486)"
        if archive == "objects.a" or archive.startswith("libzarpo_"):
            return "ours: " + member.replace(".obj", "")
        return archive
    return os.path.basename(source)


def read_map(path):
    """(output section, group) -> bytes, for the sections the link kept."""
    sizes = {}
    in_memory_map = False
    output = None
    pending_name = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("Linker script and memory map"):
                in_memory_map = True
                continue
            if not in_memory_map:
                continue
            m = OUTPUT_LINE.match(line)
            if m:
                output = m.group(1)
                continue
            if line.startswith(" ") and not line.startswith("  ") and len(line.split()) == 1:
                pending_name = line.strip()
                continue
            m = INPUT_LINE.match(line)
            if m and output and (m.group(1) or pending_name):
                size = int(m.group(3), 16)
                source = m.group(4).strip()
                if size and not source.startswith("0x"):
                    key = (output, source_group(source))
                    sizes[key] = sizes.get(key, 0) + size
            pending_name = None
    return sizes


def pe_sections(exe):
    """Name (as the PE keeps it, at most 8 characters) -> raw size in the file, from the headers."""
    with open(exe, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    sections = {}
    for i in range(count):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        sections[name] = struct.unpack_from("<I", data, entry + 16)[0]
    return sections


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--build", dest="do_build", action="store_true")
    parser.add_argument("--top", type=int, default=12, help="groups listed per section")
    args = parser.parse_args()

    if args.do_build:
        subprocess.run(["cmake", "--build", args.build, "--target", "zarpo_install"], check=True)
    exe = os.path.join(args.build, EXE_NAME)
    map_path = os.path.join(args.build, MAP_NAME)
    exe_size = os.path.getsize(exe)
    payload = payload_bytes(args.build)
    stub = exe_size - payload
    print("executable %10d bytes" % exe_size)
    print("payload    %10d bytes (15 files)" % payload)
    print("stub       %10d bytes  goal <= %d: %s" % (stub, GOAL, "met" if stub <= GOAL else "MISSED"))

    sizes = read_map(map_path)
    by_group = {}
    for (section, group), size in sizes.items():
        by_group[group] = by_group.get(group, 0) + size
    print("\nbytes kept by the link, by origin (the .rsrc payload included where it lies):")
    ours = sum(v for g, v in by_group.items() if g.startswith("ours: "))
    print("  %-40s %8d" % ("ours (all program objects)", ours))
    for group, size in sorted(by_group.items(), key=lambda kv: -kv[1]):
        if not group.startswith("ours: "):
            print("  %-40s %8d" % (group, size))
    print("\nthe program's own objects:")
    for group, size in sorted(by_group.items(), key=lambda kv: -kv[1]):
        if group.startswith("ours: "):
            print("  %-40s %8d" % (group[len("ours: "):], size))

    print("\nPE sections: contents kept by the link, and raw size in the file:")
    raw = pe_sections(exe)
    total_raw = 0
    for name, raw_size in raw.items():
        content = sum(v for (s, g), v in sizes.items() if s[:8] == name)
        total_raw += raw_size
        print("  %-8s contents %9d  raw %9d" % (name, content, raw_size))
        top = sorted(((g, v) for (s, g), v in sizes.items() if s[:8] == name),
                     key=lambda kv: -kv[1])
        for group, size in top[: args.top]:
            print("      %-36s %8d" % (group, size))
    print("  headers (and anything past the last section): %d" % (exe_size - total_raw))
    return 0


if __name__ == "__main__":
    sys.exit(main())
