# The web site the update check asks and the key releases are signed with. A maintainer who
# publishes their own builds sets both (tools/release signs with the matching secret key):
#   cmake -DKX_HOMEPAGE=https://example.org -DKX_UPDATE_PUBLIC_KEY=<base64 of the raw 32 bytes> ...
# Empty: the product's own, as the defaults table and app/update/site.hpp.in name them.
set(KX_HOMEPAGE "" CACHE STRING "https address of the web site that publishes releases (empty: the product's)")
set(KX_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Ed25519 public key of the release signatures, Base64 of its 32 bytes (empty: the defaults table's)")

if(KX_HOMEPAGE STREQUAL "")
  set(kx_homepage "https://kestrix.org")
else()
  set(kx_homepage "${KX_HOMEPAGE}")
endif()
if(NOT kx_homepage MATCHES "^https://[^/\"\\\\ ]+(/[^\"\\\\ ]*)?$")
  message(FATAL_ERROR "KX_HOMEPAGE must be an https address, without quotes, backslashes or spaces: ${kx_homepage}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/app/update/site.hpp.in ${PROJECT_BINARY_DIR}/generated/release/site.hpp @ONLY)

# The defaults table the programs embed: the source's, or a copy holding the maintainer's key.
set(KX_DEFAULTS_TABLE ${PROJECT_SOURCE_DIR}/registry/tables/defaults.toml)
if(NOT KX_UPDATE_PUBLIC_KEY STREQUAL "")
  string(LENGTH "${KX_UPDATE_PUBLIC_KEY}" kx_key_length)
  if(NOT kx_key_length EQUAL 44 OR NOT KX_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "KX_UPDATE_PUBLIC_KEY must be the Base64 text of 32 bytes (44 characters ending in '=')")
  endif()
  file(READ ${KX_DEFAULTS_TABLE} kx_table)
  string(REGEX REPLACE "\npublic_key = \"[A-Za-z0-9+/=]*\"" "\npublic_key = \"${KX_UPDATE_PUBLIC_KEY}\"" kx_keyed
         "${kx_table}")
  if(kx_keyed STREQUAL kx_table)
    message(FATAL_ERROR "registry/tables/defaults.toml has no [update] public_key line to replace")
  endif()
  set(KX_DEFAULTS_TABLE ${PROJECT_BINARY_DIR}/generated/tables/defaults.toml)
  # Written through a copy that changes the table's time stamp only when its text changes.
  file(WRITE ${PROJECT_BINARY_DIR}/generated/tables/defaults.toml.new "${kx_keyed}")
  configure_file(${PROJECT_BINARY_DIR}/generated/tables/defaults.toml.new ${KX_DEFAULTS_TABLE} COPYONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/registry/tables/defaults.toml)
endif()

# The next version's programs, for the tests of the release path: kx_next_version(<program>),
# called beside the program's own definition, links it once more from the same main and
# libraries with another version text in front of the library's (core-format/CMakeLists.txt),
# into bin/next/ under the same name. A release of them is what the update's end-to-end test
# installs over a release of this build's programs: three links, no second build.
math(EXPR kx_next_patch "${PROJECT_VERSION_PATCH} + 1")
set(KX_NEXT_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${kx_next_patch})
function(kx_next_version program)
  if(NOT KX_TESTS OR KX_COMPILE_CHECK)
    return()
  endif()
  if(NOT TARGET kx-next-version)
    add_library(kx-next-version OBJECT ${PROJECT_SOURCE_DIR}/core-format/program_version.cpp)
    target_compile_definitions(kx-next-version PRIVATE KX_PROGRAM_VERSION="${KX_NEXT_VERSION}")
    target_link_libraries(kx-next-version PRIVATE kx_options)
  endif()
  get_target_property(sources ${program} SOURCES)
  get_target_property(libraries ${program} LINK_LIBRARIES)
  add_executable(${program}-next ${sources} $<TARGET_OBJECTS:kx-next-version>)
  target_link_libraries(${program}-next PRIVATE ${libraries})
  foreach(property IN ITEMS LINK_OPTIONS COMPILE_DEFINITIONS)
    get_target_property(value ${program} ${property})
    if(value)
      set_property(TARGET ${program}-next PROPERTY ${property} ${value})
    endif()
  endforeach()
  set_target_properties(${program}-next PROPERTIES OUTPUT_NAME ${program}
                        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin/next)
endfunction()
