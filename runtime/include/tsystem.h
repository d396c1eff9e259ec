/* The C library the unwinder uses, and its assertions: a broken unwind table ends the process. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <limits.h>
#define gcc_assert(EXPR) ((void) (!(EXPR) ? abort (), 0 : 0))
#define gcc_unreachable() (abort ())
