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

# Where the tests' updaters keep their update history (XDG_STATE_HOME).
set(RK_TEST_STATE_HOME ${PROJECT_BINARY_DIR}/test-state)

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

# rk_add_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [RESOURCE_LOCK ...]): a GoogleTest
# executable whose cases CTest runs one by one. Tests that touch the machine-wide updater flag
# take RESOURCE_LOCK updater_flag so that CTest never runs two of them at once.
function(rk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE rk_options ${ARG_DEPS} GTest::gtest GTest::gtest_main
                                        GTest::gmock)
  include(GoogleTest)
  # Updates that tests run are recorded in a history of the build tree's, never the user's.
  set(properties ENVIRONMENT "XDG_STATE_HOME=${RK_TEST_STATE_HOME}")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
