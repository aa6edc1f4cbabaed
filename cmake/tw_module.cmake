# tw_module(NAME SRCS ... DEPS ... PRIVATE_DEPS ... TESTS ... TEST_DEPS ...)
# One static library per domain module (target tw_NAME) and, when TESTS are given, one
# test executable (tw_NAME_test) registered with CTest. DEPS are public: use them only
# for libraries whose types appear in the module's headers.
function(tw_module NAME)
  cmake_parse_arguments(M "" "" "SRCS;DEPS;PRIVATE_DEPS;TESTS;TEST_DEPS" ${ARGN})
  add_library(tw_${NAME} STATIC ${M_SRCS})
  target_include_directories(tw_${NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tw_${NAME} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  if(M_TESTS AND TW_BUILD_TESTS)
    add_executable(tw_${NAME}_test ${M_TESTS})
    target_link_libraries(tw_${NAME}_test PRIVATE tw_${NAME} tw_testing ${M_TEST_DEPS})
    gtest_discover_tests(tw_${NAME}_test DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "TW_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  endif()
endfunction()
