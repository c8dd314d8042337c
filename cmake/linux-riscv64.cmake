# 64-bit RISC-V Linux, its programs run here under qemu-user, which finds their dynamic linker and
# libraries in the cross compiler's own tree.
include(${CMAKE_CURRENT_LIST_DIR}/riscv64-linux-gnu.cmake)

# ctest, and every test script that starts the program, put this in front of it: there is no
# binfmt_misc here to do it.
find_program(QEMU_RISCV64 qemu-riscv64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_RISCV64} -L /usr/riscv64-linux-gnu)
