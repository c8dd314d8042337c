# ARM64 Windows with Debian 12's clang-14 and lld-14, which know the target aarch64-w64-mingw32;
# Debian has no MinGW-w64 CRT or C++ library for it, so the first configure makes them once, in a
# sysroot under build/ that every build of this target shares (cmake/mingw-aarch64-crt.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MINGW_AARCH64_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/mingw-aarch64)
cmake_path(NORMAL_PATH MINGW_AARCH64_SYSROOT)
if(NOT EXISTS ${MINGW_AARCH64_SYSROOT}/made OR NOT EXISTS ${MINGW_AARCH64_SYSROOT}/bin/aarch64-w64-mingw32-clang++)
  message(STATUS "Making the aarch64-w64-mingw32 CRT and C++ library in ${MINGW_AARCH64_SYSROOT}")
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/mingw-aarch64-crt.sh ${MINGW_AARCH64_SYSROOT}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()

# The sysroot's own drivers: clang-14 with the target, the sysroot, libc++ and lld already told,
# so that no flags of a build's (a release's, say) can lose them.
set(CMAKE_C_COMPILER ${MINGW_AARCH64_SYSROOT}/bin/aarch64-w64-mingw32-clang)
set(CMAKE_CXX_COMPILER ${MINGW_AARCH64_SYSROOT}/bin/aarch64-w64-mingw32-clang++)
# llvm-windres runs clang to preprocess, and LLVM 14's looks for it beside the name that it was
# started by, then for "clang" on PATH: from its own folder it finds clang-14's, where a machine
# with clang-14 alone has no clang on PATH.
set(CMAKE_RC_COMPILER /usr/lib/llvm-14/bin/llvm-windres)
# llvm-windres writes x64 objects unless told the target, which it takes as a triple, and its
# preprocessor knows no sysroot: it is given the headers' folder, which the sysroot's links to,
# by a path that holds no space wherever the tree is (the flags are words of a command line).
set(CMAKE_RC_FLAGS_INIT "--target=aarch64-w64-mingw32 -I /usr/share/mingw-w64/include")
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
set(CMAKE_NM llvm-nm-14)
set(CMAKE_OBJDUMP llvm-objdump-14)
set(CMAKE_FIND_ROOT_PATH ${MINGW_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# ctest runs the Windows test executables under Wine: the arm64 Linux's own, in a guest
# (tests/guest), or on an arm64 host.
find_program(WINE_PROGRAM wine)
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
