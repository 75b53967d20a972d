# Co-Simulation benchmark: drives the built vornwin3264.so through dlopen and,
# for the cost of a step, the baseline euler_unit.so beside it in the same
# process.
#
# The baseline: a minimal unit of the vessel on a fixed-step forward Euler of
# 1 ms, in plain C, a shared library of its own that exports the 44 fmi2
# names and nothing else.
add_library(euler_unit MODULE ${CMAKE_CURRENT_SOURCE_DIR}/euler_unit.c)
set_target_properties(euler_unit PROPERTIES PREFIX "")
target_include_directories(euler_unit PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(euler_unit PRIVATE FMI2_BUILDING_UNIT)
target_link_libraries(euler_unit PRIVATE m)
if(benchmark_FOUND)
  add_executable(cosim_bench ${CMAKE_CURRENT_SOURCE_DIR}/cosim_bench.cpp)
  target_include_directories(cosim_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(cosim_bench PRIVATE benchmark::benchmark ${CMAKE_DL_LIBS})
  target_compile_definitions(cosim_bench PRIVATE UNIT_SO_PATH="$<TARGET_FILE:vornwin3264>"
    EULER_UNIT_SO_PATH="$<TARGET_FILE:euler_unit>")
  add_dependencies(cosim_bench vornwin3264 euler_unit)
endif()
