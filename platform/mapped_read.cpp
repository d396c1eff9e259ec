// RunReadingMapped: a structured exception handler of its own, pushed on the thread's chain by
// hand. GCC has no __try for 32-bit Windows, and the chain at fs:[0] is what every Windows from
// 95 on walks, so a record there with a handler that resumes past the work is all it takes.
#include "mapped_read.h"

namespace {

// The registration record: the two fields Windows reads, then what the handler needs to resume.
// Its layout is the assembly's below.
struct GuardRecord {
    GuardRecord* next;                 // the record below it on the chain
    void* handler;                     // zarpo_guard_handler
    const BYTE* from;                  // the bytes the work reads
    const BYTE* end;
    DWORD ebp;                         // zarpo_run_guarded's frame, to resume in
};

} // namespace

extern "C" {

// The address the handler resumes at (the assembly's label): the guard's epilogue with FALSE.
extern const char zarpo_guard_resume[];

EXCEPTION_DISPOSITION __cdecl zarpo_guard_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                  void*)
{
    // An unwind passing through (a handler further up the chain taking over) is not a fault.
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    // Windows raises EXCEPTION_IN_PAGE_ERROR for a page that its file cannot give; Wine raises
    // an access violation at the address (a read past a file cut short under its mapping). Both
    // carry the address read as their second parameter.
    if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR && record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return ExceptionContinueSearch;
    if (record->NumberParameters < 2)
        return ExceptionContinueSearch;
    const GuardRecord* guard = static_cast<const GuardRecord*>(frame);
    const BYTE* address = reinterpret_cast<const BYTE*>(record->ExceptionInformation[1]);
    if (address < guard->from || address >= guard->end)
        return ExceptionContinueSearch;
    context->Eip = reinterpret_cast<DWORD>(zarpo_guard_resume);
    context->Esp = reinterpret_cast<DWORD>(guard);
    context->Ebp = guard->ebp;
    return ExceptionContinueExecution;
}

BOOL __cdecl zarpo_run_guarded(void (*work)(void*), void* data, const void* from, const void* end);

} // extern "C"

// The record lives on the stack, as Windows requires of every record on the chain, and is
// taken off it on either way out. The callee-saved registers are pushed before it and popped
// after, so resuming with only esp and ebp restored leaves the caller's registers as they were.
asm(R"(
    .text
    .globl _zarpo_run_guarded
    .globl _zarpo_guard_resume
_zarpo_run_guarded:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %ebp                  # GuardRecord.ebp
    pushl 20(%ebp)              # .end
    pushl 16(%ebp)              # .from
    pushl $_zarpo_guard_handler # .handler
    pushl %fs:0                 # .next
    movl %esp, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)               # work(data)
    addl $4, %esp
    movl $1, %eax
1:
    popl %fs:0                  # esp is the record again, either way
    addl $16, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
_zarpo_guard_resume:
    xorl %eax, %eax
    jmp 1b
)");

BOOL RunReadingMapped(void (*work)(void*), void* data, const void* from, DWORD size)
{
    const BYTE* begin = static_cast<const BYTE*>(from);
    // A range that would wrap past the address space's end stops at it.
    const BYTE* end = size > static_cast<DWORD>(-1) - reinterpret_cast<DWORD>(begin)
                          ? reinterpret_cast<const BYTE*>(static_cast<DWORD>(-1))
                          : begin + size;
    return zarpo_run_guarded(work, data, begin, end);
}
