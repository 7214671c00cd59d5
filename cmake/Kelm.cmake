# Shared helpers for module CMake files.
find_package(GTest REQUIRED)
include(GoogleTest)

# Which test programs a build makes (KELM_TEST_SET): "all" (the default), or only those
# labelled "tsan" (a ThreadSanitizer build always) or "plain". scripts/test runs every test
# in one AddressSanitizer build and keeps the plain build for the program, the plug-ins, the
# benchmarks and the tests labelled plain: those that behave differently without sanitizers
# (time bounds chosen per build) and those that run what a user runs (kelmrec in a terminal).
set(KELM_TEST_SET "all" CACHE STRING "Test programs to build: all, plain (labelled plain) or tsan (labelled tsan)")
set_property(CACHE KELM_TEST_SET PROPERTY STRINGS all plain tsan)
if(KELM_SANITIZE STREQUAL "thread")
  set(KELM_TEST_SET tsan)
endif()
# A ThreadSanitizer build also leaves out every library no labelled test program needs.
if(KELM_TEST_SET STREQUAL "tsan")
  set(KELM_TSAN_ONLY ON)
else()
  set(KELM_TSAN_ONLY OFF)
endif()

# The linker: mold where it is installed (links take a fraction of GNU ld's time), else the
# compiler's default.
find_program(KELM_MOLD mold)
option(KELM_NO_MOLD "Link with the compiler's default linker even where mold is installed" OFF)
if(KELM_MOLD AND NOT KELM_NO_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Links of sanitizer builds are the memory peaks of a build: a Ninja pool keeps as many at
# once as the machine has room for, about 3 GB each (KELM_LINK_JOBS overrides).
cmake_host_system_information(RESULT kelm_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR kelm_link_jobs "${kelm_memory_mb} / 3072")
if(kelm_link_jobs LESS 1)
  set(kelm_link_jobs 1)
endif()
set(KELM_LINK_JOBS ${kelm_link_jobs} CACHE STRING "Links run at once (Ninja)")
set_property(GLOBAL APPEND PROPERTY JOB_POOLS kelm_link=${KELM_LINK_JOBS})
set(CMAKE_JOB_POOL_LINK kelm_link)

# Test programs share one precompiled header of GoogleTest, GoogleMock and the standard
# headers they use most (compiled once per build, reused by every test program).
set(KELM_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <map> <memory>
    <functional> <filesystem> <fstream> <sstream> <thread> <chrono> <mutex> <atomic> <optional>)
add_executable(kelm_test_pch EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/TestPch.cpp)
target_link_libraries(kelm_test_pch PRIVATE GTest::gtest GTest::gmock)
target_precompile_headers(kelm_test_pch PRIVATE ${KELM_TEST_PCH_HEADERS})
if(KELM_SANITIZE)
  target_compile_options(kelm_test_pch PRIVATE -O0)  # as the test programs below, or GCC refuses the header
endif()

# Programs, the shared platform libraries and the plug-ins all go to one folder, found
# through an RPATH of $ORIGIN, so a program finds its libraries and its plug-ins beside it
# wherever the folder is copied. Test programs and test fixtures stay in their module's
# build folder.
set(KELM_BIN_DIR ${PROJECT_BINARY_DIR}/bin)

# Static libraries are linked into plug-ins too, so everything is position-independent.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# kelm_place_in_bin(<target>): the target goes to KELM_BIN_DIR and finds its neighbours
# there through $ORIGIN.
function(kelm_place_in_bin target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${KELM_BIN_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${KELM_BIN_DIR}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
endfunction()

# kelm_add_library(<name> <STATIC|SHARED|MODULE> <sources>...): a library that a
# ThreadSanitizer build builds only when a test program labelled "tsan" needs it.
function(kelm_add_library name kind)
  if(KELM_TSAN_ONLY)
    add_library(${name} ${kind} EXCLUDE_FROM_ALL ${ARGN})
  else()
    add_library(${name} ${kind} ${ARGN})
  endif()
endfunction()

# kelm_module(<name> [SHARED] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One library per module, static unless SHARED; includes are written from the repository
# root ("platform/CString.h", "lib/book/CHrdList.h"). The platform's own libraries are
# SHARED: the program and every plug-in it loads must share one handle table, trace sink,
# window layer and registry, which copies linked into each would not.
function(kelm_module name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SHARED)
    kelm_add_library(${name} SHARED ${ARG_SOURCES})
    kelm_place_in_bin(${name})
  else()
    kelm_add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# kelm_plugin(<name> [SHARED] [SUFFIX <.ext>] EXPORTS <symbol>... SOURCES ... [DEPS ...]
#             [OUTPUT_DIRECTORY <dir>])
# A library that exports the listed C names and nothing else: a linker version script makes
# every other symbol local, the ones of static libraries linked in included (hidden
# visibility alone would leave those exported). With SUFFIX the file is named exactly
# <name><SUFFIX> ("QvxSAPI4.qvx", "KvrEng.kvr"), else lib<name>.so. A plug-in is loaded at
# run time (LoadLibraryA); SHARED makes a library other targets link against instead. It
# goes to KELM_BIN_DIR unless OUTPUT_DIRECTORY names another folder (test fixtures never go
# to KELM_BIN_DIR); it finds its own dependencies beside it ($ORIGIN) and must leave no
# symbol unresolved. An empty EXPORTS list exports nothing.
function(kelm_plugin name)
  cmake_parse_arguments(ARG "SHARED" "SUFFIX;OUTPUT_DIRECTORY" "EXPORTS;SOURCES;DEPS" ${ARGN})
  if(ARG_SHARED)
    kelm_add_library(${name} SHARED ${ARG_SOURCES})
  else()
    kelm_add_library(${name} MODULE ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})

  # The export list is a target property, read when the build files are generated, so a
  # later call (kelm_resources) can add to it.
  set_property(TARGET ${name} PROPERTY KELM_EXPORTS ${ARG_EXPORTS})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports")
  set(exports "$<TARGET_PROPERTY:${name},KELM_EXPORTS>")
  set(text "{\n$<$<BOOL:${exports}>:  global:\n    $<JOIN:${exports},$<SEMICOLON>\n    >$<SEMICOLON>\n>  local: *;\n};\n")
  file(GENERATE OUTPUT ${script} CONTENT "${text}")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${script}")
  # Nothing may stay unresolved, except where clang's sanitizers put their runtime in the
  # executable alone (the fuzz build): a plug-in then finds it in the program loading it.
  if(NOT (KELM_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})

  if(ARG_SUFFIX)
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ${ARG_SUFFIX})
  endif()
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
      BUILD_WITH_INSTALL_RPATH ON
      INSTALL_RPATH "$ORIGIN")
  else()
    kelm_place_in_bin(${name})
    set_target_properties(${name} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  endif()
endfunction()

# How CTest runs a test program: each case in a process of its own, discovered after the
# link (a developer's build: a failing case is named and rerun alone), or the whole program
# as one test (sanitizer builds: a sanitized process costs some tenths of a second of
# processor time to start, paid once per case over two thousand cases, and each program's
# set-up of voices, dictionaries and fixtures shared by its cases is made once). GoogleTest
# still names every failing case in the output.
if(KELM_SANITIZE)
  set(kelm_whole_default ON)
else()
  set(kelm_whole_default OFF)
endif()
option(KELM_TESTS_WHOLE_PROGRAMS "Register each test program as one CTest test" ${kelm_whole_default})

# kelm_tests(<name> SOURCES ... DEPS ... [LABELS ...])
# A GoogleTest program; CTest runs its cases one by one or the program whole
# (KELM_TESTS_WHOLE_PROGRAMS). Tests run with the module folder as working directory;
# KELM_TEST_DATA names the module's tests/data folder.
function(kelm_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT KELM_TEST_SET STREQUAL "all" AND NOT KELM_TEST_SET IN_LIST ARG_LABELS)
    # Left out of this build: the target exists, so the module may still set its properties,
    # but nothing builds it and none of its tests is registered.
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_precompile_headers(${name} REUSE_FROM kelm_test_pch)
  if(KELM_SANITIZE)
    # Test code itself is compiled without optimisation in sanitizer builds: instrumented
    # -O1 doubles the compile of GoogleTest's expansions for no test that needs the speed.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_compile_definitions(${name} PRIVATE
    KELM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KELM_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  if(KELM_TESTS_WHOLE_PROGRAMS)
    add_test(NAME ${name} COMMAND ${name} --gtest_also_run_disabled_tests --gtest_brief=1
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    # A whole program runs as long as its cases together; a skipped case is no skipped program.
    set_tests_properties(${name} PROPERTIES TIMEOUT 3600)
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    return()
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 120
    TEST_LIST ${name}_TESTS)
  # The labels are set by a script CTest reads after the discovered tests: the discovery's
  # own PROPERTIES cannot carry a list, so a second label would be read as a property name.
  if(ARG_LABELS)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# kelm_resources(<target> <script> [INCLUDE_DIRS <dir>...] [DEPENDS <file-or-target>...])
# Compiles a resource script with kelm_rc at build time and links the resource table into
# the target, which then exports KvrResourceTable (a plug-in adds it to its export list, a
# program exports its symbols). #include and the files of BITMAP and ICON are looked for
# beside the script, then in INCLUDE_DIRS, then in the source root. DEPENDS names what must
# be made first (generated images).
# Folders of images the build makes for resource scripts, gathered from every kelm_resources
# call so that the test compiling every script with windres finds them too.
add_custom_target(kelm_rc_image_dirs)

function(kelm_resources target script)
  cmake_parse_arguments(ARG "" "" "INCLUDE_DIRS;DEPENDS" ${ARGN})
  get_filename_component(source ${script} ABSOLUTE)
  get_filename_component(stem ${script} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_resources.cpp)
  set(includes)
  foreach(dir IN LISTS ARG_INCLUDE_DIRS)
    list(APPEND includes -I ${dir})
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND kelm_rc ${includes} -I ${PROJECT_SOURCE_DIR} -o ${output} --depfile ${output}.d ${source}
    DEPENDS kelm_rc ${source} ${ARG_DEPENDS}
    DEPFILE ${output}.d
    COMMENT "Compiling resources ${script} for ${target}"
    VERBATIM)
  if(ARG_INCLUDE_DIRS)
    set_property(TARGET kelm_rc_image_dirs APPEND PROPERTY KELM_DIRS ${ARG_INCLUDE_DIRS})
  endif()
  target_sources(${target} PRIVATE ${output})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  else()
    set_property(TARGET ${target} APPEND PROPERTY KELM_EXPORTS KvrResourceTable)
  endif()
endfunction()
