# Cross build for 32-bit Windows with Debian's mingw-w64 (posix threads flavour).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Double arithmetic in SSE2 registers, not the x87's 80-bit ones: the layout's "h × 0.06, truncated" must give
# the same pixels in the .exe as IEEE double gives in the native tests (x87 keeps 25 × 8.52 as 212.99..., not
# 213). Every processor that runs the supported Windows versions has SSE2. Applies to everything this
# toolchain builds: the program, its tests, GoogleTest and the Wine test helpers. mingw's GCC realigns the
# stack where SSE needs it, since Windows guarantees callbacks only 4 bytes.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
