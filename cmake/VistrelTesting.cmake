# vistrel_add_gtest(NAME SOURCE... [LABELS LABEL...])
#
# A GoogleTest executable of the project: built into build/tests/ with the project's
# warnings, linked to GoogleTest's main, and its tests found by CTest once it is built.
# Each LABEL is set on every test of the executable (ctest -L LABEL runs them) and adds the
# executable to the target LABEL_tests, which builds just the tests carrying that label
# (scripts/test-sanitizers.sh builds and runs the "threads" tests this way under
# ThreadSanitizer). The caller links what the tests exercise.
function(vistrel_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${VISTREL_WARNINGS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  set(properties)
  if(arg_LABELS)
    set(properties PROPERTIES LABELS "${arg_LABELS}")
    foreach(label IN LISTS arg_LABELS)
      if(NOT TARGET ${label}_tests)
        add_custom_target(${label}_tests)
      endif()
      add_dependencies(${label}_tests ${name})
    endforeach()
  endif()
  # Listing the tests loads LibTorch, which takes a while on a loaded machine.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${properties})
endfunction()
