// The C runtime's directory and file functions over KERNEL32.
#include "crt_dir.h"

#include "os.h"

// Only 1..31 are drive numbers; 27 to 31 name no drive and fail with the call. Changing to
// "X:" returns to the directory recorded for X: (see ChangeDirectory), or its root.
int ChangeDrive(int drive)
{
    if (drive < 1 || drive > 31)
        return -1;
    const char letterAndColon[3] = { static_cast<char>('A' + drive - 1), ':', '\0' };
    return os().SetCurrentDirectoryA(letterAndColon) ? 0 : -1;
}

// The drive's current directory is recorded as "=X:" in the environment, as the C runtime
// does, so that a later change to the drive ("X:") returns there; a UNC path has no drive.
int ChangeDirectory(const char* path)
{
    if (!os().SetCurrentDirectoryA(path))
        return -1;
    char current[MAX_PATH + 1];
    const DWORD length = os().GetCurrentDirectoryA(sizeof current, current);
    if (length == 0 || length >= sizeof current)
        return -1;
    if (current[1] != ':')
        return 0;
    char letter = current[0];
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    const char name[4] = { '=', letter, ':', '\0' };
    return os().SetEnvironmentVariableA(name, current) ? 0 : -1;
}

int MakeDirectory(const char* path)
{
    return os().CreateDirectoryA(path, nullptr) ? 0 : -1;
}

int RemoveEmptyDirectory(const char* path)
{
    return os().RemoveDirectoryA(path) ? 0 : -1;
}

int RemoveFile(const char* path)
{
    return os().DeleteFileA(path) ? 0 : -1;
}
