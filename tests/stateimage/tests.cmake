# FMU-state images across the builds (included by cmake/fmu.cmake when tests
# are built, after tests/transcript/tests.cmake):
#   StateImage.ReadBackHere      state_image_host writes an image with the unit
#                                built here and reads it back (the DLL under
#                                Wine in the Windows build)
# and in the Windows build:
#   StateImage.ReadAcrossBuilds  the DLL and the Linux library (of
#                                UNIT_LINUX_BUILD_DIR) each write an image,
#                                each reads both, and every reading steps on
#                                with the bits of the writer's own
#                                continuation and gives back its own build's
#                                image (compare.cmake)
set(state_image_dir ${PROJECT_SOURCE_DIR}/tests/stateimage)
add_executable(state_image_host ${state_image_dir}/state_image_host.cpp)
target_link_libraries(state_image_host PRIVATE unit::test_support)
set_target_properties(state_image_host PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/stateimage)
add_dependencies(state_image_host vornwin3264)

add_test(NAME StateImage.ReadBackHere
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          -DHOST=$<TARGET_FILE:state_image_host> -DLIBRARY=$<TARGET_FILE:vornwin3264>
          -DOUTPUT_DIR=${PROJECT_BINARY_DIR}/tests/stateimage/here
          -P ${state_image_dir}/compare.cmake)

if(WIN32)
  add_test(NAME StateImage.ReadAcrossBuilds
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DHOST=$<TARGET_FILE:state_image_host> -DLIBRARY=$<TARGET_FILE:vornwin3264>
            -DLINUX_HOST=${UNIT_LINUX_BUILD_DIR}/tests/stateimage/state_image_host
            -DLINUX_LIBRARY=${UNIT_LINUX_BUILD_DIR}/fmi/vornwin3264.so
            -DOUTPUT_DIR=${PROJECT_BINARY_DIR}/tests/stateimage/across
            -P ${state_image_dir}/compare.cmake)
endif()
