# The host library's dynamic symbols: its public API alone.
add_test(NAME HostLibrary.ExportsOnlyThePublicApi
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/exports_test.py $<TARGET_FILE:kestrin>
                 ${CMAKE_SOURCE_DIR}/include)
