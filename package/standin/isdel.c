// The development package's deleter, run by the engine as _ISDEL.EXE from the engine's
// directory once setup has finished.
//
// Command line: "<own path>" <engine process id> "<engine path>".
// It waits for the engine to end, lingers ZARPO_DEV_DELETER_MS milliseconds (default 300, so
// that the install run really waits for a deleter), removes the engine's file and then the
// engine's directory. A running program cannot remove its own file, so when the deleter lives
// in that directory it asks Windows to remove itself and the directory at the next restart.
// Just before its last line it reports whether the program that started the launcher still
// runs and the launcher's directory still exists (see standin.h). It shows no window.

#include "standin.h"

#define ENGINE_END_MS 30000
#define DEFAULT_LINGER_MS 300

// Removal at the next restart: Windows NT's MoveFileExA. Windows 95, 98 and Me export the name
// only as a stub that fails (they use WININIT.INI instead), so it is looked up, and its failure
// is reported like any other.
static BOOL remove_at_restart(const char* path)
{
    typedef BOOL(WINAPI * MoveFileExFn)(LPCSTR, LPCSTR, DWORD);
    MoveFileExFn move = (MoveFileExFn)(void (*)(void))GetProcAddress(GetModuleHandleA("KERNEL32"), "MoveFileExA");
    return move && move(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// The last look before the end, from the inside: does the program that started the launcher
// (the install run) still run, and does the launcher's directory (its staging directory) still
// exist? The install run waits for this program, so both must be true here.
static void report_setup_parent(void)
{
    DWORD parent;
    if (standin_env_number("ZARPO_DEV_SETUP_PARENT", &parent)) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, parent);
        BOOL running = process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        if (process)
            CloseHandle(process);
        standin_report("deleter: setup's parent pid %lu running %d", parent, running);
    } else {
        standin_report("deleter: setup's parent unknown");
    }
    char dir[STANDIN_PATH];
    DWORD len = GetEnvironmentVariableA("ZARPO_DEV_SETUP_DIR", dir, STANDIN_PATH);
    if (len > 0 && len < STANDIN_PATH) {
        DWORD attributes = GetFileAttributesA(dir);
        BOOL present = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        standin_report("deleter: setup's directory %s present %d", dir, present);
    } else {
        standin_report("deleter: setup's directory unknown");
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    static char args[2][STANDIN_PATH];
    if (standin_arguments(args, 2) < 2) {
        standin_report("deleter: usage: _ISDEL.EXE <engine pid> <engine path>");
        return 1;
    }
    DWORD pid = 0;
    for (const char* p = args[0]; *p >= '0' && *p <= '9'; ++p)
        pid = pid * 10 + (DWORD)(*p - '0');
    char engine[STANDIN_PATH], engine_dir[STANDIN_PATH], self[STANDIN_PATH], self_dir[STANDIN_PATH];
    lstrcpyA(engine, args[1]);
    lstrcpyA(engine_dir, engine);
    standin_dirname(engine_dir);
    GetModuleFileNameA(NULL, self, STANDIN_PATH);
    lstrcpyA(self_dir, self);
    standin_dirname(self_dir);
    standin_report("deleter: start pid %lu engine pid %lu", GetCurrentProcessId(), pid);

    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process) {
        DWORD waited = WaitForSingleObject(process, ENGINE_END_MS);
        CloseHandle(process);
        standin_report("deleter: engine %s", waited == WAIT_OBJECT_0 ? "ended" : "still running");
    }

    DWORD linger = DEFAULT_LINGER_MS;
    standin_env_number("ZARPO_DEV_DELETER_MS", &linger);
    Sleep(linger);

    // The engine's image can stay mapped for a moment after its process has ended.
    BOOL removed = FALSE;
    for (int tries = 0; tries < 40 && !(removed = DeleteFileA(engine)); ++tries) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            break;
        Sleep(50);
    }
    standin_report("deleter: %s %s", removed ? "removed" : "could not remove", engine);

    if (lstrcmpiA(self_dir, engine_dir) == 0) {
        BOOL later = remove_at_restart(self) && remove_at_restart(engine_dir);
        standin_report("deleter: %s %s and itself at restart", later ? "removes" : "cannot remove",
                       engine_dir);
    } else {
        BOOL gone = RemoveDirectoryA(engine_dir);
        standin_report("deleter: %s %s", gone ? "removed" : "could not remove", engine_dir);
    }
    report_setup_parent();
    standin_report("deleter: end");
    return 0;
}
