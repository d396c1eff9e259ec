/* No target macros beyond those the compiler predefines with -fbuilding-libgcc. */
