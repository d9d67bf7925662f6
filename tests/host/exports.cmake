# The host library's dynamic symbols: the interface its users call.
add_test(NAME HostLibrary.ExportsOnlyThePublicApi
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/exports_test.py $<TARGET_FILE:kestrin>
                 ${CMAKE_SOURCE_DIR}/include ${KESTRIN_EXT_DIR} $<TARGET_FILE:kestrin_launcher> ${CMAKE_BINARY_DIR})
