# ARM64 Linux, its programs run here under qemu-user, which finds their dynamic linker and
# libraries in the cross compiler's own tree.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)

# ctest, and every test script that starts the program, put this in front of it: there is no
# binfmt_misc here to do it. QEMU_PAGESIZE in the environment gives the program larger pages.
find_program(QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
