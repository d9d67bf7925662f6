# The encoding registry, enc/charsetlist, the Encoding class and the
# encoding-aware String methods.  The binary exports its own declaration
# entry points, which the modules it loads then call (registry_call_log.cc).
kestrin_test(registry_test ${CMAKE_CURRENT_LIST_DIR}/registry_test.cc ${CMAKE_CURRENT_LIST_DIR}/registry_call_log.cc)
target_link_libraries(registry_test PRIVATE ${CMAKE_DL_LIBS})
target_link_options(registry_test PRIVATE "-Wl,--export-dynamic-symbol=kx_charsetlist_*"
                    "-Wl,--export-dynamic-symbol=kx_enc_set_base")
