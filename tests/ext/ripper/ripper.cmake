# The ripper module: the Ripper class, scanner events of every literal kind
# checked against hand-derived tables, and the round trip of source text.
foreach(t lifecycle scanner_events round_trip)
  kestrin_test(ripper_${t}_test ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cc ${CMAKE_CURRENT_LIST_DIR}/event_recorder.cc)
endforeach()
kestrin_test(ripper_parser_events_test ${CMAKE_CURRENT_LIST_DIR}/parser_events_test.cc)
