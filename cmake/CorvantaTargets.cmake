# Helpers every subsystem folder uses, so a new subsystem only adds a folder.

set(CORVANTA_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# Assertions of our own stay on in every build type (see app/CorvantaAssert.h).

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
  set_property(GLOBAL APPEND PROPERTY CORVANTA_LIBRARIES ${name})
endfunction()

# corvanta_add_test(<name> SOURCES <files>... LIBS <targets>... [GUI] [LABELS <labels>...])
# One GoogleTest program; GUI tests run under xvfb-run and carry the label "gui".
function(corvanta_add_test name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest corvanta_test_main)
  target_compile_options(${name} PRIVATE ${CORVANTA_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    CORVANTA_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    CORVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(labels ${ARG_LABELS})
  if(ARG_GUI)
    list(APPEND labels gui)
    find_program(XVFB_RUN xvfb-run REQUIRED)
    add_test(NAME ${name} COMMAND ${XVFB_RUN} -a -s "-screen 0 1920x1080x24" $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 900)
endfunction()

# corvanta_add_sanitized_test(<name> LIBRARY <lib> SOURCES <tests>... [LIBS <targets>...])
# Recompiles <lib>'s own sources with AddressSanitizer and UBSan and links the tests to
# that copy; its dependencies stay as they are. Label "sanitize".
function(corvanta_add_sanitized_test name)
  cmake_parse_arguments(ARG "" "LIBRARY" "SOURCES;LIBS" ${ARGN})
  get_target_property(lib_srcs ${ARG_LIBRARY} SOURCES)
  get_target_property(lib_deps ${ARG_LIBRARY} LINK_LIBRARIES)
  set(san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_executable(${name} ${lib_srcs} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${lib_deps} ${ARG_LIBS} GTest::gtest corvanta_test_main)
  target_compile_options(${name} PRIVATE ${san} -O1 -g)
  target_link_options(${name} PRIVATE ${san})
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
function(corvanta_add_subsystem_tests sub)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB gui CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*GuiTests.cpp")
  file(GLOB san CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*SanitizeTests.cpp")
  if(gui)
    list(REMOVE_ITEM all ${gui})
    corvanta_add_test(corvanta_${sub}_gui_tests GUI SOURCES ${gui} LIBS ${ARG_LIBS})
  endif()
  if(all)
    corvanta_add_test(corvanta_${sub}_tests SOURCES ${all} LIBS ${ARG_LIBS})
  endif()
  if(san)
    corvanta_add_sanitized_test(corvanta_${sub}_sanitize_tests LIBRARY corvanta_${sub} SOURCES ${san} LIBS ${ARG_LIBS})
  endif()
endfunction()
