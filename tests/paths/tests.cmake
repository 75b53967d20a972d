# Module path, resources folder and library loader.  Small modules are built
# for the tests, which copy them into an FMU tree <tmp>/unit/binaries/<platform>/:
# probes that carry the module-path code (and the runtime) as the unit's
# library would, and external function libraries.  On Windows a probe is a
# DLL with the unit's entry (DllMain), and the external C library imports the
# utility functions from the probe, which is named vornwin3264.dll for that
# (in a folder of its own), as a model's library imports them from the unit.
if(UNIT_BUILD_TESTS)
  if(WIN32)
    add_library(paths_probe MODULE
      ${PROJECT_SOURCE_DIR}/tests/paths/lib/probe_module.cpp
      ${PROJECT_SOURCE_DIR}/source/dsblock5/modulepath.cpp
      $<TARGET_OBJECTS:unit_platform_entry>)
    target_link_libraries(paths_probe PRIVATE unit::platform)
  else()
    add_library(paths_probe MODULE
      ${PROJECT_SOURCE_DIR}/tests/paths/lib/probe_module.cpp
      ${PROJECT_SOURCE_DIR}/source/dsblock5/modulepath.cpp
      ${PROJECT_SOURCE_DIR}/platform/posix/module.cpp
      ${PROJECT_SOURCE_DIR}/platform/posix/module_scope.cpp
      ${PROJECT_SOURCE_DIR}/platform/posix/path.cpp
      ${PROJECT_SOURCE_DIR}/platform/posix/sys.cpp)
    target_link_libraries(paths_probe PRIVATE ${CMAKE_DL_LIBS})
  endif()
  target_include_directories(paths_probe PRIVATE ${PROJECT_SOURCE_DIR})

  add_library(paths_ext MODULE ${PROJECT_SOURCE_DIR}/tests/paths/lib/ext_library.cpp)

  # The utility functions seen from a model's external C library: a probe
  # that exports them as the unit does (it carries the runtime and the whole
  # external-function library), and a C library that calls them and leaves
  # them undefined.
  if(WIN32)
    add_library(paths_utility_probe SHARED
      ${PROJECT_SOURCE_DIR}/tests/paths/lib/utility_probe.cpp
      $<TARGET_OBJECTS:unit_platform_entry>)
    set_target_properties(paths_utility_probe PROPERTIES PREFIX "" OUTPUT_NAME vornwin3264
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/paths_utility_probe
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/paths_utility_probe)
  else()
    add_library(paths_utility_probe MODULE
      ${PROJECT_SOURCE_DIR}/tests/paths/lib/utility_probe.cpp)
  endif()
  target_include_directories(paths_utility_probe PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(paths_utility_probe PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,unit::modelica>" unit::runtime unit::platform ${CMAKE_DL_LIBS})
  target_link_options(paths_utility_probe PRIVATE -Wl,--no-undefined)
  # The same library linked without symbols (a DLL's section names are then
  # cut to eight characters: ".eh_fram").
  add_library(paths_utility_ext MODULE ${PROJECT_SOURCE_DIR}/tests/paths/lib/utility_ext.c)
  add_library(paths_utility_ext_stripped MODULE ${PROJECT_SOURCE_DIR}/tests/paths/lib/utility_ext.c)
  target_link_options(paths_utility_ext_stripped PRIVATE -s)
  if(WIN32)
    foreach(ext paths_utility_ext paths_utility_ext_stripped)
      target_link_libraries(${ext} PRIVATE paths_utility_probe)
      target_compile_options(${ext} PRIVATE -fexceptions)
    endforeach()
  endif()

  unit_test(paths_tests
    SOURCES ${PROJECT_SOURCE_DIR}/tests/paths/modulepath_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/paths/loader_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/paths/loader_linux_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/paths/utility_names_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/paths/utility_names_linux_test.cpp
    LIBS unit::runtime unit::platform ${CMAKE_DL_LIBS})
  add_dependencies(paths_tests paths_probe paths_ext paths_utility_probe paths_utility_ext
    paths_utility_ext_stripped)
  target_compile_definitions(paths_tests PRIVATE
    PATHS_PROBE_MODULE="$<TARGET_FILE:paths_probe>"
    PATHS_EXT_LIBRARY="$<TARGET_FILE:paths_ext>"
    PATHS_UTILITY_PROBE="$<TARGET_FILE:paths_utility_probe>"
    PATHS_UTILITY_EXT="$<TARGET_FILE:paths_utility_ext>"
    PATHS_UTILITY_EXT_STRIPPED="$<TARGET_FILE:paths_utility_ext_stripped>")
endif()
