# orvalis_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# One GoogleTest executable; each of its tests becomes a CTest test. Labels let the sanitizer passes
# pick what they run: "threaded" tests also run under ThreadSanitizer, "slow" ones can be skipped
# while developing (ctest -LE slow).
function(orvalis_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    TEST_LIST ${T_NAME}_TESTS
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  # The discovery's PROPERTIES keep only the first of several labels, so the labels are set by a
  # file that CTest reads after the discovered tests.
  if(T_LABELS)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
    file(WRITE ${labels_file}
      "foreach(test IN LISTS ${T_NAME}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# orvalis_glob_tests(PREFIX <prefix> LIBS <targets...> [LABELS <labels...>] [DIR <folder>]
#                    [DEPENDS <targets...>] [TESTS_VAR <variable>])
# Each tests/<area>_test.cpp of the calling folder becomes its own test program <prefix>_<area>,
# so that several people can add test files to one component without touching its CMakeLists.
# Shared test helpers go in tests/*_fixture.cpp, linked into every program of the folder.
# DIR takes the test files from another folder of the component (tests/older: the older build's
# tests, which use the same tests/*_fixture.cpp helpers when built for that build and find tests/
# and the folder itself on their include path); DEPENDS builds the given targets before each
# program; TESTS_VAR returns the programs' names.
function(orvalis_glob_tests)
  cmake_parse_arguments(G "" "PREFIX;DIR;TESTS_VAR" "LIBS;LABELS;DEPENDS" ${ARGN})
  if(NOT G_DIR)
    set(G_DIR tests)
  endif()
  file(GLOB fixtures CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_fixture.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${G_DIR}/*_test.cpp)
  set(programs)
  foreach(t IN LISTS tests)
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" area ${stem})
    orvalis_add_test(NAME ${G_PREFIX}_${area} SOURCES ${t} ${fixtures} LIBS ${G_LIBS} LABELS ${G_LABELS})
    target_include_directories(${G_PREFIX}_${area} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                           ${CMAKE_CURRENT_SOURCE_DIR}/${G_DIR})
    if(G_DEPENDS)
      add_dependencies(${G_PREFIX}_${area} ${G_DEPENDS})
    endif()
    list(APPEND programs ${G_PREFIX}_${area})
  endforeach()
  if(G_TESTS_VAR)
    set(${G_TESTS_VAR} ${programs} PARENT_SCOPE)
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
