# nlohmann-json, which writes the run's report: Debian's nlohmann-json3-dev.
# Either way the target nlohmann_json::nlohmann_json.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3 REQUIRED)
  return()
endif()
# Built for another system, it is the same header-only library, but the
# system's include folder must not join the search path: its C headers
# would stand in for the target system's.  The library alone is linked
# into a folder of the build's own.
find_path(SIEVEDISC_JSON_HEADER nlohmann/json.hpp PATHS /usr/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT SIEVEDISC_JSON_HEADER)
  message(FATAL_ERROR "Could NOT find nlohmann/json.hpp "
                      "(Debian: nlohmann-json3-dev)")
endif()
set(json_include ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${json_include})
if(NOT EXISTS ${json_include}/nlohmann)
  file(CREATE_LINK ${SIEVEDISC_JSON_HEADER}/nlohmann ${json_include}/nlohmann
       SYMBOLIC)
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${json_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
