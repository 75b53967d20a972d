# The unit driven as a host drives it, on both platforms (included by
# cmake/fmu.cmake when tests are built):
#   Transcript.HostRunsTheUnit  transcript_host over the unit built here (the
#                               shared library, or the DLL under Wine); the
#                               transcript goes to transcript-<system>.txt
# and in the Windows build:
#   Transcript.SameBytesAsLinux the DLL's transcript is the Linux library's,
#                               byte for byte (the Linux build's host and
#                               library, UNIT_LINUX_BUILD_DIR, default build/)
#   Dll.ImportsAndExports       only Windows system DLLs imported; the .def's
#                               names exported, the Linux library's too
#   Dll.LoadUnloadCycles        10,000 load/run/unload cycles: memory, TLS
#                               indexes and handles stay (leak_host)
#   Dll.StepsMakeNoRelayedCalls twice the steps make no more calls into
#                               Windows under Wine's relay trace (relay_host)
set(transcript_dir ${PROJECT_SOURCE_DIR}/tests/transcript)
add_executable(transcript_host ${transcript_dir}/transcript_host.cpp)
target_link_libraries(transcript_host PRIVATE unit::test_support)
set_target_properties(transcript_host PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/transcript)
add_dependencies(transcript_host vornwin3264)

if(WIN32)
  set(transcript_system win32)
else()
  set(transcript_system linux${CMAKE_SIZEOF_VOID_P}0)
  string(REPLACE "linux80" "linux64" transcript_system ${transcript_system})
endif()
set(transcript_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
add_test(NAME Transcript.HostRunsTheUnit
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${transcript_emulator}"
          -DHOST=$<TARGET_FILE:transcript_host> -DLIBRARY=$<TARGET_FILE:vornwin3264>
          -DOUTPUT=${PROJECT_BINARY_DIR}/tests/transcript/transcript-${transcript_system}.txt
          -P ${transcript_dir}/run_host.cmake)

if(WIN32)
  set(UNIT_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH
    "The Linux build whose library and transcript host the DLL's transcript is compared with")
  add_test(NAME Transcript.SameBytesAsLinux
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${transcript_emulator}"
            -DWIN32_HOST=$<TARGET_FILE:transcript_host> -DWIN32_LIBRARY=$<TARGET_FILE:vornwin3264>
            -DLINUX_HOST=${UNIT_LINUX_BUILD_DIR}/tests/transcript/transcript_host
            -DLINUX_LIBRARY=${UNIT_LINUX_BUILD_DIR}/fmi/vornwin3264.so
            -DOUTPUT_DIR=${PROJECT_BINARY_DIR}/tests/transcript
            -P ${transcript_dir}/compare.cmake)

  find_program(UNIT_MINGW_OBJDUMP NAMES i686-w64-mingw32-objdump REQUIRED)
  add_test(NAME Dll.ImportsAndExports
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${UNIT_MINGW_OBJDUMP} -DDLL=$<TARGET_FILE:vornwin3264>
            -DDEF=${PROJECT_SOURCE_DIR}/fmi/vornwin3264.def
            -DLINUX_LIBRARY=${UNIT_LINUX_BUILD_DIR}/fmi/vornwin3264.so
            -P ${transcript_dir}/dll_imports.cmake)

  add_executable(leak_host ${transcript_dir}/leak_host.cpp)
  target_link_libraries(leak_host PRIVATE unit::test_support)
  set_target_properties(leak_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY
    ${PROJECT_BINARY_DIR}/tests/transcript)
  add_dependencies(leak_host vornwin3264)
  add_test(NAME Dll.LoadUnloadCycles COMMAND leak_host $<TARGET_FILE:vornwin3264> 10000)
  set_tests_properties(Dll.LoadUnloadCycles PROPERTIES TIMEOUT 1200)

  add_executable(relay_host ${transcript_dir}/relay_host.cpp)
  target_link_libraries(relay_host PRIVATE unit::test_support)
  set_target_properties(relay_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY
    ${PROJECT_BINARY_DIR}/tests/transcript)
  add_dependencies(relay_host vornwin3264)
  add_test(NAME Dll.StepsMakeNoRelayedCalls
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${transcript_emulator}" -DHOST=$<TARGET_FILE:relay_host>
            -DDLL=$<TARGET_FILE:vornwin3264> -DSTEPS=200
            -DOUTPUT_DIR=${PROJECT_BINARY_DIR}/tests/transcript
            -P ${transcript_dir}/relay.cmake)
endif()
