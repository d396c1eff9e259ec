// The development package's launcher, setup.exe.
//
// Like the real launcher it checks that its companions are present next to it, unpacks the
// setup engine from _inst32i.ex_ into a directory of its own under the temporary directory
// (the engine's file there is named _INS5176._MP), starts it and ends. It waits only until the
// engine is up and listed under its name, so that the install run's first scan of the
// process list finds it.
//
// The engine is started with its file as application name and the command line
//     "<engine path>" "<package directory>"
// and its own directory as current directory. With ZARPO_DEV_LOWER_NAMES set the engine's file
// is named "_ins5176._mp" instead; with ZARPO_DEV_SETUP_HOLD set the launcher first waits for
// that file to exist; with ZARPO_DEV_SETUP_CRASH set it crashes at once, as a broken setup
// does, its own directory still its current directory. It hands down to the engine and the
// deleter who started it and where it runs (ZARPO_DEV_SETUP_PARENT, ZARPO_DEV_SETUP_DIR: see
// standin.h).

#include "standin.h"

// The companions, named as the real launcher names them. _ISDEL.EXE must stay a plain string
// of this program: the package check looks for it here.
static const char* const g_companions[] = {
    "_SETUP.DLL", "_INST32I.EX_", "_ISDEL.EXE", "SETUP.INS", "LAYOUT.BIN",
    "SETUP.LID", "LANG.DAT", "setup.ini", "setup.bmp",
};
static const char g_engineArchive[] = "_INST32I.EX_";
static const char g_engineMember[] = "_INS5176._MP";
static const char g_engineLowerName[] = "_ins5176._mp";
static const unsigned char g_archiveSignature[8] = {0x2A, 0xAB, 0x79, 0xD8, 0x00, 0x01, 0x00, 0x00};

#define ENGINE_IDLE_MS 15000
#define ENGINE_LISTED_MS 5000
#define HOLD_MS 60000
#define HOLD_POLL_MS 20

static const char g_caption[] = "Zarpo OGL Setup";

static VOID CALLBACK close_box(HWND hwnd, UINT msg, UINT_PTR id, DWORD time)
{
    HWND box = GetActiveWindow();
    if (box)
        PostMessageA(box, WM_COMMAND, IDOK, 0);
}

// Shows an error as the real launcher does, and ends with exit code 2. In automated runs
// (ZARPO_DEV_ENGINE_MS set) the box closes itself after that time, so that a test never hangs
// on it.
static int fail(const char* format, const char* detail, DWORD code)
{
    char text[1100];
    wsprintfA(text, format, detail, code);
    standin_report("setup: error: %s", text);
    DWORD ms;
    UINT_PTR timer = 0;
    if (standin_env_number("ZARPO_DEV_ENGINE_MS", &ms))
        timer = SetTimer(NULL, 0, ms, close_box);
    MessageBoxA(NULL, text, g_caption, MB_OK | MB_ICONSTOP);
    if (timer)
        KillTimer(NULL, timer);
    return 2;
}

// Finds a member in the archive's table. The table follows the banner: "MEMBERS <n>" CR LF, then
// "<name> <offset> <size>" CR LF per member, then "END" CR LF.
static BOOL find_member(const char* data, DWORD size, const char* name, DWORD* offset, DWORD* length)
{
    if (size < 8)
        return FALSE;
    for (int i = 0; i < 8; ++i)
        if ((unsigned char)data[i] != g_archiveSignature[i])
            return FALSE;
    static const char key[] = "\r\nMEMBERS ";
    DWORD at = 8;
    for (;; ++at) {
        if (at + sizeof key - 1 > size)
            return FALSE;
        if (standin_same_bytes(data + at, key, sizeof key - 1))
            break;
    }
    const char* p = data + at + sizeof key - 1;
    const char* end = data + size;
    while (p < end && *p != '\n')
        ++p;
    ++p;
    int name_len = lstrlenA(name);
    while (p + 3 <= end && !standin_same_bytes(p, "END", 3)) {
        const char* row = p;
        while (p < end && *p != ' ')
            ++p;
        BOOL match = (p - row == name_len) && standin_same_bytes(row, name, (DWORD)name_len);
        DWORD numbers[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            while (p < end && *p == ' ')
                ++p;
            while (p < end && *p >= '0' && *p <= '9')
                numbers[k] = numbers[k] * 10 + (DWORD)(*p++ - '0');
        }
        while (p < end && *p != '\n')
            ++p;
        ++p;
        if (match) {
            if (numbers[0] > size || numbers[1] > size - numbers[0])
                return FALSE;
            *offset = numbers[0];
            *length = numbers[1];
            return TRUE;
        }
    }
    return FALSE;
}

// Reads a whole file into heap memory.
static char* read_file(const char* path, DWORD* size)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return NULL;
    *size = GetFileSize(file, NULL);
    char* data = (*size == INVALID_FILE_SIZE) ? NULL : HeapAlloc(GetProcessHeap(), 0, *size + 1);
    DWORD got = 0;
    if (data && (!ReadFile(file, data, *size, &got, NULL) || got != *size)) {
        HeapFree(GetProcessHeap(), 0, data);
        data = NULL;
    }
    CloseHandle(file);
    return data;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    char package[STANDIN_PATH];
    GetModuleFileNameA(NULL, package, STANDIN_PATH);
    standin_dirname(package);
    standin_report("setup: start pid %lu package %s", GetCurrentProcessId(), package);
    standin_report("setup: command line %s", GetCommandLineA());
    if (standin_env_set("ZARPO_DEV_SETUP_CRASH")) {
        standin_report("setup: crash");
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, NULL);
    }

    // For the deleter's last look (see standin.h): who started us, and from where we run.
    char parent_text[16];
    DWORD parent;
    if (standin_parent_pid(&parent)) {
        wsprintfA(parent_text, "%lu", parent);
        SetEnvironmentVariableA("ZARPO_DEV_SETUP_PARENT", parent_text);
        standin_report("setup: parent pid %lu", parent);
    } else {
        SetEnvironmentVariableA("ZARPO_DEV_SETUP_PARENT", NULL);
        standin_report("setup: parent unknown");
    }
    SetEnvironmentVariableA("ZARPO_DEV_SETUP_DIR", package);

    char path[STANDIN_PATH];
    for (size_t i = 0; i < sizeof g_companions / sizeof g_companions[0]; ++i) {
        standin_join(path, package, g_companions[i]);
        DWORD attributes = GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return fail("Setup cannot find %s in the setup package.", g_companions[i], 0);
    }

    standin_join(path, package, g_engineArchive);
    DWORD size = 0, offset = 0, length = 0;
    char* archive = read_file(path, &size);
    if (!archive || !find_member(archive, size, g_engineMember, &offset, &length))
        return fail("The setup engine archive %s is damaged.", g_engineArchive, 0);

    // The engine's own directory: _ZOTMP<n>.DIR under the temporary directory.
    char temp[STANDIN_PATH], engine_dir[STANDIN_PATH];
    DWORD temp_len = GetTempPathA(STANDIN_PATH - 32, temp);
    if (temp_len == 0 || temp_len >= STANDIN_PATH - 32)
        return fail("Setup cannot find the temporary directory%s (error %lu).", "",
                    GetLastError());
    BOOL made = FALSE;
    for (int n = 0; n < 1000 && !made; ++n) {
        wsprintfA(engine_dir, "%s_ZOTMP%d.DIR", temp, n);
        made = CreateDirectoryA(engine_dir, NULL);
    }
    if (!made)
        return fail("Setup cannot make a directory in %s (error %lu).", temp, GetLastError());

    char engine[STANDIN_PATH];
    standin_join(engine, engine_dir,
                 standin_env_set("ZARPO_DEV_LOWER_NAMES") ? g_engineLowerName : g_engineMember);
    HANDLE file = CreateFileA(engine, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    BOOL wrote = file != INVALID_HANDLE_VALUE && WriteFile(file, archive + offset, length, &written, NULL)
                 && written == length;
    DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    HeapFree(GetProcessHeap(), 0, archive);
    if (!wrote) {
        DeleteFileA(engine);
        RemoveDirectoryA(engine_dir);
        return fail("Setup cannot write %s (error %lu).", engine, error);
    }

    char hold[STANDIN_PATH];
    DWORD hold_len = GetEnvironmentVariableA("ZARPO_DEV_SETUP_HOLD", hold, STANDIN_PATH);
    if (hold_len > 0 && hold_len < STANDIN_PATH) {
        standin_report("setup: holding until %s exists", hold);
        DWORD start = GetTickCount();
        while (GetFileAttributesA(hold) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < HOLD_MS)
            Sleep(HOLD_POLL_MS);
        standin_report("setup: hold over");
    }

    char command[3 * STANDIN_PATH];
    wsprintfA(command, "\"%s\" \"%s\"", engine, package);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    if (!CreateProcessA(engine, command, NULL, NULL, FALSE, 0, NULL, engine_dir, &startup, &info)) {
        error = GetLastError();
        DeleteFileA(engine);
        RemoveDirectoryA(engine_dir);
        return fail("Setup cannot start %s (error %lu).", engine, error);
    }

    DWORD idle = WaitForInputIdle(info.hProcess, ENGINE_IDLE_MS);
    BOOL listed = standin_wait_listed(info.dwProcessId, info.hProcess, ENGINE_LISTED_MS);
    standin_report("setup: engine %s pid %lu idle %lu listed %d", engine, info.dwProcessId, idle,
                   listed);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
}
