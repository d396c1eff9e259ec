// The C runtime's directory and file functions, over KERNEL32 (the product has no C runtime
// DLL): each answers 0 on success and -1 on failure, as _chdrive, _chdir, _mkdir, _rmdir and
// remove do. The real Os forwards its five to these; they call Windows through the Os given.
#pragma once

class Os;

int ChangeDrive(Os& system, int drive);               // _chdrive: 1 is A:
int ChangeDirectory(Os& system, const char* path);    // _chdir
int MakeDirectory(Os& system, const char* path);      // _mkdir
int RemoveEmptyDirectory(Os& system, const char* path);   // _rmdir
int RemoveFile(Os& system, const char* path);         // remove
