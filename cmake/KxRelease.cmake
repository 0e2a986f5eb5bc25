# What leaves the build for the whole system: `cmake --install <build>` (prefix /usr/local by
# default). The portable release is tools/release's.
include(GNUInstallDirs)

# The programs side by side, so the front ends find the helper in their own folder, with the
# package marker beside them: a run from here checks for no update and leaves the desktop's
# associations to the system (registry/registry.cpp, packaged_at).
install(TARGETS kestrix kestrix-foreign kestrix-app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(kx_package_marker ${PROJECT_BINARY_DIR}/install/kestrix.packaged)
file(WRITE ${kx_package_marker}.new
     "Installed for the whole system: updates come with the system's packages or a new install.\n")
configure_file(${kx_package_marker}.new ${kx_package_marker} COPYONLY)
install(FILES ${kx_package_marker} DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry, the own archive type and their icons (the brand mark in the theme's
# colours), written by the integration's code for the installed kestrix-app at install time (the
# prefix is known only then), then installed from that folder so that install_manifest.txt
# lists them.
add_executable(kx-desktop-files ${PROJECT_SOURCE_DIR}/app/integration/files/main.cpp)
target_link_libraries(kx-desktop-files PRIVATE app-integration)
set(kx_share_stage ${PROJECT_BINARY_DIR}/install/share)
install(CODE "
  file(REMOVE_RECURSE \"${kx_share_stage}\")
  set(kx_app \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestrix-app\")
  cmake_path(ABSOLUTE_PATH kx_app NORMALIZE)
  execute_process(COMMAND \"$<TARGET_FILE:kx-desktop-files>\" \"${kx_share_stage}\" \"\${kx_app}\"
                  RESULT_VARIABLE kx_written)
  if(NOT kx_written EQUAL 0)
    message(FATAL_ERROR \"kx-desktop-files could not write the desktop entry and the archive type\")
  endif()")
install(DIRECTORY ${kx_share_stage}/ DESTINATION ${CMAKE_INSTALL_DATADIR})

# The release-signing tool on stand-in programs (no build of its own), and this build installed
# into a scratch prefix.
if(KX_TESTS AND NOT KX_COMPILE_CHECK)
  if(EXISTS /usr/bin/python3)
    add_test(NAME ReleaseTool.Signing COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/release_test.py)
    add_test(NAME SystemInstall.Layout
             COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/install_test.py ${PROJECT_BINARY_DIR})
  else()
    add_test(NAME ReleaseTool.Signing COMMAND sh -c "echo 'skipped: /usr/bin/python3 not found'; exit 77")
    add_test(NAME SystemInstall.Layout COMMAND sh -c "echo 'skipped: /usr/bin/python3 not found'; exit 77")
  endif()
  set_tests_properties(ReleaseTool.Signing SystemInstall.Layout PROPERTIES SKIP_RETURN_CODE 77)
endif()
