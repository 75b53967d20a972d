# What only Windows has, run under Wine through CTest's emulator (the
# Windows build only; included by cmake/fmu.cmake).
add_executable(platform_win32_tests ${PROJECT_SOURCE_DIR}/tests/win32/platform_win32_test.cpp)
target_include_directories(platform_win32_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_win32_tests PRIVATE unit::fmi GTest::gtest_main)
set_target_properties(platform_win32_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY
  ${PROJECT_BINARY_DIR}/tests/win32)
gtest_discover_tests(platform_win32_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)

# The unit's own code on what only Windows has (resource locations, drives
# and backslashes, the bytes of its files, a dump onto a mapped file, the
# records of threads that ended), its libraries linked in.
unit_test(unit_win32_tests
  SOURCES ${PROJECT_SOURCE_DIR}/tests/win32/unit_win32_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/modelica/support.cpp
          ${PROJECT_SOURCE_DIR}/tests/runtime/support.cpp
  LIBS unit::fmi unit::modelica unit::matfile)
set_target_properties(unit_win32_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY
  ${PROJECT_BINARY_DIR}/tests/win32)

# The DLL loaded as a host loads it: freed with instances alive, and threads
# that call it and end.
unit_test(dll_win32_tests SOURCES ${PROJECT_SOURCE_DIR}/tests/win32/dll_win32_test.cpp)
target_compile_definitions(dll_win32_tests PRIVATE UNIT_DLL_PATH="$<TARGET_FILE:vornwin3264>")
add_dependencies(dll_win32_tests vornwin3264)
set_target_properties(dll_win32_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY
  ${PROJECT_BINARY_DIR}/tests/win32)
