# The Windows tests run under Wine, in a prefix of the build's own. One fixture makes the prefix and
# starts its wineserver with stdio detached: a wineserver that Wine starts by itself inherits
# ctest's output pipe, and ctest then waits seconds on every test for the pipe to close.
# The prefix's arch follows the build's: a 32-bit build runs in a pure 32-bit prefix, as with a
# 32-bit-only Wine, and a 64-bit one in a 64-bit prefix, which runs 32-bit programs as well.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(WINE_ARCH win64)
else()
  set(WINE_ARCH win32)
endif()
set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wine/tests)
set(WINE_ENVIRONMENT WINEARCH=${WINE_ARCH} WINEPREFIX=${WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
set(WINE_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_prefix.sh)

# A script that makes Wine prefixes of its own: they get the build's arch.
function(add_wine_script_test Name)
  add_test(NAME ${Name} COMMAND ${ARGN})
  set_tests_properties(${Name} PROPERTIES ENVIRONMENT WINEARCH=${WINE_ARCH})
endfunction()

add_wine_script_test(wine_prefix_start ${WINE_SCRIPT} start ${WINE_PREFIX})
add_wine_script_test(wine_prefix_stop ${WINE_SCRIPT} stop ${WINE_PREFIX})
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)

# Each test executable is one ctest test, run through the emulator in that prefix.
function(add_wine_test Target)
  add_test(NAME ${Target} COMMAND ${Target})
  set_tests_properties(${Target} PROPERTIES ENVIRONMENT "${WINE_ENVIRONMENT}" FIXTURES_REQUIRED wine)
endfunction()
