# Cross toolchain: 32-bit Windows (i686) with Debian's mingw-w64.
# The win32 thread model throughout: the posix one links winpthreads, whose imports (Vista and
# XP functions) would keep the program from loading on older Windows. GoogleTest is built for it
# too (tests/CMakeLists.txt), so one compiler serves product and tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TOOLCHAIN_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${TOOLCHAIN_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The programs run on the processors of the oldest Windows they accept: nothing beyond the 486's
# instruction set (the compiler's default is the Pentium Pro's, with CMOV). The compiler's own
# runtime is rebuilt the same way (runtime/).
set(CMAKE_C_FLAGS_INIT "-march=i486")
set(CMAKE_CXX_FLAGS_INIT "-march=i486")

# Everything is linked statically: the executables need no DLL beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs are Windows programs; CTest runs them under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
