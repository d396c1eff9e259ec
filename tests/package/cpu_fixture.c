// A tiny program for the instruction check (cpu_check.py): each function holds one
// instruction that the check must accept or reject, so its findings can be compared with a
// table (cpu_cases.py). CASE_NEWER adds the functions with instructions the 486 lacks; the
// clean build has only 486 instructions, and among its code sections data whose bytes read
// as a CMOV. Never run; built without the C runtime.

#define ONE(name, text)                                                                          \
    __attribute__((noinline)) void name(void) { __asm__ volatile(text); }

// The 486's own additions to the 386, the FPU, UD2 (meant to fault), the two-byte NOP.
ONE(clean_486, "bswap %eax\n\tcmpxchg %ecx, (%esi)\n\txadd %edx, (%edi)\n\tlock incl (%ebx)")
ONE(clean_x87, "fld1\n\tfldz\n\tfaddp\n\tfucompp\n\tfnstsw %ax\n\tsahf")
ONE(clean_ud2, "ud2")
ONE(clean_string, "rep movsb\n\txchg %ax, %ax")

#if defined(CASE_NEWER)
// One each of what arrived after the 486: the Pentium, the Pentium MMX, the Pentium Pro,
// the Pentium II, AMD's 3DNow!, SSE, SSE2.
ONE(newer_cmov, "cmovne %ecx, %eax")
ONE(newer_fcmov, "fcmovb %st(1), %st")
ONE(newer_fcomi, "fcomi %st(1), %st")
ONE(newer_fucomip, "fucomip %st(1), %st")
ONE(newer_cmpxchg8b, "cmpxchg8b (%esi)")
ONE(newer_rdtsc, "rdtsc")
ONE(newer_rdpmc, "rdpmc")
ONE(newer_cpuid, "cpuid")
ONE(newer_sysenter, "sysenter")
ONE(newer_mmx, "emms")
ONE(newer_mmx_register, "movd %eax, %mm0")
ONE(newer_3dnow, "femms")
ONE(newer_sse, "prefetchnta (%eax)")
ONE(newer_xmm_register, "movd %eax, %xmm0")
ONE(newer_long_nop, "nopl 0(%eax)")
#endif

// Data in a section the linker places among the code (the constructor list): the check takes
// it from the map as data, and must not read it as the CMOV its bytes spell (0F 44 C1). The
// NOPs before it bring a disassembler that reads straight through the section back in step
// after the list's first word, so that one does read a CMOV here.
__attribute__((section(".ctors"), used)) static const unsigned char looks_like_cmov[12] = {
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x0f, 0x44, 0xc1, 0x90};

void fixture_start(void)
{
    clean_486();
    clean_x87();
    clean_ud2();
    clean_string();
#if defined(CASE_NEWER)
    newer_cmov();
    newer_fcmov();
    newer_fcomi();
    newer_fucomip();
    newer_cmpxchg8b();
    newer_rdtsc();
    newer_rdpmc();
    newer_cpuid();
    newer_sysenter();
    newer_mmx();
    newer_mmx_register();
    newer_3dnow();
    newer_sse();
    newer_xmm_register();
    newer_long_nop();
#endif
}
