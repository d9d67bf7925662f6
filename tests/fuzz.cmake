# kestrin_fuzz_target(NAME SRC): a libFuzzer target over the host and its
# modules, built with -DKESTRIN_FUZZ=ON under clang (see README.md, "Fuzzing").
function(kestrin_fuzz_target name src)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE kestrin)
  set_target_properties(${name} PROPERTIES BUILD_RPATH ${KESTRIN_LIB_DIR})
  add_dependencies(${name} kestrin_modules)
endfunction()
