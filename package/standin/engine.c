// The development package's setup engine, carried inside _inst32i.ex_ and run by the launcher
// as _INS5176._MP from a directory of its own under the temporary directory.
//
// It shows one window with a line of text and a default "Finish" button. On Finish (the
// button, Enter, closing the window, or by itself after ZARPO_DEV_ENGINE_MS milliseconds) it
// copies the package's _isdel.exe next to itself as _ISDEL.EXE, starts it with its own process
// id and path to remove, and ends. Process lists show a program's name as it is on disk; the
// real engine's deleter is listed as "_ISDEL.EXE", hence the upper-case copy (a lower-case one
// with ZARPO_DEV_LOWER_NAMES set, see standin.h).
//
// It reports every file of the package directory at its start ("engine: found NAME SIZE") and
// again when setup finishes ("engine: finish found NAME SIZE"), so a test can tell that the
// package stayed in place while it ran.
//
// Command line: "<own path>" "<package directory>".

#include "standin.h"

#define ID_FINISH 1
#define ID_TEXT 100
#define TIMER_FINISH 1
#define DELETER_LISTED_MS 5000

static const char g_class[] = "ZarpoDevEngine";
// The caption has an em dash: made in the system's code page at start (see WinMain).
static const WCHAR g_captionText[] = L"Zarpo OGL Trial Version \u2014 development package";
static const char g_text[] =
    "This development package stands in for the setup of Zarpo OGL.\r\n"
    "Nothing is installed. Press Finish to end setup.";
static const char g_deleterSource[] = "_isdel.exe";
static const char g_deleterName[] = "_ISDEL.EXE";
static const char g_deleterLowerName[] = "_isdel.exe";

static char g_package[STANDIN_PATH];
static char g_self[STANDIN_PATH];
static char g_home[STANDIN_PATH];
static HWND g_finish;
static BOOL g_finished;

// Reports every file of the package directory as the engine finds it now; when is "" at the
// start and "finish " at the end.
static void report_package(const char* when)
{
    char pattern[STANDIN_PATH];
    standin_join(pattern, g_package, "*");
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    int count = 0;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            standin_report("engine: %sfound %s %lu", when, found.cFileName, found.nFileSizeLow);
            ++count;
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    standin_report("engine: %sfiles %d", when, count);
}

// Hands over to the deleter and ends. Runs once.
static void finish(HWND window, const char* how)
{
    if (g_finished)
        return;
    g_finished = TRUE;
    KillTimer(window, TIMER_FINISH);
    standin_report("engine: finish by %s", how);
    report_package("finish ");

    char source[STANDIN_PATH], deleter[STANDIN_PATH];
    standin_join(source, g_package, g_deleterSource);
    standin_join(deleter, g_home,
                 standin_env_set("ZARPO_DEV_LOWER_NAMES") ? g_deleterLowerName : g_deleterName);
    if (!CopyFileA(source, deleter, FALSE)) {
        standin_report("engine: cannot copy %s to %s (error %lu)", source, deleter, GetLastError());
    } else {
        char command[3 * STANDIN_PATH], temp[STANDIN_PATH];
        wsprintfA(command, "\"%s\" %lu \"%s\"", deleter, GetCurrentProcessId(), g_self);
        // The deleter must not hold the engine's directory as its current directory.
        GetTempPathA(STANDIN_PATH, temp);
        STARTUPINFOA startup;
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info;
        if (CreateProcessA(deleter, command, NULL, NULL, FALSE, 0, NULL, temp, &startup, &info)) {
            BOOL listed = standin_wait_listed(info.dwProcessId, info.hProcess, DELETER_LISTED_MS);
            standin_report("engine: deleter %s pid %lu listed %d", deleter, info.dwProcessId, listed);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        } else {
            standin_report("engine: cannot start %s (error %lu)", deleter, GetLastError());
        }
    }
    DestroyWindow(window);
}

static LRESULT CALLBACK window_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_COMMAND:
        if (LOWORD(wparam) == ID_FINISH)
            finish(window, "command");
        return 0;
    case DM_GETDEFID:
        return MAKELRESULT(ID_FINISH, DC_HASDEFID);
    case WM_TIMER:
        if (wparam == TIMER_FINISH)
            finish(window, "timer");
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE && g_finish)
            SetFocus(g_finish);
        return 0;
    case WM_CLOSE:
        finish(window, "close");
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, msg, wparam, lparam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    GetModuleFileNameA(NULL, g_self, STANDIN_PATH);
    lstrcpyA(g_home, g_self);
    standin_dirname(g_home);
    static char args[1][STANDIN_PATH];
    if (standin_arguments(args, 1) >= 1)
        lstrcpyA(g_package, args[0]);
    else
        GetCurrentDirectoryA(STANDIN_PATH, g_package);
    standin_report("engine: start pid %lu path %s package %s", GetCurrentProcessId(), g_self,
                   g_package);
    report_package("");

    char caption[200];
    int made = WideCharToMultiByte(CP_ACP, 0, g_captionText, -1, caption, sizeof caption, NULL, NULL);
    if (!made)
        lstrcpyA(caption, "Zarpo OGL Trial Version - development package");

    WNDCLASSA cls;
    ZeroMemory(&cls, sizeof cls);
    cls.lpfnWndProc = window_proc;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorA(NULL, IDC_ARROW);
    cls.hIcon = LoadIconA(NULL, IDI_APPLICATION);
    cls.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    cls.lpszClassName = g_class;
    RegisterClassA(&cls);

    RECT area = {0, 0, 440, 130};
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    AdjustWindowRect(&area, style, FALSE);
    int width = area.right - area.left, height = area.bottom - area.top;
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    HWND window = CreateWindowExA(0, g_class, caption, style, x, y, width, height, NULL, NULL,
                                  instance, NULL);
    if (!window) {
        standin_report("engine: cannot make its window (error %lu)", GetLastError());
        return 1;
    }
    // The controls keep the system font: the GUI font would need GDI32.
    CreateWindowExA(0, "STATIC", g_text, WS_CHILD | WS_VISIBLE | SS_LEFT, 16, 16, 408,
                                48, window, (HMENU)ID_TEXT, instance, NULL);
    g_finish = CreateWindowExA(0, "BUTTON", "Finish",
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 344, 88, 80,
                               26, window, (HMENU)ID_FINISH, instance, NULL);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    SetFocus(g_finish);

    DWORD ms;
    if (standin_env_number("ZARPO_DEV_ENGINE_MS", &ms))
        SetTimer(window, TIMER_FINISH, ms, NULL);

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        if (!IsDialogMessageA(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    standin_report("engine: end");
    return 0;
}
