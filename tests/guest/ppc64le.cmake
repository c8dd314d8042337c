# Little-endian 64-bit POWER Linux, for a build whose tests run on a real ppc64le kernel
# (tests/guest/run.sh): no emulator is put in front of its programs, so no qemu-user skip is built in.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/powerpc64le-linux-gnu.cmake)
