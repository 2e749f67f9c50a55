# Cross-builds native 64-bit Windows console programs with the mingw-w64
# compilers of Debian (the posix thread model, so that std::thread works),
# linked statically: the .exe files need no DLL beside them.
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MSGLINKS_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MSGLINKS_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MSGLINKS_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MSGLINKS_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MSGLINKS_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
