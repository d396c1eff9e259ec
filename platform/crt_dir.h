// The C runtime's directory and file functions, the program's own (it has no C runtime DLL):
// plain functions over the seam's KERNEL32 calls, so that every caller, and every test of a
// caller, runs this code. Each answers 0 on success and -1 on failure, as _chdrive, _chdir,
// _mkdir, _rmdir and remove do.
#pragma once

int ChangeDrive(int drive);                  // _chdrive: 1 is A:
int ChangeDirectory(const char* path);       // _chdir
int MakeDirectory(const char* path);         // _mkdir
int RemoveEmptyDirectory(const char* path);  // _rmdir
int RemoveFile(const char* path);            // remove
