# Read by CPack after it packs a zip: packs it again with its members in byte order and with
# nothing of the machine that packed it, so that every rebuild gives the same bytes.
foreach(Package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT Package MATCHES "\\.zip$")
    continue()
  endif()
  set(Work ${Package}.members)
  file(REMOVE_RECURSE ${Work})
  file(ARCHIVE_EXTRACT INPUT ${Package} DESTINATION ${Work})
  file(GLOB_RECURSE Members LIST_DIRECTORIES false RELATIVE ${Work} ${Work}/*)
  list(SORT Members)
  # The modes that the unpacking user's umask gave are not kept: programs 755, the rest 644.
  foreach(Member IN LISTS Members)
    if(Member MATCHES "\\.(exe|dll)$")
      file(CHMOD ${Work}/${Member} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                    WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD ${Work}/${Member} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND touch -h -d @$ENV{SOURCE_DATE_EPOCH} ${Members} WORKING_DIRECTORY ${Work}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  list(JOIN Members "\n" MemberList)
  file(WRITE ${Work}.list "${MemberList}\n")
  file(REMOVE ${Package})
  # -X: no owners and no extra time fields; -D: no directory entries. Zip stores local times,
  # which TZ=UTC makes the same everywhere.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -X -D -9 -q ${Package} -@ INPUT_FILE ${Work}.list
                  WORKING_DIRECTORY ${Work} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${Work} ${Work}.list)
endforeach()
