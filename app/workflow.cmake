# The update workflow and its commands: plain C++ without Qt, so that its tests run on virtual
# time without a window. Included by app/CMakeLists.txt after it has listed the app's sources.
set(HALV_WORKFLOW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/update_workflow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware_file_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_file_life.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_file_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_fit_text.cpp)
list(REMOVE_ITEM HALV_APP_SOURCES ${HALV_WORKFLOW_SOURCES})
add_library(halv_workflow STATIC ${HALV_WORKFLOW_SOURCES})
target_include_directories(halv_workflow PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(halv_workflow PUBLIC halv_loader halv_instrument halv_comm halv_base
                      halv_build_settings)
