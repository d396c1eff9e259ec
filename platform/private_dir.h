// A directory that only the user running this program, SYSTEM and the Administrators can use:
// the real work behind Os::MakePrivateDirectory.
#pragma once

#include <windows.h>

// Finds one of ADVAPI32's access-control functions by name; null where this system lacks it.
typedef FARPROC (*SecurityCallFinder)(LPCSTR name);

// ADVAPI32's own export of that name. The DLL is not imported (Windows 95 would load it for
// nothing, and the program imports from KERNEL32 and USER32 only): it is found at the first call.
FARPROC FindSecurityCall(LPCSTR name);

// The access list a private directory is made with, and the descriptor that holds it: the user
// the program runs as (its token's user), SYSTEM and the Administrators, in that order, each with
// full control inherited by files and folders made inside; protected from the parent's entries
// where the system has that (Windows 2000 and later). Room for any SID, DWORD-aligned.
struct PrivateDescriptor {
    DWORD tokenUser[128];
    DWORD acl[256];
    SECURITY_DESCRIPTOR descriptor;
};

// Builds it in place; FALSE with the error where a call fails, or with ERROR_PROC_NOT_FOUND
// where find lacks a call it needs.
BOOL BuildPrivateDescriptor(PrivateDescriptor& built, SecurityCallFinder find);

// Makes the directory path with a protected access list that gives full control to the user the
// program runs as (its token's user), to SYSTEM and to the Administrators, and nothing to anyone
// else; what is made inside inherits those entries. Fails if the name exists
// (ERROR_ALREADY_EXISTS), and with ERROR_PROC_NOT_FOUND, making nothing, where find lacks a call
// it needs. For Windows NT: Windows 95/98/Me keep no access lists.
BOOL MakePrivateDirectory(LPCSTR path, SecurityCallFinder find);
