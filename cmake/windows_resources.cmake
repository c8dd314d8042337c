# Gives a Windows module its version resource and, for an executable, the project's manifest.
function(add_windows_resources Target Description)
  get_target_property(Type ${Target} TYPE)
  set(WINDOWS_TARGET ${Target})
  set(WINDOWS_DESCRIPTION "${Description}")
  if(Type STREQUAL "EXECUTABLE")
    set(WINDOWS_FILE_NAME ${Target}.exe)
    set(WINDOWS_FILE_TYPE VFT_APP)
    set(WINDOWS_MANIFEST_RESOURCE
        "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${PROJECT_SOURCE_DIR}/platform/windows/protection_test.manifest\"")
  else()
    # A DLL's manifest would only name its dependencies, and it has none to name.
    set(WINDOWS_FILE_NAME ${Target}.dll)
    set(WINDOWS_FILE_TYPE VFT_DLL)
    set(WINDOWS_MANIFEST_RESOURCE "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/platform/windows/resources.rc.in ${PROJECT_BINARY_DIR}/resources/${Target}.rc
                 @ONLY)
  target_sources(${Target} PRIVATE ${PROJECT_BINARY_DIR}/resources/${Target}.rc)
  # windres reads the manifest, which configure_file cannot see.
  set_property(SOURCE ${PROJECT_BINARY_DIR}/resources/${Target}.rc TARGET_DIRECTORY ${Target} APPEND PROPERTY
               OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/platform/windows/protection_test.manifest)
endfunction()
