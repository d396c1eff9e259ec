// The few C library functions the product and the statically linked C++ runtime call, over
// KERNEL32 where it has them. Linked into the product only (see startup.cpp).
#include <windows.h>

#include <cstddef>

// The headers turn these into the C library's memmove and memset; the product wants KERNEL32's.
#undef RtlMoveMemory
#undef RtlFillMemory
extern "C" __declspec(dllimport) void WINAPI RtlMoveMemory(void* to, const void* from, SIZE_T n);
extern "C" __declspec(dllimport) void WINAPI RtlFillMemory(void* to, SIZE_T n, BYTE value);

extern "C" {

// --- heap: the process heap -------------------------------------------------------------------

void* malloc(size_t bytes)
{
    return HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1);
}

void free(void* block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

void* calloc(size_t count, size_t size)
{
    if (size && count > static_cast<size_t>(-1) / size)
        return nullptr;
    size_t bytes = count * size;
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes ? bytes : 1);
}

void* realloc(void* block, size_t bytes)
{
    if (!block)
        return malloc(bytes);
    return HeapReAlloc(GetProcessHeap(), 0, block, bytes ? bytes : 1);
}

// --- memory and strings -----------------------------------------------------------------------

void* memcpy(void* to, const void* from, size_t n)
{
    RtlMoveMemory(to, from, n);
    return to;
}

void* memmove(void* to, const void* from, size_t n)
{
    RtlMoveMemory(to, from, n);
    return to;
}

void* memset(void* to, int value, size_t n)
{
    RtlFillMemory(to, n, static_cast<BYTE>(value));
    return to;
}

int memcmp(const void* a, const void* b, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (; n; --n, ++p, ++q)
        if (*p != *q)
            return *p < *q ? -1 : 1;
    return 0;
}

void* memchr(const void* s, int c, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(s);
    for (; n; --n, ++p)
        if (*p == static_cast<unsigned char>(c))
            return const_cast<unsigned char*>(p);
    return nullptr;
}

size_t strlen(const char* s)
{
    return static_cast<size_t>(lstrlenA(s));
}

char* strcpy(char* to, const char* from)
{
    return lstrcpyA(to, from);
}

char* strcat(char* to, const char* from)
{
    return lstrcatA(to, from);
}

int strcmp(const char* a, const char* b)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    while (*p && *p == *q)
        ++p, ++q;
    return *p < *q ? -1 : *p > *q ? 1 : 0;
}

int strncmp(const char* a, const char* b, size_t n)
{
    for (; n; --n, ++a, ++b)
        if (*a != *b || !*a)
            return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
    return 0;
}

} // extern "C"
