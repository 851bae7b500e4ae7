# Every compile and link (and archive) runs through scripts/build-tool.sh,
# which names a tool that dies by a signal, so that the scripts' build steps
# can tell a crashed compiler from code that does not compile.
if(CMAKE_HOST_UNIX)
  get_filename_component(forecast_build_tool ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-tool.sh
                         ABSOLUTE)
  set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE "\"${forecast_build_tool}\"")
  set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "\"${forecast_build_tool}\"")
endif()
