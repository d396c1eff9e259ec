// A tiny program for the loader check's rejection cases: each build imports what its case
// names (CASE_...), so the check has one known fault to find and name. Built without the C
// runtime, so the import table holds only these calls.
#include <windows.h>

#if defined(CASE_MISSING)
// Declared here: the headers are asked for the Windows 95 / NT 4.0 level and leave it out.
__declspec(dllimport) ULONGLONG WINAPI GetTickCount64(void);
#endif

void fixture_start(void)
{
#if defined(CASE_MISSING)
    // Windows Vista and later only.
    ULONGLONG (WINAPI *volatile tick)(void) = GetTickCount64;
    tick();
#elif defined(CASE_UNVERIFIED)
    // Exported by Windows 95 and 98; no documented date and no export list for the others.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
#elif defined(CASE_EXTRA_DLL)
    GetStockObject(WHITE_BRUSH);
#endif
    MessageBoxA(NULL, "loader check fixture", "fixture", MB_OK);
    ExitProcess(0);
}
