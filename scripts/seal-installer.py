#!/usr/bin/env python3
"""Seals the installer: writes into its header what its own check needs to prove, when it runs,
that the file arrived whole.

    scripts/seal-installer.py INSTALLER.exe            seal (or re-seal) the file in place
    scripts/seal-installer.py --check INSTALLER.exe    say whether its seal is valid

The build seals every installer it links. Re-seal after changing the executable in any other
way (a resource editor, say); sign after sealing: signing keeps the seal valid.

Sealing also places the resource section, which holds the payload, on a page boundary of the
file when the link left it elsewhere (the sections are aligned to 512 bytes in the file, which
keeps the program small): Wine maps a page-aligned section from the file, and reads any other
into memory, payload and all.

The seal is 16 bytes in the DOS header's reserved words (e_res2, offset 0x28), which Windows
never reads: the tag "ZSL2", the sealed length (the file's length) and the file's two sums A and
B, each little-endian. The sums are Adler-32's taken over 32-bit little-endian words (the last
one padded with zeros): A starts at 1 and adds each word, B adds A after each word, both modulo
4294967291. They are taken with the seal, the optional header's CheckSum and its security
directory entry read as zeros (signing rewrites those two and appends its certificate table
after the sealed bytes). A seal of the earlier kind ("ZSL1", 12 bytes, a CRC-32) is replaced.

A file this tool cannot parse as an installer the check can read is refused with a message and
left unchanged: not a 32-bit PE file, headers beyond the first 4096 bytes, already signed, or
the payload resources ("BINARY" 197 to 211) not stored in file order within the sections,
which the installer reads in one pass from the start of its file to the end.
"""

import array
import itertools
import os
import shutil
import struct
import sys
import tempfile

SEAL_OFFSET = 0x28
SEAL_SIZE = 16
SEAL_TAG = b"ZSL2"
EARLIER_TAGS = (b"ZSL1",)      # seals this tool wrote before, replaced when it seals again
MODULUS = 4294967291           # the largest prime below 2 ** 32
HEADER_LIMIT = 4096            # the headers the installer reads at once
PAGE = 4096
PAYLOAD_IDS = range(197, 212)


class Refused(Exception):
    pass


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


class Layout:
    """The header fields the seal depends on, checked as the installer checks them."""

    def __init__(self, data):
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise Refused("not an MZ executable")
        if len(data) >= 1 << 32:
            raise Refused("4 GiB or larger")
        pe = u32(data, 0x3C)
        if pe < 0x40 or pe + 24 + 136 > min(len(data), HEADER_LIMIT) or data[pe:pe + 4] != b"PE\0\0":
            raise Refused("no PE header within its first %d bytes" % HEADER_LIMIT)
        if u16(data, pe + 4) != 0x14C:
            raise Refused("not an i386 executable")
        opt = pe + 24
        opt_size = u16(data, pe + 20)
        if u16(data, opt) != 0x10B or opt_size < 136 or u32(data, opt + 92) < 5:
            raise Refused("not a 32-bit (PE32) optional header with a security directory entry")
        self.header_size = u32(data, opt + 60)
        self.section_table = opt + opt_size
        count = u16(data, pe + 6)
        if (self.header_size > HEADER_LIMIT or self.header_size > len(data)
                or self.section_table + 40 * count > self.header_size):
            raise Refused("headers larger than %d bytes or past the file's end" % HEADER_LIMIT)
        self.checksum = opt + 64
        self.security = opt + 96 + 8 * 4
        if data[self.security:self.security + 8] != bytes(8):
            raise Refused("already signed: seal it before signing (the signature keeps the seal valid)")
        slot = data[SEAL_OFFSET:SEAL_OFFSET + SEAL_SIZE]
        if slot != bytes(SEAL_SIZE) and slot[:4] != SEAL_TAG and slot[:4] not in EARLIER_TAGS:
            raise Refused("the DOS header's reserved words at 0x28 hold something else")
        self.sections = []
        for i in range(count):
            at = self.section_table + 40 * i
            rva, raw_size, raw_at = struct.unpack_from("<III", data, at + 12)
            self.sections.append((rva, raw_size, raw_at))
        self.resource_rva = u32(data, opt + 96 + 8 * 2) if u32(data, opt + 92) > 2 else 0
        self.check_payload(data)

    def offset(self, rva, size):
        for start, raw_size, raw_at in self.sections:
            if 0 <= rva - start < raw_size and size <= raw_size - (rva - start):
                return raw_at + rva - start
        return None

    def directory(self, data, base, at):
        named, ids = struct.unpack_from("<HH", data, base + at + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            if name & 0x80000000:
                s = base + (name & 0x7FFFFFFF)
                key = data[s + 2:s + 2 + 2 * u16(data, s)].decode("utf-16-le").upper()
            else:
                key = name
            yield key, target

    def check_payload(self, data):
        """The payload's data, by id: present ones in file order, after the headers."""
        if not self.resource_rva:
            return
        base = self.offset(self.resource_rva, 16)
        if base is None:
            raise Refused("its resource directory lies outside its sections")
        try:
            places = []
            for rtype, t1 in self.directory(data, base, 0):
                if rtype != "BINARY":
                    continue
                for rid, t2 in self.directory(data, base, t1 & 0x7FFFFFFF):
                    if rid not in PAYLOAD_IDS:
                        continue
                    for _, leaf in self.directory(data, base, t2 & 0x7FFFFFFF):
                        rva, size = struct.unpack_from("<II", data, base + (leaf & 0x7FFFFFFF))
                        at = self.offset(rva, size)
                        if at is None or at + size > len(data):
                            raise Refused("resource BINARY %d lies outside its sections" % rid)
                        if size:
                            places.append((rid, at, size))
        except (struct.error, UnicodeDecodeError, IndexError):
            raise Refused("its resource directory cannot be read")
        end = self.header_size
        for rid, at, size in sorted(places):
            if at < end:
                raise Refused("resource BINARY %d is stored before the end of the one before it or "
                              "of the headers: the installer reads its payload in id order, "
                              "in one pass through the file" % rid)
            end = at + size


def on_a_page(data, layout):
    """data with the resource section moved to a page boundary of the file, if it is elsewhere
    and nothing but the section table points into the file (no symbols, no debug data)."""
    owner = [i for i, (rva, raw_size, raw_at) in enumerate(layout.sections)
             if layout.resource_rva and rva <= layout.resource_rva < rva + raw_size]
    if not owner:
        return data
    start = layout.sections[owner[0]][2]
    gap = -start % PAGE
    pe = u32(data, 0x3C)
    debug = u32(data, pe + 24 + 96 + 8 * 6 + 4) if u32(data, pe + 24 + 92) > 6 else 0
    if not gap or u32(data, pe + 12) or debug:
        return data
    out = bytearray(data[:start]) + bytes(gap) + data[start:]
    for i, (_, _, raw_at) in enumerate(layout.sections):
        if raw_at >= start:
            struct.pack_into("<I", out, layout.section_table + 40 * i + 20, raw_at + gap)
    return bytes(out)


def sums(data):
    """A and B of data, as the installer's CChecksum takes them."""
    data = bytes(data) + bytes(-len(data) % 4)
    words = array.array("I")
    words.frombytes(data)
    if sys.byteorder != "little":
        words.byteswap()
    # B is the sum of A after each word: per run of words, the run's length times the words
    # before it, plus the sum of the run's own running totals.
    before = total = 0
    run = 1 << 20
    for at in range(0, len(words), run):
        part = words[at:at + run]
        total += len(part) * before + sum(itertools.accumulate(part))
        before += sum(part)
    return (1 + before) % MODULUS, (len(words) + total) % MODULUS


def sums_of(data, layout):
    """The sealed sums of a file: its seal and the fields signing rewrites read as zeros."""
    header = bytearray(data[:layout.header_size])
    for at, size in ((SEAL_OFFSET, SEAL_SIZE), (layout.checksum, 4), (layout.security, 8)):
        header[at:at + size] = bytes(size)
    return sums(bytes(header) + data[layout.header_size:])


def main(argv):
    check = argv[1:2] == ["--check"]
    args = argv[2:] if check else argv[1:]
    if len(args) != 1 or args[0].startswith("-"):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    path = args[0]
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        print("seal-installer: cannot read %s: %s" % (path, e.strerror), file=sys.stderr)
        return 1
    if check:
        return check_seal(path, data)
    try:
        layout = Layout(data)
        placed = on_a_page(data, layout)
        if placed is not data:
            layout = Layout(placed)
    except Refused as e:
        print("seal-installer: refused %s: %s; left unchanged" % (path, e), file=sys.stderr)
        return 1
    seal = SEAL_TAG + struct.pack("<III", len(placed), *sums_of(placed, layout))
    if placed is not data:
        # Written whole beside the file, then renamed over it: the old file or the new one.
        sealed = bytearray(placed)
        sealed[SEAL_OFFSET:SEAL_OFFSET + SEAL_SIZE] = seal
        folder = os.path.dirname(os.path.abspath(path))
        handle, temp = tempfile.mkstemp(dir=folder, prefix=".seal-")
        try:
            with os.fdopen(handle, "wb") as f:
                f.write(sealed)
            shutil.copymode(path, temp)
            os.replace(temp, path)
        except BaseException:
            os.unlink(temp)
            raise
    elif data[SEAL_OFFSET:SEAL_OFFSET + SEAL_SIZE] != seal:
        with open(path, "r+b") as f:
            f.seek(SEAL_OFFSET)
            f.write(seal)
    print("seal-installer: sealed %s: %d bytes, sums %08x %08x" % (path, len(placed), u32(seal, 8), u32(seal, 12)))
    return 0


def check_seal(path, data):
    """Checks as the installer does, but for the read errors only a medium can show."""
    slot = data[SEAL_OFFSET:SEAL_OFFSET + SEAL_SIZE] if len(data) >= SEAL_OFFSET + SEAL_SIZE else b""
    if slot[:4] != SEAL_TAG:
        print("seal-installer: %s is not sealed" % path)
        return 1
    length, a, b = struct.unpack_from("<III", slot, 4)
    try:
        # Parsed as the unsigned, sealed file it should be.
        unsigned = bytearray(data[:length])
        security = None
        if len(unsigned) >= 0x40:
            pe = u32(unsigned, 0x3C)
            security = pe + 24 + 96 + 32
            cert = bytes(unsigned[security:security + 8])
            unsigned[security:security + 8] = bytes(8)
        layout = Layout(bytes(unsigned))
    except (Refused, struct.error) as e:
        print("seal-installer: %s is damaged: %s" % (path, e))
        return 1
    at, size = struct.unpack("<II", cert)
    end = at + size if (at or size) else length
    if (at or size) and (at != (length + 7) & ~7 or size == 0):
        print("seal-installer: %s is damaged: its certificate table does not follow the sealed bytes" % path)
        return 1
    if len(data) != end or sums_of(bytes(unsigned), layout) != (a, b):
        print("seal-installer: %s is damaged: %s" % (
            path, "%d bytes, expected %d" % (len(data), end) if len(data) != end else "its sums differ"))
        return 1
    print("seal-installer: %s: sealed, %d bytes, sums %08x %08x" % (path, length, a, b))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
