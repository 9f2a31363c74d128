# The files that configuring generates are written with file(CONFIGURE ... @ONLY), which leaves a
# file whose content has not changed alone: configuring again (as every scripts/run does) keeps
# their times, and the build has nothing to do.

# orvalis_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                  [SLOW_MATCHING <regex>] [THREADED_MATCHING <regex>] [TIMEOUT <s>])
# One GoogleTest program; each of its tests becomes a CTest test <name>.<suite>.<test>. Every program
# links the platform's test support (platform/core/tests/support: WaitUntil, EnvironmentGuard,
# ChildProcess). Labels let the sanitizer passes pick what they run: "threaded" tests also run under
# ThreadSanitizer, "slow" ones can be skipped while developing (ctest -LE slow); SLOW_MATCHING adds
# "slow" to the tests whose name matches, THREADED_MATCHING adds "threaded" (a test that starts a
# thread, or a process it talks to, in a program whose other tests run on one thread). The tests are
# listed when CTest runs, not at build time, so that a build starts no test program (under the
# sanitizers each start costs seconds). Programs labelled threaded are what the target
# orvalis_threaded_tests builds: the ThreadSanitizer pass builds nothing else.
function(orvalis_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SLOW_MATCHING;THREADED_MATCHING" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} platform_test_support GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  target_compile_options(${T_NAME} PRIVATE ${ORVALIS_TEST_CODE_OPTIONS})
  orvalis_test_precompiled_headers(${T_NAME})
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    TEST_LIST ${T_NAME}_TESTS
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  # The discovery's PROPERTIES keep only the first of several labels, so the labels are set by a
  # file that CTest reads after the discovered tests.
  # Slow tests spend their time waiting for a module's time-outs: they start first (a higher COST),
  # so that their waits overlap the rest of the run instead of ending it.
  if(T_LABELS OR T_SLOW_MATCHING OR T_THREADED_MATCHING)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
    set(content "foreach(test IN LISTS ${T_NAME}_TESTS)\n  set(labels \"${T_LABELS}\")\n")
    if(T_SLOW_MATCHING)
      string(APPEND content "  if(test MATCHES \"${T_SLOW_MATCHING}\")\n    list(APPEND labels slow)\n  endif()\n")
    endif()
    if(T_THREADED_MATCHING)
      string(APPEND content "  if(test MATCHES \"${T_THREADED_MATCHING}\")\n    list(APPEND labels threaded)\n  endif()\n")
    endif()
    string(APPEND content
      "  list(REMOVE_DUPLICATES labels)\n"
      "  if(labels)\n    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"\${labels}\")\n  endif()\n"
      "  list(FIND labels slow slow_at)\n"
      "  if(NOT slow_at EQUAL -1)\n    set_tests_properties(\"\${test}\" PROPERTIES COST 100)\n  endif()\n"
      "endforeach()\n")
    file(CONFIGURE OUTPUT ${labels_file} CONTENT "${content}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
  if("threaded" IN_LIST T_LABELS OR T_THREADED_MATCHING)
    set_property(GLOBAL APPEND PROPERTY ORVALIS_THREADED_TEST_PROGRAMS ${T_NAME})
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVALIS_TEST_PROGRAMS ${T_NAME})
endfunction()

# Precompiled headers. The heavy headers that nearly every test file and window source includes
# (GoogleTest, the standard library's, Qt Widgets) are compiled once per build folder, in one of
# three donor targets, and every test program and window library reuses the donor that was compiled
# with its own flags: tests without windows (position-independent executables), tests with windows
# (Qt asks for position-independent code) and the window libraries. The compiler checks that a
# precompiled header fits the file it is used for and reads the headers themselves where it does not.
set(ORVALIS_PCH_STD string vector memory functional)
set(ORVALIS_PCH_TEST_HEADERS gtest/gtest.h ${ORVALIS_PCH_STD} thread chrono filesystem fstream)
set(ORVALIS_PCH_QT_HEADERS QApplication QWidget QDialog QPushButton QLabel QLineEdit QComboBox QCheckBox
                           QVBoxLayout QMenu QPainter QTimer QString)

# The headers as a precompile list for C++ only: a target may have a part compiled as C.
function(orvalis_pch_list out)
  set(headers ${ARGN})
  list(TRANSFORM headers REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# orvalis_precompiled_header_donors(): the donors; called once at the top, after the packages are
# found and the global compile options are set, so that they are compiled as their users are.
function(orvalis_precompiled_header_donors)
  if(NOT ORVALIS_PCH)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/orvalis_pch)
  file(CONFIGURE OUTPUT ${dir}/main.cpp CONTENT "int main() { return 0; }\n" @ONLY)
  file(CONFIGURE OUTPUT ${dir}/library.cpp CONTENT "void orvalis_pch_library() {}\n" @ONLY)
  add_executable(orvalis_pch_tests EXCLUDE_FROM_ALL ${dir}/main.cpp)
  target_link_libraries(orvalis_pch_tests PRIVATE GTest::gtest Threads::Threads)
  target_compile_options(orvalis_pch_tests PRIVATE ${ORVALIS_TEST_CODE_OPTIONS})
  orvalis_pch_list(headers ${ORVALIS_PCH_TEST_HEADERS})
  target_precompile_headers(orvalis_pch_tests PRIVATE ${headers})
  if(TARGET Qt6::Widgets)
    add_executable(orvalis_pch_window_tests EXCLUDE_FROM_ALL ${dir}/main.cpp)
    target_link_libraries(orvalis_pch_window_tests PRIVATE GTest::gtest Qt6::Widgets Threads::Threads)
    target_compile_options(orvalis_pch_window_tests PRIVATE ${ORVALIS_TEST_CODE_OPTIONS})
    orvalis_pch_list(headers ${ORVALIS_PCH_TEST_HEADERS} ${ORVALIS_PCH_QT_HEADERS})
    target_precompile_headers(orvalis_pch_window_tests PRIVATE ${headers})
    add_library(orvalis_pch_windows STATIC EXCLUDE_FROM_ALL ${dir}/library.cpp)
    target_link_libraries(orvalis_pch_windows PRIVATE Qt6::Widgets)
    orvalis_pch_list(headers ${ORVALIS_PCH_STD} ${ORVALIS_PCH_QT_HEADERS})
    target_precompile_headers(orvalis_pch_windows PRIVATE ${headers})
  endif()
endfunction()

# Whether a target's code is built against Qt Widgets, directly or through what it links.
function(orvalis_links_widgets target out)
  get_target_property(libs ${target} LINK_LIBRARIES)
  set(found OFF)
  foreach(lib IN LISTS libs)
    if(lib STREQUAL "Qt6::Widgets" OR lib STREQUAL "platform_ui")
      set(found ON)
    elseif(TARGET ${lib} AND NOT lib MATCHES "^Qt6::|^GTest::")
      get_target_property(interface ${lib} INTERFACE_LINK_LIBRARIES)
      if(interface MATCHES "(^|;)(platform_ui|Qt6::Widgets)(;|$)")
        set(found ON)
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# orvalis_test_precompiled_headers(<target>): a test program reuses its donor.
function(orvalis_test_precompiled_headers target)
  if(NOT ORVALIS_PCH)
    return()
  endif()
  orvalis_links_widgets(${target} with_qt)
  if(with_qt AND TARGET orvalis_pch_window_tests)
    target_precompile_headers(${target} REUSE_FROM orvalis_pch_window_tests)
  else()
    target_precompile_headers(${target} REUSE_FROM orvalis_pch_tests)
  endif()
endfunction()

# orvalis_window_precompiled_headers(<directory>): every library under <directory> whose code is
# built against Qt Widgets reuses the window libraries' donor.
function(orvalis_window_precompiled_headers dir)
  if(NOT ORVALIS_PCH OR NOT TARGET orvalis_pch_windows)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY)$" AND NOT reused AND NOT t MATCHES "^orvalis_pch_")
      orvalis_links_widgets(${t} with_qt)
      if(with_qt)
        target_precompile_headers(${t} REUSE_FROM orvalis_pch_windows)
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    orvalis_window_precompiled_headers(${d})
  endforeach()
endfunction()

# orvalis_glob_tests(PREFIX <prefix> [NAME <program>] [DIR <folder>] LIBS <targets...>
#                    [AREAS <areas...> | EXCLUDE <areas...>] [LABELS <labels...>]
#                    [SLOW_MATCHING <regex>] [THREADED_MATCHING <regex>] [TIMEOUT <s>]
#                    [DEPENDS <targets...>])
# The tests/<area>_test.cpp files of the calling folder, with its shared helpers tests/*_fixture.cpp,
# make one test program, <NAME> (default <prefix>_tests): a test file added to the folder joins it
# without touching the CMakeLists, and the helpers are compiled and linked once. AREAS takes only
# the given areas, EXCLUDE all but them, so that a folder can put tests that need other labels or
# libraries into a second program. DIR takes the test files from another folder of the component
# (tests/older: the older build's tests, which use the same tests/*_fixture.cpp helpers when built
# for that build and find tests/ and the folder itself on their include path); DEPENDS builds the
# given targets before the program (the programs its tests start). ORVALIS_TEST_PROGRAM returns the
# program's name, empty when the folder has no such test file.
function(orvalis_glob_tests)
  cmake_parse_arguments(G "" "PREFIX;NAME;DIR;TIMEOUT;SLOW_MATCHING;THREADED_MATCHING" "LIBS;LABELS;DEPENDS;AREAS;EXCLUDE" ${ARGN})
  if(NOT G_DIR)
    set(G_DIR tests)
  endif()
  if(NOT G_NAME)
    set(G_NAME ${G_PREFIX}_tests)
  endif()
  file(GLOB fixtures CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_fixture.cpp)
  file(GLOB all_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${G_DIR}/*_test.cpp)
  set(tests)
  foreach(t IN LISTS all_tests)
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" area ${stem})
    if(G_AREAS AND NOT area IN_LIST G_AREAS)
      continue()
    endif()
    if(area IN_LIST G_EXCLUDE)
      continue()
    endif()
    list(APPEND tests ${t})
  endforeach()
  set(ORVALIS_TEST_PROGRAM "" PARENT_SCOPE)
  if(NOT tests)
    return()
  endif()
  set(extra)
  if(G_TIMEOUT)
    list(APPEND extra TIMEOUT ${G_TIMEOUT})
  endif()
  if(G_SLOW_MATCHING)
    list(APPEND extra SLOW_MATCHING ${G_SLOW_MATCHING})
  endif()
  if(G_THREADED_MATCHING)
    list(APPEND extra THREADED_MATCHING ${G_THREADED_MATCHING})
  endif()
  orvalis_add_test(NAME ${G_NAME} SOURCES ${tests} ${fixtures} LIBS ${G_LIBS} LABELS ${G_LABELS} ${extra})
  target_include_directories(${G_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/${G_DIR})
  if(G_DEPENDS)
    add_dependencies(${G_NAME} ${G_DEPENDS})
  endif()
  set(ORVALIS_TEST_PROGRAM ${G_NAME} PARENT_SCOPE)
endfunction()

# orvalis_threaded_tests_target()
# The target orvalis_threaded_tests: every test program labelled threaded, with what they start.
# Called once, after every component has added its tests.
function(orvalis_threaded_tests_target)
  get_property(programs GLOBAL PROPERTY ORVALIS_THREADED_TEST_PROGRAMS)
  add_custom_target(orvalis_threaded_tests)
  if(programs)
    add_dependencies(orvalis_threaded_tests ${programs})
  endif()
endfunction()

# orvalis_check_test_files()
# A test file that no program compiles never runs, and nothing says so: configuring refuses it.
# Every *_test.cpp in a tests/ folder of the source tree, at any depth below it, must be a source of
# a test program (orvalis_add_test, which orvalis_glob_tests calls); otherwise configuring fails and
# names each such file. The build folders (build*/) and fuzz/ are not looked at. The folders are
# globbed with CONFIGURE_DEPENDS, so a file added later makes the next build configure again and fail
# there. A build without windows (ORVALIS_GUI=OFF) leaves their tests out on purpose: it checks
# nothing. Called once, after every component has added its tests.
function(orvalis_check_test_files)
  if(NOT ORVALIS_GUI)
    return()
  endif()
  set(compiled)
  get_property(programs GLOBAL PROPERTY ORVALIS_TEST_PROGRAMS)
  foreach(program IN LISTS programs)
    get_target_property(sources ${program} SOURCES)
    get_target_property(program_dir ${program} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "^\\$<")
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${program_dir})
        list(APPEND compiled ${source})
      endif()
    endforeach()
  endforeach()
  # The top folders are listed once: a new one comes with a CMakeLists.txt, which configures again.
  file(GLOB tops LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*)
  set(orphans "")
  foreach(top IN LISTS tops)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${top} OR top MATCHES "^(build.*|fuzz|[.].*)$")
      continue()
    endif()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${top}/*_test.cpp)
    foreach(file IN LISTS files)
      if(NOT file MATCHES "(^|/)tests/" OR ${CMAKE_SOURCE_DIR}/${file} IN_LIST compiled)
        continue()
      endif()
      # The CMakeLists.txt that should take it: the nearest one above it.
      get_filename_component(dir ${file} DIRECTORY)
      while(dir AND NOT EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
        get_filename_component(dir ${dir} DIRECTORY)
      endwhile()
      if(dir)
        string(APPEND dir "/")
      endif()
      string(APPEND orphans "    ${file} (${dir}CMakeLists.txt)\n")
    endforeach()
  endforeach()
  if(orphans)
    message(FATAL_ERROR "Test files not in any test program, which would never be compiled nor run:\n"
      "${orphans}"
      "Add each to the SOURCES of an orvalis_add_test in the CMakeLists.txt named, or, where that "
      "folder makes its program with orvalis_glob_tests, name it tests/<area>_test.cpp (HACKING.md, "
      "\"A new test\").")
  endif()
endfunction()

# orvalis_hidden_visibility(<targets...>)
# The code of these targets is compiled with hidden visibility: only what a header marks with the
# library's *_API macro is exported from a shared library. For the object libraries that a shared
# library is made of; the shared libraries themselves get it from orvalis_shared_library_defaults.
function(orvalis_hidden_visibility)
  set_target_properties(${ARGN} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# orvalis_shared_library_defaults(<directory>)
# For every shared library under <directory>: its sources are compiled with hidden visibility,
# and a test exports.<target> checks that its exported symbols (nm -D --defined-only, demangled)
# are exactly the list <target>.exports kept beside the CMakeLists.txt that builds it, so that a
# leaked internal symbol, or an export that disappears, fails. A shared library without such a
# list fails too. The lists hold for the release build; the sanitizer builds add symbols of their
# own (label nosan). Static libraries linked into a shared one export nothing from it
# (--exclude-libs, top-level CMakeLists.txt). For a library made of an object library, give the
# object library hidden visibility as well (orvalis_hidden_visibility).
function(orvalis_shared_library_defaults dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      orvalis_hidden_visibility(${t})
      # The standard library's template instances stay inside too (cmake/shared_library.map),
      # unless the library has a version script of its own.
      get_target_property(link_options ${t} LINK_OPTIONS)
      if(NOT link_options MATCHES "version-script")
        target_link_options(${t} PRIVATE "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/shared_library.map")
        set_property(TARGET ${t} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/shared_library.map)
      endif()
      get_target_property(source_dir ${t} SOURCE_DIR)
      add_test(NAME exports.${t}
        COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/check_exports.sh ${CMAKE_NM} $<TARGET_FILE:${t}> ${source_dir}/${t}.exports)
      set_tests_properties(exports.${t} PROPERTIES LABELS nosan)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    orvalis_shared_library_defaults(${d})
  endforeach()
endfunction()
