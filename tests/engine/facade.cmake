# The facade: values, notification centre, the `Korvane` object and its web
# operations against the service simulator on 127.0.0.1.
velto_add_test(test_engine_facade
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/facade/ValueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/facade/NotificationCenterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/facade/KorvaneTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/facade/KorvaneWebTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/facade/KorvaneBridgesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/facade/KorvaneOperationsTest.cpp
  LIBS Korvane velto_service_sim velto_platform
  TIMEOUT 120)
