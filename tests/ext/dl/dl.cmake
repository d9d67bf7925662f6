# The dl module over the C fixture library built here.
add_library(ffi_fixture SHARED ${CMAKE_CURRENT_LIST_DIR}/fixture.c)
set_target_properties(ffi_fixture PROPERTIES C_VISIBILITY_PRESET hidden)
# Callbacks raise through the fixture's frames: give them unwind information.
target_compile_options(ffi_fixture PRIVATE -fexceptions)
foreach(t handle cfunc cptr callback)
  kestrin_test(dl_${t}_test ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cc)
  target_compile_definitions(dl_${t}_test PRIVATE FFI_FIXTURE_PATH="$<TARGET_FILE:ffi_fixture>")
  add_dependencies(dl_${t}_test ffi_fixture)
endforeach()
