# Read by CPack before it packs a .deb: its Depends, from the libraries its binaries really load.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  message(FATAL_ERROR "No Debian architecture is known for this build's processor")
endif()

# dpkg-shlibdeps wants a source tree's debian/control, though it reads nothing from it here.
set(Work ${CPACK_PACKAGE_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${Work})
file(MAKE_DIRECTORY ${Work}/debian)
file(TOUCH ${Work}/debian/control)
file(STRINGS ${CPACK_SHIPPED_FILES} Files)
# DEB_HOST_ARCH and the folder of the C library that the compiler linked make it read the
# target's libraries, not the machine's.
execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
                        dpkg-shlibdeps -O -l${CPACK_DEBIAN_TARGET_LIBRARIES} ${Files}
                WORKING_DIRECTORY ${Work} RESULT_VARIABLE Status OUTPUT_VARIABLE Substitution ERROR_VARIABLE Errors)
file(REMOVE_RECURSE ${Work})
# It warns that the files are not in a package's tree yet, which is as it should be before packing.
if(NOT Status EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed:\n${Errors}")
endif()
string(REGEX REPLACE "^shlibs:Depends=([^\n]*)\n.*$" "\\1" Depends "${Substitution}")
# A cross toolchain's copies of the target's libraries come in packages such as libc6-arm64-cross,
# or are named with the target's architecture; on the target, they are the plain package.
string(REGEX REPLACE "-[a-z0-9]+-cross" "" Depends "${Depends}")
string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${Depends}")
if(NOT CPACK_DEBIAN_PACKAGE_DEPENDS MATCHES "^libc6 ")
  message(FATAL_ERROR "Unexpected Depends from dpkg-shlibdeps: '${Substitution}'")
endif()
