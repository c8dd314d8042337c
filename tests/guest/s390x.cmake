# Big-endian 64-bit IBM Z Linux, for a build whose tests run on a real s390x kernel (tests/guest/run.sh): no
# emulator is put in front of its programs, so no qemu-user skip is built in.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/s390x-linux-gnu.cmake)
