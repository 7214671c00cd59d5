# Shared helpers for module CMake files.
find_package(GTest REQUIRED)
include(GoogleTest)

# A ThreadSanitizer build (KELM_SANITIZE=thread) builds and runs only the test programs
# labelled "tsan" and what they link; everything else is left out of that build.
if(KELM_SANITIZE STREQUAL "thread")
  set(KELM_TSAN_ONLY ON)
else()
  set(KELM_TSAN_ONLY OFF)
endif()

# kelm_module(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One static library per module; includes are written from the repository root
# ("platform/CString.h", "lib/book/CHrdList.h").
function(kelm_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(KELM_TSAN_ONLY)
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# kelm_tests(<name> SOURCES ... DEPS ... [LABELS ...])
# A GoogleTest program whose cases CTest discovers one by one. Tests run with the module
# folder as working directory; KELM_TEST_DATA names the module's tests/data folder.
function(kelm_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(KELM_TSAN_ONLY AND NOT "tsan" IN_LIST ARG_LABELS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    KELM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KELM_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
