# 64-bit RISC-V Linux, for a build whose tests run on a real riscv64 kernel (tests/guest/run.sh): no
# emulator is put in front of its programs, so no qemu-user skip is built in.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/riscv64-linux-gnu.cmake)
