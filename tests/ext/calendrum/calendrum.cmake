# Calendar dates: the conversions against independent calendars, the
# reference days, readers, validity, constructors and zone offsets, moves
# and comparisons.
kestrin_test(calendrum_test ${CMAKE_CURRENT_LIST_DIR}/calendar_oracle_test.cc
             ${CMAKE_CURRENT_LIST_DIR}/dates_test.cc ${CMAKE_CURRENT_LIST_DIR}/zone_test.cc
             ${CMAKE_CURRENT_LIST_DIR}/moves_test.cc ${CMAKE_CURRENT_LIST_DIR}/strftime_test.cc
             ${CMAKE_CURRENT_LIST_DIR}/datetime_test.cc ${CMAKE_CURRENT_LIST_DIR}/strptime_test.cc
             ${CMAKE_CURRENT_LIST_DIR}/parse_test.cc ${CMAKE_CURRENT_LIST_DIR}/parse_shapes_test.cc
             ${CMAKE_CURRENT_LIST_DIR}/strict_parse_test.cc ${CMAKE_CURRENT_LIST_DIR}/iso8601_construction_test.cc
             ${CMAKE_CURRENT_LIST_DIR}/frags_test.cc)
