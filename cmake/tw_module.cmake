# tw_module(NAME SRCS ... DEPS ... PRIVATE_DEPS ... TESTS ... TEST_DEPS ... LABEL ...)
# One static library per domain module (target tw_NAME) and, when TESTS are given, one
# test executable (tw_NAME_test) registered with CTest. DEPS are public: use them only
# for libraries whose types appear in the module's headers.
#
# LABEL (required with TESTS) is the CTest label of every test in the executable, after
# the most that any of them needs, so that `ctest -L unit` is a quick subset:
#   unit     in-process logic; temporary files at most
#   service  a real SQLite database or file store, no HTTP
#   http     a server on loopback, the node process or another child process
# Test executables link tw_testing (temporary folders, environment); those that talk HTTP
# or start processes add tw_testing_http to TEST_DEPS.
function(tw_module NAME)
  cmake_parse_arguments(M "" "LABEL" "SRCS;DEPS;PRIVATE_DEPS;TESTS;TEST_DEPS" ${ARGN})
  add_library(tw_${NAME} STATIC ${M_SRCS})
  target_include_directories(tw_${NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tw_${NAME} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  if(M_TESTS AND NOT M_LABEL MATCHES "^(unit|service|http)$")
    message(FATAL_ERROR "tw_module(${NAME}): LABEL must be unit, service or http")
  endif()
  if(M_TESTS AND TW_BUILD_TESTS)
    add_executable(tw_${NAME}_test ${M_TESTS})
    target_link_libraries(tw_${NAME}_test PRIVATE tw_${NAME} tw_testing ${M_TEST_DEPS})
    gtest_discover_tests(tw_${NAME}_test DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "TW_BIN_DIR=${CMAKE_BINARY_DIR}/bin" LABELS ${M_LABEL})
  endif()
endfunction()
