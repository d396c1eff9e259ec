// The few C library functions the product and the statically linked C++ runtime call. Linked
// into the product only (see startup.cpp). The string and memory functions are plain loops:
// KERNEL32's lstr* and Rtl*Memory are not documented for every system the program loads on.
// This file is compiled without loop-to-library-call rewriting, which would make memset call
// itself.
#include <windows.h>

#include <cstddef>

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

void* memmove(void* to, const void* from, size_t n)
{
    unsigned char* d = static_cast<unsigned char*>(to);
    const unsigned char* f = static_cast<const unsigned char*>(from);
    if (d < f) {
        for (size_t i = 0; i < n; ++i)
            d[i] = f[i];
    } else {
        while (n--)
            d[n] = f[n];
    }
    return to;
}

void* memcpy(void* to, const void* from, size_t n)
{
    return memmove(to, from, n);
}

void* memset(void* to, int value, size_t n)
{
    unsigned char* d = static_cast<unsigned char*>(to);
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<unsigned char>(value);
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
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

char* strcpy(char* to, const char* from)
{
    memmove(to, from, strlen(from) + 1);
    return to;
}

char* strcat(char* to, const char* from)
{
    strcpy(to + strlen(to), from);
    return to;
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
