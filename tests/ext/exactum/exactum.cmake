# The decimal engine (linked in directly) against python3's decimal, and the
# Exactum class from scripts.
set(EXACTUM_ENGINE_SOURCES exactum_record.cc exactum_addsub.cc exactum_muldiv.cc exactum_round.cc exactum_text.cc exactum_power.cc)
list(TRANSFORM EXACTUM_ENGINE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/ext/exactum/)
kestrin_test(exactum_engine_test ${CMAKE_CURRENT_LIST_DIR}/engine_test.cc ${EXACTUM_ENGINE_SOURCES})
target_include_directories(exactum_engine_test PRIVATE ${CMAKE_SOURCE_DIR}/ext/exactum)
kestrin_test(exactum_class_test ${CMAKE_CURRENT_LIST_DIR}/class_test.cc)
kestrin_test(exactum_math_test ${CMAKE_CURRENT_LIST_DIR}/math_test.cc)
