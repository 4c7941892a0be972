# The update workflow: plain C++ (no Qt), so that its tests run without a window.
add_library(halv_workflow STATIC
  ${CMAKE_CURRENT_LIST_DIR}/update_workflow.cpp)
target_include_directories(halv_workflow PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(halv_workflow PUBLIC halv_instrument halv_comm halv_base halv_build_settings)
