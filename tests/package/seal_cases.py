#!/usr/bin/env python3
"""The sealing tool (scripts/seal-installer.py) on copies of the built installer:

    seal_cases.py SEAL_TOOL INSTALLER.exe WORK_DIR

- the built installer is sealed, its resource section on a page boundary of the file; sealing
  it again changes nothing;
- a copy whose resource section was moved off the page boundary is put back on one by
  sealing, its resources intact;
- an unsealed copy is sealed back to the built bytes exactly;
- a copy whose version resource was changed after the build is damaged until re-sealed, and
  then passes with other sums;
- a copy carrying the earlier kind of seal (a CRC-32 under "ZSL1") is not sealed to the check,
  and sealing it gives the built bytes;
- every file it cannot parse, or must not seal, is refused with a message naming the reason
  and left byte for byte as it was: not an executable, empty, cut inside its headers, a PE32+
  header, a signed file, the seal's place taken by something else, and payload resources not
  stored in id order.
"""
import importlib.util
import os
import shutil
import struct
import subprocess
import sys

tool, installer, work = sys.argv[1:4]
found = importlib.util.spec_from_file_location("seal_installer", tool)
seal = importlib.util.module_from_spec(found)
found.loader.exec_module(seal)

failures = []


def fail(text):
    print("FAILED: expected " + text)
    failures.append(text)


def run(*args):
    p = subprocess.run([sys.executable, tool, *args], capture_output=True, text=True)
    return p.returncode, (p.stdout + p.stderr).strip()


def copy(name, data=None):
    path = os.path.join(work, name)
    if data is None:
        shutil.copyfile(installer, path)
    else:
        with open(path, "wb") as f:
            f.write(data)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sealed_sums(path):
    return struct.unpack_from("<II", read(path), seal.SEAL_OFFSET + 8)


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
built = read(installer)

# The tool's sums, against the values the installer's own unit tests hold for the same bytes.
for data, sums in ((b"", (1, 0)), (b"123456789", (0x6C6A68A0, 0x0D08033E)),
                   (b"\xff" * (1 << 20), (0x00100001, 0x000C00A0))):
    if seal.sums(data) != sums:
        fail("the sums of %d bytes to be %08x %08x, got %08x %08x" % ((len(data),) + sums + seal.sums(data)))


def plain_sums(data):
    """A word at a time, reduced after every step."""
    data += bytes(-len(data) % 4)
    a, b = 1, 0
    for (word,) in struct.iter_unpack("<I", data):
        a = (a + word) % seal.MODULUS
        b = (b + a) % seal.MODULUS
    return a, b


# Over 5 MiB, past the tool's first run of words, ending in a partial word.
large = bytes(range(255, -1, -1)) * (5 * 4096) + b"\x80\x81\x82"
if seal.sums(large) != plain_sums(large):
    fail("the tool's sums of %d bytes to be the word-by-word ones" % len(large))

# Sealed by the build; sealing again changes nothing.
status, out = run("--check", installer)
if status != 0:
    fail("the built installer to pass the check, got: " + out)
again = copy("again.exe")
status, out = run(again)
if status != 0 or read(again) != built:
    fail("sealing a sealed installer again to change nothing (status %d: %s)" % (status, out))

# Without a seal the check knows, then sealed: the built bytes again. The seal's sixteen bytes
# zeroed; and the earlier seal, 12 bytes: "ZSL1", the length and a CRC-32.
for name, slot in (("unsealed", bytes(16)),
                   ("earlier-seal", b"ZSL1" + struct.pack("<II", len(built), 0x1234ABCD) + bytes(4))):
    path = copy(name + ".exe", built[:0x28] + slot + built[0x38:])
    status, out = run("--check", path)
    if status == 0 or "not sealed" not in out:
        fail("the copy %s to be called not sealed, got status %d: %s" % (name, status, out))
    status, out = run(path)
    if status != 0 or read(path) != built:
        fail("sealing the copy %s to give the built installer byte for byte (status %d: %s)" % (name, status, out))

# A resource changed after the build (as a resource editor would): damaged, then re-sealed.
version = built.find("VS_VERSION_INFO".encode("utf-16-le"))
changed = bytearray(built)
changed[version + 2] ^= 0x20
path = copy("changed.exe", bytes(changed))
status, out = run("--check", path)
if status == 0 or "damaged" not in out:
    fail("a copy with a changed resource to be damaged before re-sealing, got status %d: %s" % (status, out))
status, out = run(path)
if status != 0:
    fail("the changed copy to be re-sealed, got status %d: %s" % (status, out))
status, out = run("--check", path)
if status != 0:
    fail("the re-sealed copy to pass the check, got: " + out)
if sealed_sums(path) == sealed_sums(installer):
    fail("the re-sealed copy's sums to differ from the built one's")


# The resource section, which holds the payload, starts on a page boundary of the file (Wine
# maps such a section from the file, and reads any other into memory).
def resource_section(data):
    layout = seal.Layout(data)
    (section,) = [(i, raw_at) for i, (rva, raw_size, raw_at) in enumerate(layout.sections)
                  if rva <= layout.resource_rva < rva + raw_size]
    return layout, section


layout, (index, start) = resource_section(built)
if start % 4096:
    fail("the built installer's resource section on a page boundary of the file, found it at %#x" % start)

# Moved off the page boundary (512 bytes of zeros before it): sealing puts it back on one, and
# the resources and the check come through whole.
off = bytearray(built[:start]) + bytes(512) + built[start:]
for i, (_, _, raw_at) in enumerate(layout.sections):
    if raw_at >= start:
        struct.pack_into("<I", off, layout.section_table + 40 * i + 20, raw_at + 512)
path = copy("off-page.exe", bytes(off))
os.chmod(path, 0o750)
status, out = run(path)
placed = read(path)
_, (_, moved) = resource_section(placed)
if status != 0 or moved % 4096:
    fail("sealing to put the resource section back on a page boundary, got status %d, at %#x: %s"
         % (status, moved, out))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe import PeImage  # noqa: E402
if PeImage(placed).resources() != PeImage(built).resources():
    fail("the resources of the re-placed copy to equal the built installer's")
status, out = run("--check", path)
if status != 0:
    fail("the re-placed copy to pass the check, got: " + out)
if os.stat(path).st_mode & 0o777 != 0o750:
    fail("the re-placed copy to keep its file mode")

# Payload resources out of id order: the data entries of BINARY 197 and 198 swapped.
def swapped_payload(data):
    layout = seal.Layout(data)
    base = layout.offset(layout.resource_rva, 16)
    leaves = {}
    for rtype, t1 in layout.directory(data, base, 0):
        if rtype == "BINARY":
            for rid, t2 in layout.directory(data, base, t1 & 0x7FFFFFFF):
                for _, leaf in layout.directory(data, base, t2 & 0x7FFFFFFF):
                    leaves[rid] = base + (leaf & 0x7FFFFFFF)
    out = bytearray(data)
    a, b = leaves[197], leaves[198]
    out[a:a + 8], out[b:b + 8] = data[b:b + 8], data[a:a + 8]
    return bytes(out)


pe = struct.unpack_from("<I", built, 0x3C)[0]


def with_bytes(at, value):
    out = bytearray(built)
    out[at:at + len(value)] = value
    return bytes(out)


refusals = [
    ("text", b"This is not a program.\r\n", "not an MZ executable"),
    ("empty", b"", "not an MZ executable"),
    ("headers-cut", built[:pe + 40], "no PE header"),
    ("pe32plus", with_bytes(pe + 24, struct.pack("<H", 0x20B)), "PE32"),
    ("signed", with_bytes(pe + 24 + 128, struct.pack("<II", len(built), 1024)), "already signed"),
    ("seal-place-taken", with_bytes(0x28, b"OTHERDATA..."), "reserved words"),
    ("payload-out-of-order", swapped_payload(built), "BINARY 198"),
]
for name, data, reason in refusals:
    path = copy(name + ".exe", data)
    status, out = run(path)
    if status == 0 or "refused" not in out or reason not in out:
        fail("%s to be refused for '%s', got status %d: %s" % (name, reason, status, out))
    if read(path) != data:
        fail("the refused %s left byte for byte as it was" % name)
    print("refused as expected: %s: %s" % (name, out))

# The tool's usage and a missing file.
status, out = run()
if status != 2:
    fail("no argument to be a usage error (status 2), got %d: %s" % (status, out))
status, out = run(os.path.join(work, "missing.exe"))
if status != 1 or "cannot read" not in out:
    fail("a missing file to be reported, got status %d: %s" % (status, out))

print("FAILED: %d" % len(failures) if failures else "PASS")
sys.exit(1 if failures else 0)
