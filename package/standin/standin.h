// Helpers shared by the development package's stand-in programs (launcher, engine, deleter).
//
// The stand-ins take their timing and their report file from the environment only, since the
// install run passes its environment on to setup and setup passes it on to the engine:
//   ZARPO_DEV_ENGINE_MS    the engine presses Finish by itself after this many milliseconds,
//                          and the launcher's error box closes itself after as long
//   ZARPO_DEV_DELETER_MS   how long the deleter lingers before it removes the engine (default 300)
//   ZARPO_DEV_REPORT       a file to which every stand-in appends one line per event
//   ZARPO_DEV_LOWER_NAMES  when set (to anything), the engine and the deleter are started from
//                          files named in lower case, "_ins5176._mp" and "_isdel.exe"
//   ZARPO_DEV_SETUP_HOLD   a file: the launcher waits (at most a minute) until it exists
//                          before it starts the engine, so a test can act while it runs
//   ZARPO_DEV_SETUP_CRASH  when set (to anything), the launcher crashes (an unhandled access
//                          violation) right after it has reported its start
// and the launcher sets two for the engine and the deleter, which inherit its environment:
//   ZARPO_DEV_SETUP_PARENT the process id of the program that started the launcher (the install
//                          run); unset when the system has no Toolhelp to tell it (NT 4.0)
//   ZARPO_DEV_SETUP_DIR    the directory the launcher runs from (the install run's staging
//                          directory)
// The deleter reports at its end whether that program still runs and that directory still
// exists: the install run must wait for the deleter, so a test finds both true, seen from the
// inside at the moment it matters rather than sampled from outside.
//
// They run wherever the installer runs, Windows 95 on: so only ANSI calls (95, 98 and Me
// export the wide ones as stubs that fail), only KERNEL32 and USER32, and no C runtime DLL
// (Windows 95 has none). Each program has its own entry point, standin_start below, which
// calls WinMain and ends the process with its result; the few memory helpers the compiler
// may call are defined here too.
#pragma once

#include <stdarg.h>
#include <windows.h>
#include <tlhelp32.h>

#define STANDIN_PATH 1024

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show);

// The entry point (linked with --entry): no C runtime to start, nothing to clean up after.
void standin_start(void)
{
    STARTUPINFOA startup;
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    ExitProcess((UINT)WinMain(GetModuleHandleA(NULL), NULL, GetCommandLineA(), show));
}

// What the compiler may call for struct copies and clearing.
void* memset(void* to, int value, size_t n)
{
    unsigned char* p = (unsigned char*)to;
    while (n--)
        *p++ = (unsigned char)value;
    return to;
}

void* memcpy(void* to, const void* from, size_t n)
{
    unsigned char* p = (unsigned char*)to;
    const unsigned char* q = (const unsigned char*)from;
    while (n--)
        *p++ = *q++;
    return to;
}

static inline BOOL standin_same_bytes(const char* a, const char* b, DWORD n)
{
    for (DWORD i = 0; i < n; ++i)
        if (a[i] != b[i])
            return FALSE;
    return TRUE;
}

// Reads a decimal number (milliseconds, a process id) from the environment; FALSE when unset or
// not a number.
static inline BOOL standin_env_number(const char* name, DWORD* value_out)
{
    char text[32];
    DWORD len = GetEnvironmentVariableA(name, text, 32);
    if (len == 0 || len >= 32)
        return FALSE;
    DWORD value = 0;
    for (DWORD i = 0; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return FALSE;
        value = value * 10 + (DWORD)(text[i] - '0');
    }
    *value_out = value;
    return TRUE;
}

// TRUE when the variable is set, whatever its value.
static inline BOOL standin_env_set(const char* name)
{
    char text[4];
    return GetEnvironmentVariableA(name, text, sizeof text) != 0;
}

// Appends one line (UTF-8, CR LF) to the file named by ZARPO_DEV_REPORT, if any. Each line is
// one write to a file opened for appending, so lines of the three programs do not mix. The
// line is made in the system's code page and converted.
static inline void standin_report(const char* format, ...)
{
    char path[STANDIN_PATH];
    DWORD len = GetEnvironmentVariableA("ZARPO_DEV_REPORT", path, STANDIN_PATH);
    if (len == 0 || len >= STANDIN_PATH)
        return;
    char line[1100];
    va_list args;
    va_start(args, format);
    int n = wvsprintfA(line, format, args);
    va_end(args);
    if (n < 0)
        return;
    line[n++] = '\r';
    line[n++] = '\n';
    WCHAR wide[1100];
    int chars = MultiByteToWideChar(CP_ACP, 0, line, n, wide, 1100);
    char utf8[3300];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, chars, utf8, sizeof utf8, NULL, NULL);
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, utf8, (DWORD)bytes, &written, NULL);
    CloseHandle(file);
}

// path = dir + "\" + name.
static inline void standin_join(char* path, const char* dir, const char* name)
{
    lstrcpyA(path, dir);
    int len = lstrlenA(path);
    if (len > 0 && path[len - 1] != '\\')
        lstrcatA(path, "\\");
    lstrcatA(path, name);
}

// Cuts a path at its last backslash: "C:\a\b.exe" becomes "C:\a".
static inline void standin_dirname(char* path)
{
    char* last = NULL;
    for (char* p = path; *p; ++p)
        if (*p == '\\')
            last = p;
    if (last)
        *last = 0;
}

// The command line's arguments after the program's own name, split as the C runtime splits
// them for the simple cases the stand-ins are given: blanks separate, double quotes group.
// Returns how many were stored (at most max), each cut to size characters.
static inline int standin_arguments(char args[][STANDIN_PATH], int max)
{
    const char* p = GetCommandLineA();
    int count = -1;   // the program's own name comes first and is not stored
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            return count < 0 ? 0 : count;
        char* out = (count >= 0 && count < max) ? args[count] : NULL;
        int len = 0;
        BOOL quoted = FALSE;
        for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
            if (*p == '"')
                quoted = !quoted;
            else if (out && len < STANDIN_PATH - 1)
                out[len++] = *p;
        }
        if (out) {
            out[len] = 0;
        }
        if (count < max)
            ++count;
    }
}

// Toolhelp's process calls, looked up: Windows NT 4.0 has none.
typedef HANDLE(WINAPI * StandinSnapshotFn)(DWORD, DWORD);
typedef BOOL(WINAPI * StandinWalkFn)(HANDLE, LPPROCESSENTRY32);
typedef struct {
    StandinSnapshotFn create;
    StandinWalkFn first, next;
} StandinToolhelp;

static inline BOOL standin_toolhelp(StandinToolhelp* th)
{
    HMODULE kernel = GetModuleHandleA("KERNEL32");
    th->create = (StandinSnapshotFn)(void (*)(void))GetProcAddress(kernel, "CreateToolhelp32Snapshot");
    th->first = (StandinWalkFn)(void (*)(void))GetProcAddress(kernel, "Process32First");
    th->next = (StandinWalkFn)(void (*)(void))GetProcAddress(kernel, "Process32Next");
    return th->create && th->first && th->next;
}

// Finds process pid in one snapshot; FALSE when it is not listed or there is no snapshot.
static inline BOOL standin_find_process(const StandinToolhelp* th, DWORD pid, PROCESSENTRY32* entry)
{
    HANDLE snap = th->create(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return FALSE;
    BOOL found = FALSE;
    entry->dwSize = sizeof *entry;
    for (BOOL ok = th->first(snap, entry); ok; ok = th->next(snap, entry))
        if (entry->th32ProcessID == pid) {
            found = TRUE;
            break;
        }
    CloseHandle(snap);
    return found;
}

// The process id of the program that started this one; FALSE without Toolhelp (NT 4.0).
static inline BOOL standin_parent_pid(DWORD* parent)
{
    StandinToolhelp th;
    PROCESSENTRY32 entry;
    if (!standin_toolhelp(&th) || !standin_find_process(&th, GetCurrentProcessId(), &entry))
        return FALSE;
    *parent = entry.th32ParentProcessID;
    return TRUE;
}

// Waits, at most timeout_ms, until a process snapshot lists process pid under a name. Just after
// creation a snapshot can list a new process with an empty name; the install run's engine wait
// looks for names, so a stand-in that starts the next program and ends at once waits for this
// first, or one scan of the install run could see neither program and end the wait too early.
// Returns TRUE when seen, FALSE when the time ran out or the process ended. Without Toolhelp
// (Windows NT 4.0, and only there) this returns FALSE at once: the install run does not scan
// the process list on NT 4.0.
static inline BOOL standin_wait_listed(DWORD pid, HANDLE process, DWORD timeout_ms)
{
    StandinToolhelp th;
    if (!standin_toolhelp(&th))
        return FALSE;
    DWORD start = GetTickCount();
    for (;;) {
        PROCESSENTRY32 entry;
        if (standin_find_process(&th, pid, &entry) && entry.szExeFile[0] != 0)
            return TRUE;
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return FALSE;
        if (GetTickCount() - start >= timeout_ms)
            return FALSE;
        Sleep(5);
    }
}
