# Dependencies of the Windows cross build. Debian ships no MinGW builds of GoogleTest or
# nlohmann-json, so GoogleTest is built from its sources and the JSON header is used in place.
set(KIV_WINDOWS ON)

# nlohmann-json is header-only; expose only its own folder, never the host's /usr/include.
set(kiv_json_include "${CMAKE_BINARY_DIR}/json-include")
file(MAKE_DIRECTORY "${kiv_json_include}")
file(CREATE_LINK /usr/include/nlohmann "${kiv_json_include}/nlohmann" SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE "${kiv_json_include}")
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

set(KIV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${KIV_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
# GoogleTest's own build defines the GTest:: names the tests link.

# Unicode (wide) Windows API throughout; Windows 10 is the oldest system the program supports.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 _USE_MATH_DEFINES)
