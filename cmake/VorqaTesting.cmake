# vorqa_add_test(<target> GROUP <word> [QT] [WIDGETS [OVER_MODULE]] SOURCES ... [LIBS ...] [ENVIRONMENT ...] [TIMEOUT s])
#   QT: the shared Qt test main (QCoreApplication); WIDGETS: the same with QApplication, offscreen;
#   OVER_MODULE: for tests over libvorqa_app.so, whose copy of the theme the main then uses.
#   Without QT, GTest::gtest_main. ctest names read <group>.<Suite>.<Case>.
function(vorqa_add_test target)
  cmake_parse_arguments(T "QT;WIDGETS;OVER_MODULE" "GROUP;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_GROUP)
    message(FATAL_ERROR "vorqa_add_test(${target}) needs a GROUP")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${target} ${T_SOURCES})
  if(T_WIDGETS AND T_OVER_MODULE)
    target_link_libraries(${target} PRIVATE vorqa_widgets_module_test_main)
  elseif(T_WIDGETS)
    # The widget test main picks the offscreen platform itself.
    target_link_libraries(${target} PRIVATE vorqa_widgets_test_main)
  elseif(T_QT)
    target_link_libraries(${target} PRIVATE vorqa_qt_test_main)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  # The build folder reaches the tests compiled in (testsupport/test_output.h): the discovered
  # tests' ENVIRONMENT property keeps only one variable.
  target_compile_definitions(${target} PRIVATE VORQA_BUILD_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
  target_link_libraries(${target} PRIVATE ${T_LIBS})
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_ENVIRONMENT)
    list(LENGTH T_ENVIRONMENT count)
    if(count GREATER 1)
      message(FATAL_ERROR "vorqa_add_test(${target}): give at most one ENVIRONMENT variable")
    endif()
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${T_GROUP}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# vorqa_add_fuzzer(<name> SOURCES ... LIBS ... SEEDS <dir>)
#   Under clang with VORQA_SANITIZE a libFuzzer target <name>; under any compiler a replay
#   program <name>_replay that ctest runs over the seed corpus.
function(vorqa_add_fuzzer name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_SEEDS})
  set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND VORQA_SANITIZE)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    # libFuzzer steers by the coverage of the code the target drives: our libraries it links,
    # directly or through each other, are built with coverage counters too.
    vorqa_own_static_libraries(driven ${F_LIBS})
    foreach(library ${driven})
      target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
    set_property(GLOBAL APPEND PROPERTY VORQA_FUZZ_DRIVEN_LIBRARIES ${driven})
  endif()
endfunction()

# vorqa_own_static_libraries(<out-var> <target>...)
#   The static libraries of this project among the targets and everything they link, transitively.
function(vorqa_own_static_libraries out)
  set(found)
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending candidate)
    if(NOT TARGET ${candidate} OR candidate IN_LIST found)
      continue()
    endif()
    get_target_property(imported ${candidate} IMPORTED)
    get_target_property(type ${candidate} TYPE)
    if(imported OR NOT type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    list(APPEND found ${candidate})
    get_target_property(links ${candidate} LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# vorqa_folder_library(<target> [SHARED] [EXCLUDE <file>...])
#   A library of every .cpp in the current folder except tests (*_test.cpp), benchmarks and the
#   excluded files. Several features add files to one folder; none edits a shared source list.
#   Defines nothing while the folder has no sources yet.
function(vorqa_folder_library target)
  cmake_parse_arguments(L "SHARED" "" "EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_(test|bench|fuzz)\\.cpp$")
  foreach(excluded ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    return()
  endif()
  if(L_SHARED)
    add_library(${target} SHARED ${sources})
  else()
    add_library(${target} STATIC ${sources})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# vorqa_link_existing(<target> <library>...): links the listed libraries that exist as targets, so a
# folder may name a library whose first source has not been written yet.
function(vorqa_link_existing target)
  foreach(library ${ARGN})
    if(TARGET ${library})
      target_link_libraries(${target} PUBLIC ${library})
    endif()
  endforeach()
endfunction()

# vorqa_without_sanitizers(<target>...)
#   Separate programs that must behave as they ship even in a VORQA_SANITIZE build: the broker
#   (its decoder's address-space limit leaves no room for ASan's shadow memory) and the stand-ins
#   for decoders and tools (they end by signals, which ASan's handlers would report instead).
function(vorqa_without_sanitizers)
  if(NOT VORQA_SANITIZE)
    return()
  endif()
  foreach(target ${ARGN})
    # The last -fno-sanitize wins over the build-wide -fsanitize, at compile and at link time.
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
  endforeach()
endfunction()
