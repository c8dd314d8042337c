# Big-endian 64-bit IBM Z Linux, its programs run here under qemu-user, which finds their dynamic
# linker and libraries in the cross compiler's own tree.
include(${CMAKE_CURRENT_LIST_DIR}/s390x-linux-gnu.cmake)

# ctest, and every test script that starts the program, put this in front of it: there is no
# binfmt_misc here to do it.
find_program(QEMU_S390X qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_S390X} -L /usr/s390x-linux-gnu)
