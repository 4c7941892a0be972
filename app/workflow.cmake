# The update workflow: plain C++ (no Qt), so that its tests run without a window.
add_library(halv_workflow STATIC
  ${CMAKE_CURRENT_LIST_DIR}/update_workflow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware_file_command.cpp)
target_include_directories(halv_workflow PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(halv_workflow PUBLIC halv_loader halv_instrument halv_comm halv_base
                      halv_build_settings)

# The enabled state of the window's controls during a run, and the close guard.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(halv_run_controls STATIC ${CMAKE_CURRENT_LIST_DIR}/run_controls.cpp)
target_include_directories(halv_run_controls PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(halv_run_controls PUBLIC Qt6::Widgets halv_instrument)
