# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler in its POSIX threads flavour,
# which has std::thread. Programs are linked statically, so that they need no DLL beside them,
# and run here under Wine. The song compiler cannot run from such a build: pass a native one as
# -DPLAYER_HOST_SONGC=.../songc.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# The Windows stack is only 16-byte aligned and g++ does not realign it for the 32-byte AVX2
# values it spills in the functions built for AVX2; the assembler's unaligned moves cost nothing
# on aligned data.
set(CMAKE_CXX_FLAGS_INIT -Wa,-muse-unaligned-vector-move)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
