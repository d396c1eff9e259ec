/* The unwinder's interface, as the compiler's installed unwind.h is generated from it. */
#include "unwind-generic.h"
