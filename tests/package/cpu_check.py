"""Whether every instruction a program can execute is one that a 486 executes.

Windows 95 and 98 ran on the 486, the Pentium, the Pentium MMX, the AMD K5/K6 and the Cyrix
6x86: an instruction any of them lacks (CMOV, FCOMI, CMPXCHG8B, RDTSC, CPUID, MMX, ...) ends the
program with an illegal instruction on such a machine, and Wine on a modern processor cannot
show it. So the executable's own bytes are disassembled and judged against the 486's
instruction set (an allow-list: whatever is not a 486 instruction fails, however new).

What is code comes from the link map the program's link wrote, not from a guess: the executable
sections also hold data (the constructor lists, the exception tables), which a disassembler
reads as nonsense instructions. Every input section whose name is .text, .text$* or .text.* is
code and is disassembled from its own first byte; the others (.ctors, .gcc_except_table, the
linker's LONG words) are data. The map must describe this executable: its output sections lie
where the PE headers put them, and every byte of an executable section belongs to an item of
the map or is padding.

Each finding names the instruction, its address, the function (from the map, or from the
object's own symbol table) and the object it came from.

Usage: cpu_check.py [--tool-prefix PREFIX] EXE=MAP ...
Prints one line per finding and exits 1 if there is any, else prints the verdict and exits 0.
"""

import bisect
import os
import re
import subprocess
import sys

from pe import PeImage

TOOL_PREFIX = "i686-w64-mingw32-"
SCN_MEM_EXECUTE = 0x20000000

# The 486's instructions as objdump spells them in Intel syntax: the 386's integer set, the
# 486's additions (BSWAP, CMPXCHG, XADD, INVD, WBINVD, INVLPG) and the x87 set of its built-in
# FPU. UD2 raises the invalid-opcode exception on every processor, which is what it is for.
INTEGER = """
aaa aad aam aas adc add and arpl bound bsf bsr bswap bt btc btr bts call cbw cwde cwd cdq clc
cld cli clts cmc cmp cmps cmpsb cmpsw cmpsd cmpxchg daa das dec div enter hlt idiv imul in inc
ins insb insw insd int int3 into invd invlpg iret iretd iretw lahf lar lds lea leave les lfs
lgdt lgs lidt lldt lmsw lods lodsb lodsw lodsd loop loope loopne loopz loopnz lsl lss ltr mov
movs movsb movsw movsd movsx movzx mul neg nop not or out outs outsb outsw outsd pop popa popad
popaw popf popfd popfw push pusha pushad pushaw pushf pushfd pushfw rcl rcr ret retf lret rol
ror sahf sal sar sbb scas scasb scasw scasd sgdt shl shld shr shrd sidt sldt smsw stc std sti
stos stosb stosw stosd str sub test verr verw wait fwait wbinvd xadd xchg xlat xlatb xor ud2
ja jae jb jbe jc jcxz jecxz je jg jge jl jle jna jnae jnb jnbe jnc jne jng jnge jnl jnle jno jnp
jns jnz jo jp jpe jpo js jz jmp ljmp lcall
seta setae setb setbe setc sete setg setge setl setle setna setnae setnb setnbe setnc setne
setng setnge setnl setnle setno setnp setns setnz seto setp setpe setpo sets setz
"""
X87 = """
f2xm1 fabs fadd faddp fbld fbstp fchs fclex fnclex fcom fcomp fcompp fcos fdecstp fdiv fdivp
fdivr fdivrp ffree fiadd ficom ficomp fidiv fidivr fild fimul fincstp finit fninit fist fistp
fisub fisubr fld fld1 fldcw fldenv fldl2e fldl2t fldlg2 fldln2 fldpi fldz fmul fmulp fnop
fpatan fprem fprem1 fptan frndint frstor fsave fnsave fscale fsin fsincos fsqrt fst fstcw
fnstcw fstenv fnstenv fstp fstsw fnstsw fsub fsubp fsubr fsubrp ftst fucom fucomp fucompp fxam
fxch fxtract fyl2x fyl2xp1
"""
ALLOWED = set((INTEGER + X87).split())
# Prefixes objdump prints as words of their own before the instruction.
PREFIXES = {"lock", "rep", "repe", "repz", "repne", "repnz", "data16", "data32", "addr16",
            "addr32", "cs", "ds", "es", "fs", "gs", "ss"}
# Registers no 486 has: MMX, SSE/AVX, mask and bound registers.
NEW_REGISTERS = re.compile(r"\b(mm[0-7]|[xyz]mm\d+|k[0-7]|bnd[0-3])\b")

# What the linker and the assembler pad with: zeros, NOP (90), the two-byte NOP 66 90, INT3.
PADDING = b"\0\x66\x90\xcc"

CODE_SECTION = re.compile(r"^\.(text|init|fini)($|[$.])")


def is_allowed(text):
    """Whether one disassembled instruction (Intel syntax, without address and bytes) runs on
    a 486; returns the reason it does not, or None."""
    words = text.split()
    while words and words[0] in PREFIXES:
        words = words[1:]
    if not words:
        return None   # a prefix on its own line: its instruction follows
    mnemonic, operands = words[0], " ".join(words[1:])
    if mnemonic not in ALLOWED:
        return mnemonic
    if NEW_REGISTERS.search(operands):
        return f"{mnemonic} on {NEW_REGISTERS.search(operands).group(1)}"
    # The one-byte NOP takes no operand; "nop DWORD PTR [...]" is the Pentium Pro's 0F 1F.
    if mnemonic == "nop" and operands:
        return "nop with an operand (multi-byte NOP)"
    return None


# --- the link map -----------------------------------------------------------------------------

HEX = r"0x([0-9a-fA-F]+)"
OUTPUT_LINE = re.compile(r"^(\.\S+)(?:\s+" + HEX + r"\s+" + HEX + r")?\s*$")
INPUT_LINE = re.compile(r"^ (\S+)?\s+" + HEX + r"\s+" + HEX + r"\s+(\S.*)$")
FILL_LINE = re.compile(r"^ \*fill\*\s+" + HEX + r"\s+" + HEX)
DATA_LINE = re.compile(r"^\s+" + HEX + r"\s+" + HEX + r"\s+(LONG|SHORT|BYTE|QUAD|SQUAD)\b")
SYMBOL_LINE = re.compile(r"^\s+" + HEX + r"\s+(\S+)\s*$")


class Item:
    """One piece of an output section: an input section, padding or a word the linker wrote."""
    def __init__(self, kind, name, start, size, origin):
        self.kind, self.name, self.start, self.size, self.origin = kind, name, start, size, origin
        self.symbols = []   # (address, name) of the symbols the map lists in it

    @property
    def end(self):
        return self.start + self.size


class LinkMap:
    def __init__(self, path):
        self.outputs = {}   # name -> (start, size, [Item])
        current = None
        pending_output = None
        pending_input = None
        in_map = False
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("Linker script and memory map"):
                    in_map = True
                    continue
                if not in_map or not line.strip():
                    continue
                m = OUTPUT_LINE.match(line)
                if m and not line.startswith(" "):
                    name = m.group(1)
                    if m.group(2) is None:
                        pending_output = name
                        continue
                    current = self._output(name, m)
                    continue
                if pending_output:
                    m2 = re.match(r"^\s+" + HEX + r"\s+" + HEX, line)
                    if m2:
                        current = self._output(pending_output, m2, offset=1)
                    pending_output = None
                    continue
                if current is None:
                    continue
                items = current[2]
                m = FILL_LINE.match(line)
                if m:
                    items.append(Item("fill", "*fill*", int(m.group(1), 16), int(m.group(2), 16), ""))
                    continue
                m = DATA_LINE.match(line)
                if m:
                    items.append(Item("data", m.group(3), int(m.group(1), 16), int(m.group(2), 16), "the linker"))
                    continue
                m = INPUT_LINE.match(line)
                if m and (m.group(1) or pending_input):
                    name = m.group(1) or pending_input
                    pending_input = None
                    start, size = int(m.group(2), 16), int(m.group(3), 16)
                    kind = "code" if CODE_SECTION.match(name) else "data"
                    if size:
                        items.append(Item(kind, name, start, size, m.group(4).strip()))
                    continue
                m = SYMBOL_LINE.match(line)
                if m:
                    if items and not m.group(2).startswith("0x"):
                        address = int(m.group(1), 16)
                        if items[-1].start <= address < items[-1].end:
                            items[-1].symbols.append((address, c_name(m.group(2))))
                    pending_input = None
                    continue
                if line.startswith(" ") and not line.startswith("  ") and len(line.split()) == 1 \
                        and not line.startswith(" *"):
                    pending_input = line.strip()
                    continue
                pending_input = None

    def _output(self, name, m, offset=2):
        entry = (int(m.group(offset), 16), int(m.group(offset + 1), 16), [])
        self.outputs[name] = entry
        return entry

    def output_at(self, address):
        for name, (start, size, items) in self.outputs.items():
            if start == address and items:
                return name, start, size, items
        return None


def c_name(symbol):
    """The name in the source of a symbol of this target, which prefixes an underscore."""
    return symbol[1:] if symbol.startswith("_") else symbol


# --- tools ------------------------------------------------------------------------------------

class Tools:
    def __init__(self, prefix):
        self.prefix = prefix
        self._symbols = {}

    def run(self, tool, *args):
        return subprocess.run([self.prefix + tool, *args], check=True, capture_output=True,
                              text=True).stdout

    def disassemble(self, path, start, stop):
        """[(address, instruction text)] of the executable's bytes from start to stop."""
        out = self.run("objdump", "-d", "-M", "intel", "--insn-width=16", "-z",
                       f"--start-address={start:#x}", f"--stop-address={stop:#x}", path)
        listing = []
        for line in out.splitlines():
            parts = line.split("\t")
            if len(parts) >= 3 and parts[0].strip().endswith(":"):
                listing.append((int(parts[0].strip()[:-1], 16), parts[2].strip()))
            elif len(parts) == 2 and parts[0].strip().endswith(":") and parts[1].strip():
                listing.append((int(parts[0].strip()[:-1], 16), "(bad)"))
        return listing

    def object_functions(self, origin):
        """Offsets of the functions an object defines in its plain .text section, from its
        own symbol table: origin is "file.o" or "lib.a(member.o)"."""
        if origin not in self._symbols:
            m = re.match(r"^(.*\.a)\((.*)\)$", origin)
            path, member = (m.group(1), m.group(2)) if m else (origin, None)
            found = []
            if os.path.exists(path):
                try:
                    out = self.run("nm", "-A", "--defined-only", path)
                except subprocess.CalledProcessError:
                    out = ""
                for line in out.splitlines():
                    fields = line.rsplit(" ", 2)
                    if len(fields) != 3 or fields[1] not in ("t", "T"):
                        continue
                    where = fields[0].rsplit(":", 2)
                    if member is not None and (len(where) < 3 or where[1] != member):
                        continue
                    if not fields[2].startswith("."):
                        found.append((int(where[-1], 16), c_name(fields[2])))
            self._symbols[origin] = sorted(found)
        return self._symbols[origin]

    def demangle(self, names):
        if not names:
            return {}
        out = subprocess.run([self.prefix + "c++filt", "--no-strip-underscore"], input="\n".join(names), check=True,
                             capture_output=True, text=True).stdout.splitlines()
        return dict(zip(names, out))


def function_of(item, address, tools):
    """The name of the function at address within a code item."""
    for prefix in (".text$", ".text.unlikely.", ".text.startup.", ".text.hot.", ".text."):
        if item.name.startswith(prefix) and len(item.name) > len(prefix):
            return item.name[len(prefix):]
    candidates = list(item.symbols)
    if item.name == ".text":
        candidates += [(item.start + offset, name)
                       for offset, name in tools.object_functions(item.origin)]
    candidates = sorted(c for c in candidates if c[0] <= address)
    if candidates:
        return candidates[-1][1]
    return f"{item.name}+{address - item.start:#x}"


# --- the check --------------------------------------------------------------------------------

def check(exe, map_path, tools):
    """(findings, number of instructions judged)."""
    name = os.path.basename(exe)
    with open(exe, "rb") as f:
        image = PeImage(f.read())
    link_map = LinkMap(map_path)
    findings = []
    judged = 0
    raw = []   # (address, reason, text, item)
    for section, rva, vsize, rawptr, rawsize in image.sections:
        if not image.section_flags[section] & SCN_MEM_EXECUTE:
            continue
        start = image.image_base + rva
        size = image.section_virtual_size[section]
        output = link_map.output_at(start)
        if output is None:
            findings.append(f"{name}: the map {os.path.basename(map_path)} has no output section "
                            f"at {start:#x} (section {section}): it does not describe this executable")
            continue
        out_name, _, _, items = output
        used = [i for i in items if i.kind != "fill"]
        end = max(i.end for i in used)
        if end - start != size:
            findings.append(f"{name}: section {section} holds {size:#x} bytes, the map's "
                            f"{out_name} {end - start:#x}: the map does not describe this executable")
            continue
        # Whatever no item of the map covers must be padding.
        covered = sorted((i.start, i.end) for i in items)
        at = start
        for lo, hi in covered + [(start + size, start + size)]:
            if lo > at:
                gap = image.data[image.offset(at - image.image_base):image.offset(lo - 1 - image.image_base) + 1]
                if gap.strip(PADDING):
                    findings.append(f"{name}: bytes {at:#x}..{lo:#x} of {section} belong to nothing "
                                    f"in the map and are not padding")
            at = max(at, hi)
        for item in items:
            if item.kind == "fill":
                lo, hi = item.start, min(item.end, start + size)
                if lo < hi:
                    pad = image.data[image.offset(lo - image.image_base):image.offset(hi - 1 - image.image_base) + 1]
                    if pad.strip(PADDING):
                        findings.append(f"{name}: padding at {lo:#x} of {section} holds other bytes")
        # Code: one pass over the section, then each code item again on its own wherever the
        # pass did not start an instruction at its first byte (data before it misread).
        listing = tools.disassemble(exe, start, start + size)
        starts = {a for a, _ in listing}
        code = sorted((i for i in items if i.kind == "code"), key=lambda i: i.start)
        for item in code:
            if item.start in starts:
                # Instructions of the pass inside this item, up to where the pass leaves it
                # (an instruction running past its end is judged again with the next item).
                lo = bisect.bisect_left(listing, (item.start,))
                hi = bisect.bisect_left(listing, (item.end,))
                chunk = listing[lo:hi]
            else:
                chunk = tools.disassemble(exe, item.start, item.end)
            for address, text in chunk:
                judged += 1
                reason = is_allowed(text)
                if reason:
                    raw.append((address, reason, text, item))
    names = tools.demangle(sorted({function_of(item, a, tools) for a, _, _, item in raw}))
    for address, reason, text, item in raw:
        function = function_of(item, address, tools)
        findings.append(f"{name}: {reason}: '{text}' at {address:#x} in {names.get(function, function)} "
                        f"({origin_name(item.origin)})")
    return findings, judged


def origin_name(origin):
    """lib.a(member.o) or the object's path as the link named it, without the directories of
    an archive."""
    m = re.match(r"^(.*/)?([^/]+\.a\(.*\))$", origin)
    return m.group(2) if m else origin


def main(argv):
    prefix = TOOL_PREFIX
    if argv[:1] == ["--tool-prefix"]:
        prefix, argv = argv[1], argv[2:]
    if not argv:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    tools = Tools(prefix)
    failed = False
    for pair in argv:
        exe, map_path = pair.split("=", 1)
        findings, judged = check(exe, map_path, tools)
        for line in findings:
            print(line)
        failed = failed or bool(findings)
        print(f"{os.path.basename(exe)}: {judged} instructions: "
              + ("NOT every one runs on a 486" if findings else "every one runs on a 486"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
