# The Windows tests run under Wine, in a prefix of the build's own. One fixture makes the prefix and
# starts its wineserver with stdio detached: a wineserver that Wine starts by itself inherits
# ctest's output pipe, and ctest then waits seconds on every test for the pipe to close.
set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wine/tests)
set(WINE_ENVIRONMENT WINEPREFIX=${WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
set(WINE_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_prefix.sh)

add_test(NAME wine_prefix_start COMMAND ${WINE_SCRIPT} start ${WINE_PREFIX})
add_test(NAME wine_prefix_stop COMMAND ${WINE_SCRIPT} stop ${WINE_PREFIX})
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)

# Each test executable is one ctest test, run through the emulator in that prefix.
function(add_wine_test Target)
  add_test(NAME ${Target} COMMAND ${Target})
  set_tests_properties(${Target} PROPERTIES ENVIRONMENT "${WINE_ENVIRONMENT}" FIXTURES_REQUIRED wine)
endfunction()
