// What the target that runs the tests cannot do, decided when the build is configured.
#ifndef TESTS_POSIX_TARGET_H
#define TESTS_POSIX_TARGET_H

// Each is the reason that the tests resting on it skip on this target, or null where they apply.
#ifdef PROTECTION_TEST_QEMU_USER
// qemu-user 7.2 fails mincore over a range that holds a PROT_NONE page, and with a page size of
// its own (-p) it would fill the vector at the host's page size instead.
constexpr const char* NoResidency = "qemu-user cannot report residency: its mincore fails over PROT_NONE pages";
// qemu-user accepts these limits and applies none of them, lest its own allocations fail.
constexpr const char* NoMemoryLimits = "qemu-user accepts RLIMIT_AS and RLIMIT_DATA but does not apply them";
#else
constexpr const char* NoResidency = nullptr;
constexpr const char* NoMemoryLimits = nullptr;
#endif

#endif
