# fmi_tests: end-to-end tests that load the built vornwin3264.so with dlopen
# and drive it as a host does (every .cpp here except unit_*.cpp and cs_unit_*.cpp).
# fmi_unit_tests: the layer's internals that no fmi2 call shows (unit_*.cpp, cs_unit_*.cpp),
# linked with the layer itself.
file(GLOB fmi_all_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fmi/*.cpp)
set(fmi_e2e_srcs)

# vornwin3264_injected: a test build of the unit, linked as the unit is, with
# the vessel's equations behind one piece of injected model code
# (tests/fmi/injected/), which a test selects with injectModelCode.  The
# objects given here define every name of the model's equations, so no member
# of the model library is linked in.
set(injected_srcs ${PROJECT_SOURCE_DIR}/tests/fmi/injected/injected_model.cpp
  ${PROJECT_SOURCE_DIR}/tests/fmi/injected/vessel_equations.cpp)
if(WIN32)
  # As vornwin3264.dll (fmi/CMakeLists.txt): unit.cpp, the loader's entry,
  # the libraries carried whole, linked statically; its exports are the
  # unit's (vornwin3264.def) and injectModelCode.
  file(READ ${PROJECT_SOURCE_DIR}/fmi/vornwin3264.def unit_def)
  string(REPLACE "LIBRARY vornwin3264.dll" "LIBRARY vornwin3264_injected.dll" injected_def
    "${unit_def}")
  set(injected_def_file ${CMAKE_CURRENT_BINARY_DIR}/vornwin3264_injected.def)
  file(CONFIGURE OUTPUT ${injected_def_file} CONTENT "${injected_def}  injectModelCode\n"
    @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/fmi/vornwin3264.def)
  add_library(vornwin3264_injected SHARED ${PROJECT_SOURCE_DIR}/fmi/unit.cpp
    $<TARGET_OBJECTS:unit_platform_entry> ${injected_srcs} ${injected_def_file})
  set_target_properties(vornwin3264_injected PROPERTIES PREFIX "")
  target_include_directories(vornwin3264_injected PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vornwin3264_injected PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,unit::fmi>"
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,unit::modelica>"
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,unit::matfile_model>")
  target_link_options(vornwin3264_injected PRIVATE -static -Wl,--no-undefined)
else()
  # The same joined object as the unit.
  add_library(vornwin3264_injected SHARED ${vornwin3264_parts} ${injected_srcs})
  set_target_properties(vornwin3264_injected PROPERTIES PREFIX "" LINKER_LANGUAGE CXX
    CXX_VISIBILITY_PRESET hidden)
  target_include_directories(vornwin3264_injected PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vornwin3264_injected PRIVATE unit::fmi)
  target_link_options(vornwin3264_injected PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/tests/fmi/injected/exports.map
    -Wl,--no-undefined -static-libstdc++ -static-libgcc
    -Wl,--exclude-libs,liblapack_pic.a:libblas.a)
endif()
set(fmi_unit_srcs)
foreach(src ${fmi_all_srcs})
  get_filename_component(src_name ${src} NAME)
  if(src_name MATCHES "^unit_" OR src_name MATCHES "^cs_unit_")
    list(APPEND fmi_unit_srcs ${src})
  else()
    list(APPEND fmi_e2e_srcs ${src})
  endif()
endforeach()
if(fmi_e2e_srcs)
  unit_test(fmi_tests SOURCES ${fmi_e2e_srcs} LIBS unit_test_support ${CMAKE_DL_LIBS})
  target_compile_definitions(fmi_tests PRIVATE UNIT_SO_PATH="$<TARGET_FILE:vornwin3264>"
    INJECTED_UNIT_SO_PATH="$<TARGET_FILE:vornwin3264_injected>")
  add_dependencies(fmi_tests vornwin3264 vornwin3264_injected)
endif()
if(fmi_unit_srcs)
  unit_test(fmi_unit_tests SOURCES ${fmi_unit_srcs} LIBS unit::fmi unit_test_support)
  target_compile_definitions(fmi_unit_tests PRIVATE MATFILE_PYTHON="${UNIT_SCIPY_PYTHON}"
    MATFILE_SCIPY_SCRIPT="${PROJECT_SOURCE_DIR}/tests/matfile/scipy_check.py")
endif()
