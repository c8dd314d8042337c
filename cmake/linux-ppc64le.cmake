# Little-endian 64-bit POWER Linux, its programs run here under qemu-user, which finds their
# dynamic linker and libraries in the cross compiler's own tree.
include(${CMAKE_CURRENT_LIST_DIR}/powerpc64le-linux-gnu.cmake)

# ctest, and every test script that starts the program, put this in front of it: there is no
# binfmt_misc here to do it.
find_program(QEMU_PPC64LE qemu-ppc64le REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PPC64LE} -L /usr/powerpc64le-linux-gnu)
