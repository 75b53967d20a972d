# Host side of the unit: the test-support library that end-to-end tests use to
# drive the shared library through the system's loader, the end-to-end tests
# that the Windows build runs too, and the .fmu archive.
# Included at the end of the top-level CMakeLists.txt, after every target.

# ---- unit_test_support -------------------------------------------------------
# tests/support/: what tests need of the system, the same on every platform
# (temporary folders, programs and pipes, the environment, libraries,
# threads), and fmi_host.*: a unit loaded with dlopen (LoadLibraryA on
# Windows) and its 44 fmi2 functions, a recording logger, a counting
# allocator with failure injection.
if(UNIT_BUILD_TESTS)
  add_library(unit_test_support STATIC
    ${PROJECT_SOURCE_DIR}/tests/support/fmi_host.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/library.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/process.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/temp_folder.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/threads.cpp)
  target_include_directories(unit_test_support PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(unit_test_support PUBLIC unit::platform ${CMAKE_DL_LIBS} Threads::Threads)
  add_library(unit::test_support ALIAS unit_test_support)
  unit_test(support_tests SOURCES ${PROJECT_SOURCE_DIR}/tests/support/helpers_test.cpp)
  include(${PROJECT_SOURCE_DIR}/tests/transcript/tests.cmake)
  include(${PROJECT_SOURCE_DIR}/tests/stateimage/tests.cmake)
  include(${PROJECT_SOURCE_DIR}/tests/filebytes/tests.cmake)
  if(WIN32)
    include(${PROJECT_SOURCE_DIR}/tests/win32/tests.cmake)
  endif()
endif()

# ---- vornwin3264.fmu -----------------------------------------------------------
# The archive a host loads: modelDescription.xml, binaries/linux64/<id>.so,
# with UNIT_FMU_WIN32 binaries/win32/<id>.dll beside it, and an empty
# resources/ folder.  The model description takes the GUID from the FMI
# layer's header, so the two cannot drift apart.  The Windows build makes
# one with its own DLL alone, binaries/win32/<id>.dll, for its tests.
set(UNIT_MODEL_GUID "{5a3e9b7c-2f41-4d8e-9c06-7b1d2e4f8a93}")
set(unit_guid_header ${PROJECT_SOURCE_DIR}/model/model_data.h)
if(EXISTS ${unit_guid_header})
  file(STRINGS ${unit_guid_header} unit_guid_line REGEX "#define[ \t]+FMI_MODEL_GUID")
  if(unit_guid_line MATCHES "\"({[0-9a-f-]+})\"")
    set(UNIT_MODEL_GUID "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "model/model_data.h: no FMI_MODEL_GUID \"{...}\" found")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${unit_guid_header})
endif()

if(WIN32)
  set(unit_fmu_platform win32)
  set(UNIT_FMU_WIN32 OFF)
else()
  set(unit_fmu_platform linux64)
endif()
set(UNIT_FMU_STAGE ${PROJECT_BINARY_DIR}/fmu/vornwin3264)
set(UNIT_FMU ${PROJECT_BINARY_DIR}/vornwin3264.fmu)
set(UNIT_MODEL_DESCRIPTION ${PROJECT_BINARY_DIR}/fmu/modelDescription.xml)
configure_file(${PROJECT_SOURCE_DIR}/fmi/modelDescription.xml.in ${UNIT_MODEL_DESCRIPTION} @ONLY)

# The DLL comes from a build of this source tree for Windows in <build>/win32
# (the toolchain file of cmake/, the libraries scripts/setup.sh builds into
# build-deps/win32/, no tests), made as an external project and rebuilt
# whenever the archive is: a change of the sources reaches both binaries.
# That build makes the Windows host program too (<build>/win32/tools/
# fmuhost.exe, which run.sh --win32 runs).
option(UNIT_FMU_WIN32 "Carry the 32-bit Windows DLL in the archive (built in <build>/win32)" OFF)
set(unit_fmu_win32_commands)
set(unit_fmu_win32_depends)
if(UNIT_FMU_WIN32)
  include(ExternalProject)
  set(unit_win32_dll ${PROJECT_BINARY_DIR}/win32/fmi/vornwin3264.dll)
  # A build folder that a copied or moved checkout brought along holds a
  # Windows build of the original's sources, which CMake refuses to
  # configure here: it is made afresh, with the external project's stamps.
  set(unit_win32_cache ${PROJECT_BINARY_DIR}/win32/CMakeCache.txt)
  if(EXISTS ${unit_win32_cache})
    file(STRINGS ${unit_win32_cache} unit_win32_home REGEX "^CMAKE_HOME_DIRECTORY:INTERNAL=")
    string(REPLACE "CMAKE_HOME_DIRECTORY:INTERNAL=" "" unit_win32_home "${unit_win32_home}")
    if(NOT unit_win32_home STREQUAL PROJECT_SOURCE_DIR)
      message(STATUS "The Windows build in ${PROJECT_BINARY_DIR}/win32 is of ${unit_win32_home}: made afresh")
      file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/win32 ${PROJECT_BINARY_DIR}/vornwin3264_win32-prefix)
    endif()
  endif()
  ExternalProject_Add(vornwin3264_win32
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/win32
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-i686-w64-mingw32.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DUNIT_BUILD_TESTS=OFF -DUNIT_BUILD_BENCH=OFF
      -DUNIT_WERROR=${UNIT_WERROR}
    BUILD_BYPRODUCTS ${unit_win32_dll}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  set(unit_fmu_win32_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UNIT_FMU_STAGE}/binaries/win32
    COMMAND ${CMAKE_COMMAND} -E copy ${unit_win32_dll} ${UNIT_FMU_STAGE}/binaries/win32/vornwin3264.dll)
  set(unit_fmu_win32_depends vornwin3264_win32 ${unit_win32_dll})
endif()

add_custom_command(
  OUTPUT ${UNIT_FMU}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${UNIT_FMU_STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${UNIT_FMU_STAGE}/binaries/${unit_fmu_platform}
          ${UNIT_FMU_STAGE}/resources
  COMMAND ${CMAKE_COMMAND} -E copy ${UNIT_MODEL_DESCRIPTION} ${UNIT_FMU_STAGE}/modelDescription.xml
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vornwin3264>
          ${UNIT_FMU_STAGE}/binaries/${unit_fmu_platform}/$<TARGET_FILE_NAME:vornwin3264>
  ${unit_fmu_win32_commands}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${UNIT_FMU}
  COMMAND ${CMAKE_COMMAND} -E chdir ${UNIT_FMU_STAGE}
          ${CMAKE_COMMAND} -E tar cf ${UNIT_FMU} --format=zip
          modelDescription.xml binaries resources
  DEPENDS vornwin3264 ${UNIT_MODEL_DESCRIPTION} ${unit_fmu_win32_depends}
  COMMENT "Packing vornwin3264.fmu"
  VERBATIM)
add_custom_target(vornwin3264_fmu ALL DEPENDS ${UNIT_FMU})
