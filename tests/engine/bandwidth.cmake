# The connection type and bandwidth test: two relays of the testbed's ZAV relay
# server pointed at each other, loopback shaped with tc (tbf) in a network
# namespace of the test's own.
velto_add_test(test_engine_bandwidth
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bandwidth/ConnectionTypeTest.cpp
  LIBS Korvane velto_zavrelay_server
  TIMEOUT 180)
