// Reading memory that a file backs (the loaded image) without dying of the file's medium.
#pragma once

#include <windows.h>

// Runs work(data), which reads the bytes [from, from + size). A page of them that cannot be read
// in (a bad sector, a network drive gone, a file cut short under its mapping) raises an
// exception that would end the process; here it ends the work where it stood instead, and the
// answer is FALSE. Any other exception, or a fault outside those bytes, is left to end the
// process as before: it is a bug, not the medium.
BOOL RunReadingMapped(void (*work)(void*), void* data, const void* from, DWORD size);
