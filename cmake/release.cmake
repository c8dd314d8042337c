# What a release ships, where `cmake --install` puts it, and how CPack packs it.
include(GNUInstallDirs)

# Every module that a release ships, with the description that Windows shows for it. The hook
# DLL is built on Windows only.
set(ShippedModules protection_test verdict_reader box_hook)
set(protection_test_Description "Checks the memory protection at the edge of a committed span")
set(verdict_reader_Description "Runs protection_test and reads its verdicts")
set(box_hook_Description "Labels the boxes of protection_test for verdict_reader")
set(Shipped "")
foreach(Module IN LISTS ShippedModules)
  if(TARGET ${Module})
    list(APPEND Shipped ${Module})
  endif()
endforeach()

if(NOT WIN32)
  # Debian's name for the target's architecture; a cross build is packed for its target.
  set(DebianArchitectures x86_64=amd64 AMD64=amd64 i386=i386 i686=i386 aarch64=arm64 arm64=arm64 ppc64le=ppc64el)
  set(DebianArchitecture "")
  foreach(Pair IN LISTS DebianArchitectures)
    string(REPLACE "=" ";" Pair ${Pair})
    list(GET Pair 0 Processor)
    if(Processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
      list(GET Pair 1 DebianArchitecture)
    endif()
  endforeach()
  # The Wine command goes where Debian has a Wine and the project a Windows build for it to run:
  # the Windows builds come in protection-test-windows, which depends on this package.
  set(WineArchitectures amd64 i386 arm64)
  if(TARGET protection-test-wine AND DebianArchitecture IN_LIST WineArchitectures)
    list(APPEND Shipped protection-test-wine)
  endif()
endif()

# A release must show real boxes on a display, so it may not quietly lose them for want of Xlib.
if(PROTECTION_TEST_REQUIRE_X11 AND NOT WIN32 AND NOT X11_FOUND)
  message(FATAL_ERROR "A release needs libX11's headers (libx11-dev)")
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_resources.cmake)
  foreach(Module IN LISTS Shipped)
    add_windows_resources(${Module} "${${Module}_Description}")
  endforeach()
endif()

# Notepad and Explorer expect a text file to end in .txt and its lines in CR LF.
function(write_windows_text Source Destination)
  file(READ ${Source} Text)
  string(REPLACE "\n" "\r\n" Text "${Text}")
  file(WRITE ${Destination} "${Text}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${Source})
endfunction()

set(PackageName protection-test)  # Debian's package names take no underscore.
set(Staged ${PROJECT_BINARY_DIR}/release)

if(WIN32)
  # One folder, as a zip is unpacked and used on Windows: no bin/ or share/.
  install(TARGETS ${Shipped} RUNTIME DESTINATION . LIBRARY DESTINATION .)
  # The packages' README, not the source tree's README.md, which links to pages that are not shipped.
  write_windows_text(${PROJECT_SOURCE_DIR}/packaging/README ${Staged}/README.txt)
  write_windows_text(${PROJECT_SOURCE_DIR}/LICENSE ${Staged}/LICENSE.txt)
  install(FILES ${Staged}/README.txt ${Staged}/LICENSE.txt DESTINATION .)
else()
  set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PackageName})
  install(TARGETS ${Shipped} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

  # The licence goes in Debian's machine-readable copyright file, which holds its whole text.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE License)
  string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) [^\n]*\n\n" "" License "${License}")
  string(REGEX REPLACE "\n+$" "" License "${License}")
  string(REPLACE "\n\n" "\n.\n" License "${License}")
  string(REPLACE "\n" "\n " License " ${License}")
  file(WRITE ${Staged}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: ${PROJECT_NAME}\n\n"
       "Files: *\n"
       "Copyright: 2026 The protection_test authors\n"
       "License: Expat\n"
       "${License}\n")

  # The changelog is kept in Debian's format, so its newest entry must be this version.
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog Newest LIMIT_COUNT 1)
  if(NOT Newest MATCHES "^${PackageName} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog: the newest entry is not ${PackageName} (${PROJECT_VERSION})")
  endif()
  # -n: no name and no time in the header, so that the same text always gives the same bytes.
  execute_process(COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog OUTPUT_FILE ${Staged}/changelog.gz
                  COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/changelog)

  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README ${Staged}/copyright ${Staged}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # A manual page for each program.
  foreach(Module IN LISTS Shipped)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${Module}.1.in ${Staged}/${Module}.1 @ONLY)
    execute_process(COMMAND gzip -9 -n -c ${Staged}/${Module}.1 OUTPUT_FILE ${Staged}/${Module}.1.gz
                    COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${Staged}/${Module}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME ${PackageName})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The protection_test authors")
set(CPACK_PACKAGE_CONTACT "The protection_test authors <protection-test@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check of a Win32 platform's memory protection")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The built files, for the Depends that CPack works out when it packs them.
set(CPACK_SHIPPED_FILES ${PROJECT_BINARY_DIR}/shipped_files.txt)
set(ShippedFiles "")
foreach(Module IN LISTS Shipped)
  string(APPEND ShippedFiles "$<TARGET_FILE:${Module}>\n")
endforeach()
file(GENERATE OUTPUT ${CPACK_SHIPPED_FILES} CONTENT "${ShippedFiles}")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PackageName}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sorted_zip.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DebianArchitecture})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # libX11 is opened only when a display is named; without it every box is a line of text.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libx11-6)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "protection_test reserves 0x101000 bytes of address space with no access,
commits the first mebibyte read/write and makes two guarded one-byte stores:
one into the last committed byte, which must complete, and one into the
first byte after it, which must fault. Each verdict is shown in its own
message box, or as a line of text when there is no display.
.
It runs on the project's own Win32-shaped layer over POSIX; the same
sources build for Windows.")
  if(protection-test-wine IN_LIST Shipped)
    string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "
.
protection-test-wine runs the Windows builds of protection-test-windows
under the Wine on PATH, headless, and exits with a status that test
harnesses read. Neither that package nor Wine is needed to install this
one: the command needs them only when it runs.")
    # The Windows builds that the command runs; the Wine package depends on this one, not the
    # other way round, so that a machine without Wine takes the Linux programs alone.
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS protection-test-windows)
  endif()
  # Where the compiler found the C library: the target's, which a cross build's Depends must name.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.so.6 OUTPUT_VARIABLE LibC
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(LibC ${LibC} REALPATH)
  get_filename_component(CPACK_DEBIAN_TARGET_LIBRARIES ${LibC} DIRECTORY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/deb_depends.cmake)
endif()
include(CPack)
