// A stand-in child process for the sim's fidelity test: a GUI program that never pumps
// messages, sleeps for the milliseconds its command line gives, and exits with the code after.
//   sim_child.exe 1000 7
// With SIM_CHILD_REPORT set in its environment it first writes what it was started with to
// that file, one item a line: its own file, its command line, its current directory and the
// show command its start-up information carries ("none" without STARTF_USESHOWWINDOW).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

void Report()
{
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("SIM_CHILD_REPORT", path, sizeof path);
    if (n == 0 || n >= sizeof path)
        return;
    char image[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, image, sizeof image);
    char directory[MAX_PATH] = "";
    GetCurrentDirectoryA(sizeof directory, directory);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    char show[16] = "none";
    if (startup.dwFlags & STARTF_USESHOWWINDOW)
        std::snprintf(show, sizeof show, "%u", static_cast<unsigned>(startup.wShowWindow));
    if (FILE* report = std::fopen(path, "w")) {
        std::fprintf(report, "%s\n%s\n%s\n%s\n", image, GetCommandLineA(), directory, show);
        std::fclose(report);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    Report();
    char* rest = commandLine;
    long ms = std::strtol(rest, &rest, 10);
    long code = std::strtol(rest, &rest, 10);
    if (ms > 0 && ms < 60000)
        Sleep(static_cast<DWORD>(ms));
    return static_cast<int>(code);
}
