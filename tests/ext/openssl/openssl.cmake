# The openssl module: its core and error machinery, BN, digests, HMAC and
# PBKDF2, ciphers, against published vectors, the openssl command and python3's
# hashlib, hmac, ints and (Debian's) cryptography package.
find_package(OpenSSL 3.0 REQUIRED)
foreach(t core bn digest cipher pkey rand_engine)
  kestrin_test(openssl_${t}_test ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cc)
  target_include_directories(openssl_${t}_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(openssl_${t}_test PRIVATE OpenSSL::Crypto)
  target_compile_definitions(openssl_${t}_test PRIVATE
    OPENSSL_TEST_CONF="${CMAKE_CURRENT_LIST_DIR}/openssl.cnf")
endforeach()
