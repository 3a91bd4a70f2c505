# Helpers every subsystem folder uses, so a new subsystem only adds a folder.

set(CORVANTA_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# The test programs compile in unity batches, where gcc takes each test file for a header and
# flags the fixtures in its anonymous namespace (-Wsubobject-linkage), and GoogleTest's assertion
# macros end in an if/else that gcc flags inside an unbraced if (-Wdangling-else). Neither points
# at a fault; clang raises neither.
set(CORVANTA_TEST_WARNINGS ${CORVANTA_WARNINGS} $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>
  $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-else>)

# Sanitizer builds. Line tables (-g1) are enough for the symbolised stack traces the reports print
# and cost far less to compile than full debug information.
set(CORVANTA_ASAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1 -g1)
set(CORVANTA_TSAN_FLAGS -fsanitize=thread -O1 -g1)

function(corvanta_sanitizer_flags target kind)
  string(TOUPPER "${kind}" kind)
  target_compile_options(${target} PRIVATE ${CORVANTA_${kind}_FLAGS})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "OBJECT_LIBRARY")
    target_link_options(${target} PRIVATE ${CORVANTA_${kind}_FLAGS})
  endif()
endfunction()

# Precompiled headers (off by default). Measured here with GCC 12, the header that JUCE's GUI
# modules make is about 300 MB, and loading it costs each compile about as much as it saves
# (parse time drops by 2 to 5 s, system time rises by about 3 s), so it does not pay for itself.
option(CORVANTA_PRECOMPILED_HEADERS "Precompile JUCE's and the standard headers" OFF)

# Unity builds for the test programs: test files compile in batches of this many, so JUCE's and
# GoogleTest's headers are read, and JUCE's inline code generated, once per batch instead of once
# per file. Test files of one folder therefore share one translation unit: a helper in an
# anonymous namespace needs a name no other file of the folder uses (or lives in the folder's
# shared header), and a file-scope `using` reaches the files after it. A file that cannot share
# a batch is kept out by naming it in its folder with corvanta_no_unity(<files>...).
# 32 holds every test folder's program in one batch today (the largest has 22 files): measured,
# each batch costs 15-25 CPU seconds of headers and inline code before its first test, so the
# fewest batches compile fastest, and the build has some forty test programs to keep two cores busy.
set(CORVANTA_UNITY_BATCH_SIZE 32 CACHE STRING "Test files per unity batch; 0 compiles every test file on its own")

# Precompiled headers: JUCE's module headers and the standard headers, compiled once per flag set
# by a small holder target and reused by every target with the same flags (REUSE_FROM). A header
# compiled with other code-generation flags would be silently ignored by the compiler, so test
# programs compile position-independent code like the libraries (-fPIC instead of -fPIE) and
# each sanitizer has its own holder. CMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns all of it off.
set(CORVANTA_PCH_HEADERS
  <juce_core/juce_core.h> <juce_events/juce_events.h> <juce_data_structures/juce_data_structures.h>
  <juce_graphics/juce_graphics.h> <juce_gui_basics/juce_gui_basics.h> <juce_gui_extra/juce_gui_extra.h>
  <juce_audio_basics/juce_audio_basics.h> <juce_audio_formats/juce_audio_formats.h>
  <juce_audio_devices/juce_audio_devices.h> <juce_audio_processors/juce_audio_processors.h>
  <juce_audio_utils/juce_audio_utils.h>
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <limits> <map> <memory> <mutex> <optional> <set> <string> <thread> <tuple>
  <unordered_map> <utility> <vector>)

function(corvanta_pch_holder name)
  cmake_parse_arguments(ARG "TEST" "SANITIZER" "" ${ARGN})
  set(unit "${CMAKE_BINARY_DIR}/${name}_unit.cpp")
  if(NOT EXISTS "${unit}")
    file(WRITE "${unit}" "// Holds the precompiled header that targets with the same flags reuse.\n")
  endif()
  add_library(${name} OBJECT "${unit}")
  target_link_libraries(${name} PRIVATE corvanta_juce)
  target_compile_options(${name} PRIVATE ${CORVANTA_WARNINGS})
  set(headers ${CORVANTA_PCH_HEADERS})
  if(ARG_TEST)
    target_link_libraries(${name} PRIVATE GTest::gtest)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  if(ARG_SANITIZER)
    corvanta_sanitizer_flags(${name} ${ARG_SANITIZER})
  endif()
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# corvanta_use_pch(<target> <holder>): <target> reuses <holder>'s precompiled header, when
# CORVANTA_PRECOMPILED_HEADERS is on.
function(corvanta_use_pch target holder)
  if(NOT CORVANTA_PRECOMPILED_HEADERS)
    return()
  endif()
  if(NOT TARGET ${holder})
    if(holder STREQUAL "corvanta_pch_release")
      corvanta_pch_holder(${holder})
    elseif(holder STREQUAL "corvanta_pch_test")
      corvanta_pch_holder(${holder} TEST)
      # The header must be made at the level the test files compile at, or GCC will not use it.
      corvanta_test_optimization(${holder})
    elseif(holder STREQUAL "corvanta_pch_asan")
      corvanta_pch_holder(${holder} TEST SANITIZER asan)
    elseif(holder STREQUAL "corvanta_pch_tsan")
      corvanta_pch_holder(${holder} TEST SANITIZER tsan)
    endif()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fPIC>)
  endif()
  # Says so when the compiler finds the header unusable (it would quietly parse it all again).
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# Assertions of our own stay on in every build type (see base/CorvantaAssert.h).

# Unity builds for the project libraries and their sanitizer copies: most of a file's compile time
# goes to reading JUCE's headers and generating JUCE's inline code, which a batch does once. Only
# the grouping of files changes; flags stay as they are. Names with internal linkage must differ
# between the files of one library (a batch is one translation unit).
option(CORVANTA_LIBRARY_UNITY "Compile the project libraries' sources in unity batches" ON)
set(CORVANTA_LIBRARY_UNITY_BATCH_SIZE 8 CACHE STRING "Library sources per unity batch (0: the whole library in one)")

# corvanta_unity_loners(<target> [TESTS]): <target>'s C++ sources that must compile on their own
# keep out of its unity batches, marked in the calling folder (source properties are per folder):
# files that include X11's headers (their macros, such as KeyPress or None, would leak into the
# files after them) or define or undefine macros at the top. A library's files also keep out when
# they hold a namespace-scope using-directive (it would change what names mean in the files after
# it); test files all open the same namespace, so theirs may share. With TESTS, a test file also
# keeps out when a header of its own folder brings in X11, and the library sources a test program
# compiles again (with sanitizer flags) stay one per file: how a library's own files batch is the
# library's business.
function(corvanta_unity_loners target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(ARG_TESTS)
    set(regex "^[ \t]*#[ \t]*(include[ \t]*<X11/|define|undef)")
  else()
    set(regex "^([ \t]*#[ \t]*(include[ \t]*<X11/|define|undef)|using[ \t]+namespace[ \t])")
  endif()
  get_target_property(srcs ${target} SOURCES)
  foreach(src IN LISTS srcs)
    if(src MATCHES "\\.(cpp|cc)$")
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
      endif()
      if(ARG_TESTS)
        string(FIND "${src}" "${PROJECT_SOURCE_DIR}/tests/" in_tests)
        if(NOT in_tests EQUAL 0)
          set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
          continue()
        endif()
      endif()
      file(STRINGS "${src}" loners REGEX "${regex}")
      if(ARG_TESTS)
        get_filename_component(dir "${src}" DIRECTORY)
        file(STRINGS "${src}" local_includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+\"")
        foreach(line IN LISTS local_includes)
          string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" header "${line}")
          if(EXISTS "${dir}/${header}")
            file(STRINGS "${dir}/${header}" x11 REGEX "^[ \t]*#[ \t]*include[ \t]*<X11/")
            list(APPEND loners ${x11})
          endif()
        endforeach()
      endif()
      if(loners)
        set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# corvanta_unity_warnings(<target>): a unity batch includes each source file into one translation
# unit, and gcc then takes each file for a header: a type of a named namespace that holds one of
# the file's anonymous-namespace types gets -Wsubobject-linkage, though no other unit sees either.
# The same sources compiled on their own raise nothing, and clang raises nothing either way.
function(corvanta_unity_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endfunction()

# corvanta_library_unity(<target>): a project library (or its sanitizer copy) compiles in unity
# batches when CORVANTA_LIBRARY_UNITY is on.
function(corvanta_library_unity target)
  if(NOT CORVANTA_LIBRARY_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
    UNITY_BUILD_BATCH_SIZE ${CORVANTA_LIBRARY_UNITY_BATCH_SIZE})
  corvanta_unity_loners(${target})
  corvanta_unity_warnings(${target})
endfunction()

# corvanta_add_library(<name> [DEPENDS <targets>...])
# Builds every .cpp/.c below the calling folder into a static library <name>.
function(corvanta_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(NOT srcs)
    # A folder that so far holds only headers still gives a library others can link.
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// ${name} has no compiled sources yet.\n")
    set(srcs "${stub}")
  endif()
  add_library(${name} STATIC ${srcs} ${hdrs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} corvanta_juce)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${CORVANTA_WARNINGS}>)
  corvanta_use_pch(${name} corvanta_pch_release)
  corvanta_library_unity(${name})
  set_property(GLOBAL APPEND PROPERTY CORVANTA_LIBRARIES ${name})
endfunction()

# corvanta_unity(<target>): a test program's own files compile in unity batches; files that must
# compile alone are found by corvanta_unity_loners.
function(corvanta_unity target)
  if(NOT CORVANTA_UNITY_BATCH_SIZE GREATER 0)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVANTA_UNITY_BATCH_SIZE})
  corvanta_unity_loners(${target} TESTS)
  corvanta_unity_warnings(${target})
endfunction()

# corvanta_no_unity(<files>...): these test files of the calling folder compile on their own.
function(corvanta_no_unity)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The test programs' own files only set up material and compare results; the code they run is
# the libraries', compiled as it ships. Their files compile at this level instead of the build
# type's (-O3 in Release); without -ffast-math, floating point on x86-64 gives the same bits at
# every level, so no test result depends on it. Empty keeps the build type's flags.
set(CORVANTA_TEST_OPTIMIZATION "-O1" CACHE STRING "Optimisation of the test programs' own files (empty: the build type's)")

function(corvanta_test_optimization target)
  if(CORVANTA_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${CORVANTA_TEST_OPTIMIZATION}>)
  endif()
endfunction()

# corvanta_add_test(<name> SOURCES <files>... LIBS <targets>... [GUI] [LABELS <labels>...] [SHARDS <n>])
# One GoogleTest program; GUI tests run under xvfb-run and carry the label "gui". With SHARDS, CTest
# runs the program as <n> processes (<name>_1of<n> ...), each taking every n-th test through
# GoogleTest's own sharding: a long program then spreads over the cores like the others, and each
# part stays well inside the time limit on a busy machine.
function(corvanta_add_test name)
  cmake_parse_arguments(ARG "GUI" "SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest corvanta_test_main)
  target_compile_options(${name} PRIVATE ${CORVANTA_TEST_WARNINGS})
  corvanta_test_optimization(${name})
  corvanta_use_pch(${name} corvanta_pch_test)
  corvanta_unity(${name})
  target_compile_definitions(${name} PRIVATE
    CORVANTA_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    CORVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(labels ${ARG_LABELS})
  if(ARG_GUI)
    list(APPEND labels gui)
    find_program(XVFB_RUN xvfb-run REQUIRED)
    set(command ${XVFB_RUN} -a -s "-screen 0 1920x1080x24" $<TARGET_FILE:${name}>)
  else()
    set(command $<TARGET_FILE:${name}>)
  endif()
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 900)
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(part ${name}_${number}of${ARG_SHARDS})
    add_test(NAME ${part} COMMAND ${command})
    set_tests_properties(${part} PROPERTIES LABELS "${labels}" TIMEOUT 900
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# corvanta_sanitized_library(<out-var> <lib> asan|tsan)
# <lib>'s own sources compiled once with AddressSanitizer + UBSan (asan) or ThreadSanitizer (tsan)
# into the object library <lib>_<kind>, which every sanitizer program of that subsystem links; its
# dependencies stay as they are. Sets <out-var> to the target's name.
function(corvanta_sanitized_library out lib kind)
  set(target ${lib}_${kind})
  if(NOT TARGET ${target})
    get_target_property(lib_srcs ${lib} SOURCES)
    get_target_property(lib_deps ${lib} LINK_LIBRARIES)
    add_library(${target} OBJECT ${lib_srcs})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}"
      PRIVATE $<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${lib},COMPILE_DEFINITIONS>)
    # GoogleTest only for its definitions, which the sanitizer's precompiled header was made with.
    target_link_libraries(${target} PUBLIC ${lib_deps} PRIVATE GTest::gtest)
    corvanta_sanitizer_flags(${target} ${kind})
    corvanta_use_pch(${target} corvanta_pch_${kind})
    corvanta_library_unity(${target})
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# corvanta_add_sanitized_test(<name> LIBRARY <lib> SOURCES <tests>... [LIBS <targets>...])
# Links the tests, built with AddressSanitizer and UBSan, to the sanitized copy of <lib>'s own
# sources (corvanta_sanitized_library). Label "sanitize".
function(corvanta_add_sanitized_test name)
  cmake_parse_arguments(ARG "" "LIBRARY" "SOURCES;LIBS" ${ARGN})
  corvanta_sanitized_library(sanitized ${ARG_LIBRARY} asan)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${sanitized} ${ARG_LIBS} GTest::gtest corvanta_test_main)
  corvanta_sanitizer_flags(${name} asan)
  corvanta_use_pch(${name} corvanta_pch_asan)
  corvanta_unity(${name})
  target_compile_definitions(${name} PRIVATE
    CORVANTA_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    CORVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "sanitize" TIMEOUT 1800
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# corvanta_add_subsystem_tests(<sub> LIBS <targets>...)
# The test folder of one subsystem: every *.cpp goes into corvanta_<sub>_tests, except files
# named *GuiTests.cpp, which form corvanta_<sub>_gui_tests (xvfb-run, label "gui"). Files named
# *SanitizeTests.cpp run a second time in corvanta_<sub>_sanitize_tests, built with ASan/UBSan
# over the subsystem library's own sources.
# corvanta_add_subsystem_tests(<sub> LIBS <targets>... [SHARDS <n>] [GUI_SHARDS <n>])
function(corvanta_add_subsystem_tests sub)
  cmake_parse_arguments(ARG "" "SHARDS;GUI_SHARDS" "LIBS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB gui CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*GuiTests.cpp")
  file(GLOB san CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*SanitizeTests.cpp")
  if(gui)
    list(REMOVE_ITEM all ${gui})
    corvanta_add_test(corvanta_${sub}_gui_tests GUI SOURCES ${gui} LIBS ${ARG_LIBS} SHARDS "${ARG_GUI_SHARDS}")
  endif()
  if(all)
    corvanta_add_test(corvanta_${sub}_tests SOURCES ${all} LIBS ${ARG_LIBS} SHARDS "${ARG_SHARDS}")
  endif()
  if(san)
    corvanta_add_sanitized_test(corvanta_${sub}_sanitize_tests LIBRARY corvanta_${sub} SOURCES ${san} LIBS ${ARG_LIBS})
  endif()
endfunction()
