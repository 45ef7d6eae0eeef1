# The Windows test build: the platform layer (every source in src/platform/win32) and the core
# pieces that need no third-party library, with GoogleTest built from Debian's source package, into
# Windows test executables that scripts/check-win32 runs under Wine. Nothing else of the client is
# configured here, so no Windows builds of curl, libarchive, SQLite or Qt are needed.
if(NOT WIN32)
  message(FATAL_ERROR "TAMSEL_WINDOWS_TESTS needs the mingw-w64 toolchain: cmake --preset win32")
endif()

enable_language(RC)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

set(TAMSEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${TAMSEL_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found: install the Debian package googletest (scripts/bootstrap does)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${TAMSEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Core pieces that build for Windows without any library; later Windows code that needs more of
# the core adds its sources here.
add_library(tamsel_common STATIC ${PROJECT_SOURCE_DIR}/src/core/common/error.cpp)
target_include_directories(tamsel_common PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tamsel_common PUBLIC Threads::Threads)
target_compile_definitions(tamsel_common PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

add_subdirectory(src/platform)

# The command line's framing and the client's command server, for the command channel's test. JSON
# and fmt are header-only Debian packages; they are reached through a folder of links so that the
# rest of /usr/include (the build machine's C library) stays out of the cross build.
set(tamsel_header_links ${CMAKE_BINARY_DIR}/header-links)
file(MAKE_DIRECTORY ${tamsel_header_links})
foreach(lib nlohmann fmt)
  if(NOT EXISTS /usr/include/${lib})
    message(FATAL_ERROR "/usr/include/${lib} not found: install nlohmann-json3-dev and libfmt-dev (scripts/bootstrap does)")
  endif()
  file(CREATE_LINK /usr/include/${lib} ${tamsel_header_links}/${lib} SYMBOLIC)
endforeach()
add_library(tamsel_command_win32 STATIC
  ${PROJECT_SOURCE_DIR}/src/core/common/json.cpp
  ${PROJECT_SOURCE_DIR}/src/core/common/text.cpp
  ${PROJECT_SOURCE_DIR}/src/app/command_protocol.cpp
  ${PROJECT_SOURCE_DIR}/src/app/command_server.cpp
  ${PROJECT_SOURCE_DIR}/src/app/event_hub.cpp)
target_include_directories(tamsel_command_win32 SYSTEM PUBLIC ${tamsel_header_links})
target_compile_definitions(tamsel_command_win32 PUBLIC FMT_HEADER_ONLY)
target_link_libraries(tamsel_command_win32 PUBLIC tamsel_common)

# Only the fixtures that run on Windows (the rest start servers or build archives with libraries
# that this build does not have).
add_library(tamsel_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp)
target_include_directories(tamsel_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tamsel_test_support PUBLIC tamsel_common GTest::gtest)

# One CTest entry per executable: every start of a Windows program under Wine costs a second or
# more, so the cases are not listed one by one. The emulator (Wine) comes from the preset.
function(tamsel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tamsel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

enable_testing()
add_subdirectory(tests/platform)
