/* The win32 thread model, like the cross compiler the program is built with. */
#include "config/i386/gthr-win32.h"
