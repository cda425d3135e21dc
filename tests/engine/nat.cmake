# NAT discovery, the media connection pool and a tone over a pool connection on
# each path, against the testbed's STUN and relay servers on loopback only.
velto_add_test(test_engine_nat
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nat/NatHelperTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nat/ConnectionPoolTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nat/ConnectionToneTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nat/NetPropertiesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nat/StartUpNetworkTest.cpp
  LIBS Korvane velto_stun_server velto_zavrelay_server
  TIMEOUT 180)
