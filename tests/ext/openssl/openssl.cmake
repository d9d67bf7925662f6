# The openssl module: its core and error machinery, BN, digests, HMAC and
# PBKDF2, ciphers, against published vectors, the openssl command and python3's
# hashlib, hmac, ints and (Debian's) cryptography and pyasn1 packages.
find_package(OpenSSL 3.0 REQUIRED)
function(openssl_test t)
  kestrin_test(openssl_${t}_test ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${t}_test.cc)
  target_include_directories(openssl_${t}_test PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  target_link_libraries(openssl_${t}_test PRIVATE OpenSSL::Crypto)
  target_compile_definitions(openssl_${t}_test PRIVATE
    OPENSSL_TEST_CONF="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/openssl.cnf")
endfunction()

foreach(t core bn digest cipher asn1 pkey ec rand_engine)
  openssl_test(${t})
endforeach()

# X.509 names, extensions, attributes, requests and SPKI
openssl_test(x509_name)
openssl_test(x509_ext)
openssl_test(x509_req)

# X.509 certificates, CRLs and stores
openssl_test(x509_cert)
openssl_test(x509_store)
openssl_test(x509_crl)
# The helpers the TLS and PKCS families call, through the module's objects.
kestrin_test(openssl_x509_cert_native_test ${CMAKE_CURRENT_LIST_DIR}/x509_cert_native_test.cc
  $<TARGET_OBJECTS:mod_openssl>)
target_include_directories(openssl_x509_cert_native_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_SOURCE_DIR}/ext/openssl)
target_link_libraries(openssl_x509_cert_native_test PRIVATE OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(openssl_x509_cert_native_test PRIVATE
  OPENSSL_TEST_CONF="${CMAKE_CURRENT_LIST_DIR}/openssl.cnf" OPENSSL_API_COMPAT=0x10100000L)
target_compile_options(openssl_x509_cert_native_test PRIVATE -Wno-deprecated-declarations)

# TLS: in-process pairs stepped without threads, and loopback peers (the
# openssl command, python3's ssl) inside the test binary's network namespace
foreach(t ssl_context ssl_socket ssl_verify ssl_peer)
  openssl_test(${t})
endforeach()

# PKCS#12, PKCS#7 and OCSP
openssl_test(pkcs12)
openssl_test(pkcs7)
openssl_test(ocsp)
# The library's OCSP verification replaced by the test's own, over the
# module's objects.
kestrin_test(openssl_ocsp_native_test ${CMAKE_CURRENT_LIST_DIR}/ocsp_native_test.cc $<TARGET_OBJECTS:mod_openssl>)
target_include_directories(openssl_ocsp_native_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(openssl_ocsp_native_test PRIVATE OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(openssl_ocsp_native_test PRIVATE OPENSSL_TEST_CONF="${CMAKE_CURRENT_LIST_DIR}/openssl.cnf")


# What the module offers its later families has no script-visible caller
# yet: this test links the module's objects and starts the module itself.
kestrin_test(openssl_native_test ${CMAKE_CURRENT_LIST_DIR}/native_test.cc $<TARGET_OBJECTS:mod_openssl>)
target_include_directories(openssl_native_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/ext/openssl)
target_link_libraries(openssl_native_test PRIVATE OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(openssl_native_test PRIVATE OPENSSL_TEST_CONF="${CMAKE_CURRENT_LIST_DIR}/openssl.cnf"
  OPENSSL_API_COMPAT=0x10100000L)
target_compile_options(openssl_native_test PRIVATE -Wno-deprecated-declarations)
