#!/usr/bin/env python3
"""Makes a damaged copy of the installer for the end-to-end tests:

    damage.py CASE INSTALLER.exe COPY.exe PAYLOAD_DIR

CASE is one of:
  payload-bit    one bit of data1.cab's data flipped, in the middle of the file
  version-text   one bit of the version resource's text flipped ("VS_VERSION_INFO")
  stub-text      one bit of the DOS stub's text flipped ("This program cannot be run ...")
  stub-padding   one byte of the zero padding after a section's contents changed
  truncated      the last byte cut off
  unsealed       the seal's sixteen bytes zeroed
  extended       512 bytes appended
Prints where the copy differs from the installer.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "package"))
from pe import PeImage  # noqa: E402


def unique(data, needle, what):
    at = data.find(needle)
    if at < 0 or data.find(needle, at + 1) >= 0:
        sys.exit("damage.py: expected %s exactly once in the installer" % what)
    return at


def main(case, source, copy, payload_dir):
    data = bytearray(open(source, "rb").read())
    if case == "payload-bit":
        cab = open(os.path.join(payload_dir, "data1.cab"), "rb").read()
        at = unique(data, cab, "data1.cab") + len(cab) // 2
        data[at] ^= 0x01
    elif case == "version-text":
        versions = PeImage(bytes(data)).resources()[16]
        (version,) = [bytes(b) for langs in versions.values() for _, b in langs.values()]
        at = unique(data, version, "the version resource") + version.find("VS_VERSION_INFO".encode("utf-16-le")) + 2 * 12
        data[at] ^= 0x20
    elif case == "stub-text":
        at = data.find(b"This program cannot be run")
        if not 0x40 <= at < 0x200:
            sys.exit("damage.py: expected the DOS stub's text in the installer's first 512 bytes")
        data[at] ^= 0x20
    elif case == "stub-padding":
        # The first section whose contents end 16 bytes or more before its room in the file.
        pe = PeImage(bytes(data))
        table = pe.pe + 24 + struct.unpack_from("<H", data, pe.pe + 20)[0]
        at = None
        for i, (_, _, _, rawptr, rawsize) in enumerate(pe.sections):
            vsize = struct.unpack_from("<I", data, table + 40 * i + 8)[0]
            if vsize + 16 <= rawsize:
                at = rawptr + vsize + 8
                break
        if at is None:
            sys.exit("damage.py: expected zero padding after a section's contents")
        if data[at] != 0:
            sys.exit("damage.py: expected a zero byte of padding at %#x" % at)
        data[at] = 0x01
    elif case == "truncated":
        at = len(data) - 1
        del data[at:]
    elif case == "unsealed":
        at = 0x28
        data[at:at + 16] = bytes(16)
    elif case == "extended":
        at = len(data)
        data += b"x" * 512
    else:
        sys.exit("damage.py: unknown case %s" % case)
    with open(copy, "wb") as f:
        f.write(data)
    print("%s: %s at offset %#x (%d bytes, was %d)" % (copy, case, at, len(data), os.path.getsize(source)))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
