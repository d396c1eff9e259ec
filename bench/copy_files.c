/* The yardstick for the extraction bench (bench/large_package.py): copies files with CopyFileA
 * and prints how long that took.
 *
 *   copy_files.exe SOURCE_DIR TARGET_DIR NAME...
 *
 * Prints "copy_ms=N" and exits 0, or names the file that failed and exits 1. */
#include <windows.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    char from[MAX_PATH * 2], to[MAX_PATH * 2];
    DWORD start;
    int i;
    if (argc < 4) {
        fprintf(stderr, "usage: copy_files SOURCE_DIR TARGET_DIR NAME...\n");
        return 2;
    }
    CreateDirectoryA(argv[2], NULL);
    start = GetTickCount();
    for (i = 3; i < argc; ++i) {
        snprintf(from, sizeof from, "%s\\%s", argv[1], argv[i]);
        snprintf(to, sizeof to, "%s\\%s", argv[2], argv[i]);
        if (!CopyFileA(from, to, FALSE)) {
            fprintf(stderr, "copy_files: %s: error %lu\n", from, GetLastError());
            return 1;
        }
    }
    printf("copy_ms=%lu\n", GetTickCount() - start);
    return 0;
}
