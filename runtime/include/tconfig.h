/* The runtime's build configuration for the host: nothing beyond the compiler's own macros. */
