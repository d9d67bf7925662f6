# The fiddle module over the C fixture library of the dl tests.
foreach(t function handle_pointer closure)
  kestrin_test(fiddle_${t}_test ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cc)
  target_compile_definitions(fiddle_${t}_test PRIVATE FFI_FIXTURE_PATH="$<TARGET_FILE:ffi_fixture>")
  add_dependencies(fiddle_${t}_test ffi_fixture)
endforeach()
