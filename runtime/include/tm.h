/* i386 numbers its unwind columns as DWARF numbers its registers. */
#define DWARF_REG_TO_UNWIND_COLUMN(REGNO) (REGNO)
