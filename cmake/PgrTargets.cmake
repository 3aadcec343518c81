# One library per folder: every .cpp directly in the folder belongs to the library,
# every .cpp in its tests/ folder to its test program, every .cpp in bench/ to its
# benchmark program. Globbing keeps parallel work on one library free of edits to a
# shared source list.
#
# A subsystem that keeps some of its files in sub-folders names them in SUBDIRS; their
# sources, tests and benchmarks join the one library and its programs.
#
#   pgr_library(<name> [SHARED] [SUBDIRS <folders>...] [DEPS <targets>...]
#               [PRIVATE_DEPS <targets>...] [TEST_DEPS <targets>...] [TEST_MAIN <target>])
#
# TEST_MAIN names the test program's main library: pgr_test_main unless the tests need
# the offscreen GUI (pgr_ui_test_main).
function(pgr_library name)
  cmake_parse_arguments(A "SHARED" "TEST_MAIN" "SUBDIRS;DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  if(NOT A_TEST_MAIN)
    set(A_TEST_MAIN pgr_test_main)
  endif()
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub ${A_SUBDIRS})
    list(APPEND folders ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  set(sources)
  set(test_sources)
  set(bench_sources)
  foreach(folder ${folders})
    file(GLOB found CONFIGURE_DEPENDS ${folder}/*.cpp)
    list(APPEND sources ${found})
    file(GLOB found CONFIGURE_DEPENDS ${folder}/tests/*.cpp)
    list(APPEND test_sources ${found})
    file(GLOB found CONFIGURE_DEPENDS ${folder}/bench/*.cpp)
    list(APPEND bench_sources ${found})
  endforeach()
  if(A_SHARED)
    add_library(${name} SHARED ${sources})
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})

  if(PGR_BUILD_TESTS)
    if(test_sources)
      add_executable(${name}_tests ${test_sources})
      target_link_libraries(${name}_tests PRIVATE ${name} ${A_TEST_DEPS} ${A_TEST_MAIN})
      # Discovery happens when ctest runs, not at build time: a build never waits on
      # running a test program, and a crashing one shows up as a failing test.
      # The sanitizers make the slowest library tests several times slower.
      set(test_timeout 60)
      if(PGR_SANITIZE)
        set(test_timeout 240)
      endif()
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                           DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${test_timeout})
    endif()
  endif()

  if(PGR_BUILD_BENCHMARKS AND benchmark_FOUND)
    if(bench_sources)
      add_executable(${name}_bench ${bench_sources})
      target_link_libraries(${name}_bench PRIVATE ${name} benchmark::benchmark)
      target_include_directories(${name}_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    endif()
  endif()
endfunction()

# Tells a test program where the build put another target's file, through a define named
# <define>: the path is relative to the build tree and made absolute at run time
# (support/test_env.h), so that no object file carries a clone's absolute path and the
# compiler cache serves every clone alike.
function(pgr_test_built_file target define built)
  target_compile_definitions(${target} PRIVATE
    "${define}=pgr::test::BuiltFile(\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${built}>,${PROJECT_BINARY_DIR}>\")")
endfunction()

# Every build-system target defined in `dir` and the folders below it.
function(pgr_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    pgr_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
