// The product's own start-up, in place of the C runtime's: the program imports nothing but
// KERNEL32 and USER32, so it loads on the first Windows 95, which has no msvcrt.dll.
//
// The entry point runs the static constructors (among them, from the compiler's crtend.o, the
// registration of the unwind tables that C++ exceptions need), calls WinMain with the arguments
// the C runtime would give it, runs the functions given to atexit and the static destructors,
// and ends the process with WinMain's result. Linked into the product only: the unit tests keep
// the ordinary C runtime.
#include <windows.h>

#include <exception>

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);

// The constructor and destructor lists the linker script builds: -1, the entries, 0.
extern "C" void (*__CTOR_LIST__[])();
extern "C" void (*__DTOR_LIST__[])();

namespace {

// The C standard's minimum; this program registers a handful (function-local statics).
const int kMaxExitFunctions = 32;
void (*g_exitFunctions[kMaxExitFunctions])();
int g_exitCount = 0;

void RunConstructors()
{
    // The lists run from last to first: the highest-priority entries are at the end.
    int count = 0;
    while (__CTOR_LIST__[count + 1])
        ++count;
    for (int i = count; i >= 1; --i)
        __CTOR_LIST__[i]();
}

void RunExitFunctions()
{
    while (g_exitCount > 0)
        g_exitFunctions[--g_exitCount]();
    for (int i = 1; __DTOR_LIST__[i]; ++i)
        __DTOR_LIST__[i]();
}

// The command line less the program's name, as WinMain receives it.
LPSTR CommandTail()
{
    LPSTR p = GetCommandLineA();
    if (*p == '"') {
        ++p;
        while (*p && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t')
            ++p;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

int StartupShowCommand()
{
    STARTUPINFOA info;
    info.cb = sizeof info;
    GetStartupInfoA(&info);
    return (info.dwFlags & STARTF_USESHOWWINDOW) ? info.wShowWindow : SW_SHOWDEFAULT;
}

} // namespace

// The C++ runtime's default terminate handler, in place of the library's verbose one (which
// would link in the name demangler and stdio): an exception that nothing catches can only be a
// fault in this program, so the process ends at once.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    ExitProcess(3);
}
} // namespace __gnu_cxx

// The threading support in the C++ runtime asks these: the program has one thread, so there is
// nothing to lock, and no per-thread destructor to register.
extern "C" {
int _CRT_MT = 0;
int __mingwthr_key_dtor(DWORD, void (*)(void*))
{
    return 0;
}
}

// The C++ runtime's thread support makes its (unnamed) semaphores with CreateSemaphoreW, which
// Windows 95, 98 and Me export only as a stub that fails, and whose export by Windows Me is not
// documented. With _CRT_MT 0 it is never called, but the name alone would be a load-time import
// of the program: this import slot takes its place, with the ANSI call every system has.
namespace {
HANDLE WINAPI CreateUnnamedSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum,
                                     LPCWSTR name)
{
    if (name) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    return CreateSemaphoreA(attributes, initial, maximum, nullptr);
}
} // namespace
extern "C" HANDLE(WINAPI* const zarpoCreateSemaphoreW)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR)
    __asm__("__imp__CreateSemaphoreW@16") = CreateUnnamedSemaphore;

extern "C" int atexit(void (*function)())
{
    if (g_exitCount == kMaxExitFunctions)
        return -1;
    g_exitFunctions[g_exitCount++] = function;
    return 0;
}

extern "C" void abort()
{
    ExitProcess(3);
}

// The system calls this with a 4-byte aligned stack; the compiler may expect more.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void WinMainCRTStartup()
{
    RunConstructors();
    int status = WinMain(GetModuleHandleA(nullptr), nullptr, CommandTail(), StartupShowCommand());
    RunExitFunctions();
    ExitProcess(static_cast<UINT>(status));
}
