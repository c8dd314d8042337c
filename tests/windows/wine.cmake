# The Windows tests run under Wine, in prefixes of the build's own: one checked base prefix, and a
# copy of it for each graphics driver that a test needs, since the driver is a setting of the
# whole prefix. The null driver shows real boxes with no X server; the X11 driver, with no display,
# lets every MessageBoxA return at once, and on an Xvfb shows the boxes there.
# The prefixes' arch follows the build's: a 32-bit build runs in pure 32-bit prefixes, as with a
# 32-bit-only Wine, and a 64-bit one in 64-bit prefixes, which run 32-bit programs as well.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(WINE_ARCH win64)
else()
  set(WINE_ARCH win32)
endif()
set(WINE_PREFIXES ${CMAKE_BINARY_DIR}/wine)
set(WINE_PREFIX ${WINE_PREFIXES}/null)
set(WINE_X11_PREFIX ${WINE_PREFIXES}/x11)
set(WINE_ENVIRONMENT WINEARCH=${WINE_ARCH} WINEPREFIX=${WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
set(WINE_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_prefix.sh)
# The Wine command, which runs this build's readers as a user runs them, is a program of the Linux
# build's: the test command builds that first. The guests' ARM64 build names an arm64 one.
set(PROTECTION_TEST_WINE ${PROJECT_SOURCE_DIR}/build/linux/protection-test-wine
    CACHE FILEPATH "The Linux build's protection-test-wine, for the tests that run it")

# A script that makes Wine prefixes of its own: they get the build's arch.
function(add_wine_script_test Name)
  add_test(NAME ${Name} COMMAND ${ARGN})
  set_tests_properties(${Name} PROPERTIES ENVIRONMENT WINEARCH=${WINE_ARCH})
endfunction()

# One test makes every prefix, before any test runs in one, so that none is made twice at once.
add_wine_script_test(wine_prefixes ${WINE_SCRIPT} drivers ${WINE_PREFIXES})
set_tests_properties(wine_prefixes PROPERTIES FIXTURES_SETUP wine_prefixes TIMEOUT 600)

# The null driver's prefix has one wineserver for all the tests in it, started with stdio
# detached: a wineserver that Wine starts by itself inherits ctest's output pipe, and ctest then
# waits seconds on every test for the pipe to close. The program's tests and the reader's share it.
add_wine_script_test(wine_prefix_start ${WINE_SCRIPT} start ${WINE_PREFIX})
add_wine_script_test(wine_prefix_stop ${WINE_SCRIPT} stop ${WINE_PREFIX})
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_REQUIRED wine_prefixes FIXTURES_SETUP "wine;wine_null"
                                                  TIMEOUT 300)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP "wine;wine_null")

# The X11 driver's prefix runs one test at a time, each with a wineserver of its own: the desktop
# belongs to the server, and in a server started with no display a program on an Xvfb shows no box.
function(add_wine_x11_test Name)
  add_wine_script_test(${Name} ${ARGN})
  set_tests_properties(${Name} PROPERTIES FIXTURES_REQUIRED wine_prefixes RESOURCE_LOCK wine_x11)
endfunction()

# Each test executable is one ctest test, run through the emulator in the null driver's prefix.
function(add_wine_test Target)
  add_test(NAME ${Target} COMMAND ${Target})
  set_tests_properties(${Target} PROPERTIES ENVIRONMENT "${WINE_ENVIRONMENT}" FIXTURES_REQUIRED wine)
endfunction()
