"""Whether an executable can load on every Windows the installer accepts.

Reads the program's PE header and import table and judges each import on each system against
the facts in winapi/ (which DLLs each system has, which functions each exports, and when the
documentation says each function appeared):
  exported    the system's complete export list names it, or the documentation dates it at or
              before that system;
  missing     the list is complete and lacks it, or the documentation dates it later;
  unverified  neither is known.
Missing and unverified both mean "may not load": the loader refuses a program with one missing
entry point before its first line runs, and Wine, which exports everything, cannot show it.

Also checks the header fields an old loader compares: machine i386, GUI subsystem, subsystem
version 4.0 (a higher one is refused by Windows 95 and NT 4.0).

Usage: loader_check.py [--only DLL,DLL] FILE...
  --only  the DLLs the files may import from (without it: any DLL every system has)
Prints one line per problem and exits 1 if there is any, else prints the verdict and exits 0.
"""

import os
import struct
import sys

from pe import PeImage

HERE = os.path.dirname(os.path.abspath(__file__))
FACTS = os.path.join(HERE, "winapi")

MACHINE_I386 = 0x14C
SUBSYSTEM_GUI = 2
SUBSYSTEM_VERSION = (4, 0)


def rows(name):
    with open(os.path.join(FACTS, name), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                yield line.split()


class Facts:
    def __init__(self):
        # id -> (family, version)
        self.systems = {}
        for fields in rows("systems.txt"):
            self.systems[fields[0]] = (fields[1], fields[2])
        # (dll, system) -> True (present) / False (absent)
        self.dlls = {}
        for fields in rows("dlls.txt"):
            dll, where, state = fields[0].lower(), fields[1], fields[2]
            for system in self.systems if where == "all" else where.split(","):
                if system not in self.systems:
                    raise ValueError(f"dlls.txt names an unknown system {system}")
                self.dlls[(dll, system)] = state == "present"
        # (dll, system) -> set of exported names (complete lists)
        self.exports = {}
        for name in os.listdir(FACTS):
            if name.endswith(".exports"):
                system, dll = name[:-len(".exports")].split(".", 1)
                self.exports[(dll.lower(), system)] = set(l[0] for l in rows(name))
        # (dll, function) -> (nt minimum, 9x minimum)
        self.documented = {}
        for fields in rows("documented.txt"):
            self.documented[(fields[0].lower(), fields[1])] = (fields[2], fields[3])

    def has_dll(self, dll, system):
        if (dll, system) in self.exports:
            return True
        return self.dlls.get((dll, system))   # None: not known

    def judge(self, dll, function, system):
        """'exported', 'missing' or 'unverified'."""
        listed = self.exports.get((dll, system))
        if listed is not None and function in listed:
            return "exported"
        dated = self.dated(dll, function, system)
        if dated == "exported":
            return "exported"
        if listed is not None or dated == "missing":
            return "missing"
        return "unverified"

    def dated(self, dll, function, system):
        row = self.documented.get((dll, function))
        if not row:
            return None
        family, version = self.systems[system]
        first = row[0] if family == "nt" else row[1]
        if first in ("-", "none"):
            return None   # not covered, or a stub may still be exported
        if family == "nt":
            tentative = first.endswith("?")
            first = float(first.rstrip("?"))
            if first <= float(version):
                return "exported"
            # "5.0?" only says "from Windows 2000 on": no evidence about earlier systems.
            return None if tentative else "missing"
        order = ["95", "98", "me"]
        return "exported" if order.index(first) <= order.index(version) else "missing"


def imports(image):
    """[(dll, function or '#ordinal')] in table order."""
    data = image.data
    opt = image.pe + 4 + 20
    rva = struct.unpack_from("<I", data, opt + 96 + 1 * 8)[0]
    out = []
    if not rva:
        return out
    at = image.offset(rva)
    while True:
        lookup, _, _, name_rva, first_thunk = struct.unpack_from("<IIIII", data, at)
        if not name_rva:
            return out
        dll = image.cstring(name_rva)
        thunk = image.offset(lookup or first_thunk)
        while True:
            entry = struct.unpack_from("<I", data, thunk)[0]
            if not entry:
                break
            if entry & 0x80000000:
                out.append((dll, "#%d" % (entry & 0xFFFF)))
            else:
                out.append((dll, image.cstring(entry + 2)))
            thunk += 4
        at += 20


def check(path, facts, only):
    name = os.path.basename(path)
    with open(path, "rb") as f:
        image = PeImage(f.read())
    problems = []
    if image.machine != MACHINE_I386:
        problems.append(f"{name}: machine {image.machine:#x}, expected i386 ({MACHINE_I386:#x})")
    if image.subsystem != SUBSYSTEM_GUI:
        problems.append(f"{name}: subsystem {image.subsystem}, expected {SUBSYSTEM_GUI} (GUI)")
    if image.subsystem_version != SUBSYSTEM_VERSION:
        problems.append("{}: subsystem version {}.{}, expected {}.{}".format(
            name, *image.subsystem_version, *SUBSYSTEM_VERSION))
    table = imports(image)
    systems = list(facts.systems)
    for dll in dict.fromkeys(d for d, _ in table):
        low = dll.lower()
        if only is not None and low not in only:
            problems.append(f"{name}: {dll}: a DLL beyond {', '.join(sorted(only)).upper()}")
        absent = [s for s in systems if facts.has_dll(low, s) is False]
        unknown = [s for s in systems if facts.has_dll(low, s) is None]
        if absent:
            problems.append(f"{name}: {dll}: missing on {', '.join(absent)}")
        if unknown:
            problems.append(f"{name}: {dll}: unverified on {', '.join(unknown)}")
    for dll, function in table:
        verdicts = {}
        for system in systems:
            if facts.has_dll(dll.lower(), system):
                verdicts.setdefault(facts.judge(dll.lower(), function, system), []).append(system)
        for verdict in ("missing", "unverified"):
            if verdict in verdicts:
                problems.append(f"{name}: {dll}!{function}: {verdict} on {', '.join(verdicts[verdict])}")
    return problems, table


def main(argv):
    only = None
    if argv[:1] == ["--only"]:
        only = set(d.lower() for d in argv[1].split(","))
        argv = argv[2:]
    if not argv:
        print(__doc__.strip().splitlines()[-3], file=sys.stderr)
        return 2
    facts = Facts()
    failed = False
    for path in argv:
        problems, table = check(path, facts, only)
        for line in problems:
            print(line)
        failed = failed or bool(problems)
        dlls = sorted(set(d.upper() for d, _ in table))
        print(f"{os.path.basename(path)}: {len(table)} imports from {', '.join(dlls)}: "
              + ("may not load on every accepted system" if problems else "loads on every accepted system"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
