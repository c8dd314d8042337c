# ARM64 Linux, for a build whose tests run on a real arm64 kernel (tests/guest/run.sh): no
# emulator is put in front of its programs, so no qemu-user skip is built in.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/aarch64-linux-gnu.cmake)
