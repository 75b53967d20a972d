# The files the unit writes, the same bytes on both platforms (included by
# cmake/fmu.cmake when tests are built).  file_writer writes into a folder
# every kind of file that Linux's tests read back with SciPy (matrix files,
# trajectories row by row, the model's matrix-file functions, the unit's
# result file):
#   FileBytes.WriterRuns     file_writer of this build writes its files
# and in the Windows build, where SciPy cannot read them back (Wine has no
# Linux Python):
#   FileBytes.SameAsLinux    the Windows writer's files (under Wine) are the
#                            Linux build's writer's files, byte for byte (the
#                            Linux build UNIT_LINUX_BUILD_DIR, default build/)
set(filebytes_dir ${PROJECT_SOURCE_DIR}/tests/filebytes)
set(filebytes_sources ${filebytes_dir}/file_writer.cpp)
if(WIN32)
  list(APPEND filebytes_sources ${PROJECT_SOURCE_DIR}/tests/support/win32_test_program.cpp)
endif()
add_executable(file_writer ${filebytes_sources})
target_include_directories(file_writer PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(file_writer PRIVATE unit::fmi unit::matfile_model unit::test_support)
set_target_properties(file_writer PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/filebytes)
if(WIN32)
  target_link_options(file_writer PRIVATE -s)
endif()

add_test(NAME FileBytes.WriterRuns
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -DWRITER=$<TARGET_FILE:file_writer>
          -DFOLDER=${PROJECT_BINARY_DIR}/tests/filebytes/files
          -P ${filebytes_dir}/compare.cmake)

if(WIN32)
  set(UNIT_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH
    "The Linux build whose library and transcript host the DLL's transcript is compared with")
  add_test(NAME FileBytes.SameAsLinux
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DWRITER=$<TARGET_FILE:file_writer>
            -DFOLDER=${PROJECT_BINARY_DIR}/tests/filebytes/win32
            -DLINUX_WRITER=${UNIT_LINUX_BUILD_DIR}/tests/filebytes/file_writer
            -DLINUX_FOLDER=${PROJECT_BINARY_DIR}/tests/filebytes/linux64
            -P ${filebytes_dir}/compare.cmake)
endif()
