# Shared build settings for every target of the project.

add_library(rk_options INTERFACE)
target_compile_options(rk_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                            -Wold-style-cast -Wcast-align -Wformat=2)
if(RK_WERROR)
  target_compile_options(rk_options INTERFACE -Werror)
endif()
if(RK_SANITIZE)
  target_compile_options(rk_options INTERFACE -fsanitize=${RK_SANITIZE} -fno-omit-frame-pointer
                                              -fno-sanitize-recover=all)
  target_link_options(rk_options INTERFACE -fsanitize=${RK_SANITIZE})
endif()
target_include_directories(rk_options INTERFACE ${PROJECT_SOURCE_DIR})

# Where the tests' updaters keep their update history: each test in a folder of its own under it
# (XDG_STATE_HOME), so that no test's updater completes or waits on another's records.
set(RK_TEST_STATE_HOME ${PROJECT_BINARY_DIR}/test-state)

# rk_set_timeout(SECONDS TEST...): the tests' time limit, SECONDS in the default build and twice
# that under the sanitizers, which run the tests slower (their test presets allow twice the time).
function(rk_set_timeout seconds)
  if(RK_SANITIZE)
    math(EXPR seconds "${seconds} * 2")
  endif()
  set_tests_properties(${ARGN} PROPERTIES TIMEOUT ${seconds})
endfunction()

# rk_use_resources(TARGET): the executable finds the resources (interface description, logo,
# firmware image) in the folder "resources" beside it, a link to the source tree's resources/.
function(rk_use_resources target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${PROJECT_SOURCE_DIR}/resources
            $<TARGET_FILE_DIR:${target}>/resources
    VERBATIM)
endfunction()

# rk_add_library(NAME SOURCES ... [DEPS ...]): one static library per source folder.
function(rk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC rk_options ${ARG_DEPS})
endfunction()

# rk_add_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [RESOURCE_LOCK ...] [TIME_SCALE N]): a
# GoogleTest executable whose cases CTest runs one by one. Each case is a process of its own with
# an updater-active flag of its own (os_flag_key_test), so that cases that take the flag run side
# by side, and the tests' time scale (time_scale_test), on which CTest runs it N times faster
# (RK_TIME_SCALE; real time without TIME_SCALE).
function(rk_add_test name)
  cmake_parse_arguments(ARG "" "TIME_SCALE" "SOURCES;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE rk_options ${ARG_DEPS} os_flag_key_test time_scale_test
                                        GTest::gtest GTest::gtest_main GTest::gmock)
  include(GoogleTest)
  # Updates that tests run are recorded in a history of the build tree's, never the user's; the
  # updater's fixture gives each case's process a folder of its own under the executable's.
  set(properties ENVIRONMENT "XDG_STATE_HOME=${RK_TEST_STATE_HOME}/${name}")
  # A property of the discovered tests holds one value, never a list.
  if(ARG_TIME_SCALE)
    list(APPEND properties ENVIRONMENT_MODIFICATION "RK_TIME_SCALE=set:${ARG_TIME_SCALE}")
  endif()
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# The folder of the whole-program checks' twins of the updater executables.
set(RK_TEST_PROGRAM_DIR ${PROJECT_BINARY_DIR}/test-programs)

# rk_add_flag_program(NAME SOURCES ... LIBS ... [DEFINITIONS ...]): an executable that takes the
# updater-active flag. NAME has the machine's flag key (os_flag_key) and real time (time_scale)
# and is the one installed; in a build with tests, its twin NAME-test has the tests' keys
# (os_flag_key_test) and time scale (time_scale_test) and lies in RK_TEST_PROGRAM_DIR under NAME,
# for the whole-program checks, which run side by side.
function(rk_add_flag_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  set(targets ${name})
  set(keys os_flag_key)
  set(scales time_scale)
  if(RK_BUILD_TESTS)
    list(APPEND targets ${name}-test)
    list(APPEND keys os_flag_key_test)
    list(APPEND scales time_scale_test)
  endif()
  foreach(target key scale IN ZIP_LISTS targets keys scales)
    add_executable(${target} ${ARG_SOURCES})
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
    target_link_libraries(${target} PRIVATE rk_options ${ARG_LIBS} ${key} ${scale})
    rk_use_resources(${target})
    rk_use_translations(${target})
  endforeach()
  if(RK_BUILD_TESTS)
    set_target_properties(${name}-test PROPERTIES OUTPUT_NAME ${name}
                                                  RUNTIME_OUTPUT_DIRECTORY ${RK_TEST_PROGRAM_DIR})
  endif()
endfunction()
