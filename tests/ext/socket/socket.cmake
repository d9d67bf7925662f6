# The socket module, each test binary in a network namespace of its own.
foreach(t constants addrinfo resolver basicsocket tcp udp load option socket_class socket_instance unix)
  kestrin_test(socket_${t}_test ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cc)
endforeach()
