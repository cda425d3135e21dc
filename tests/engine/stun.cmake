# STUN client and NAT-type test against the testbed's scripted STUN server on
# 127.0.0.1 and 127.0.0.2 only.
velto_add_test(test_engine_stun
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stun/StunMessageTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stun/StunMappingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stun/NatTypeTest.cpp
  LIBS Korvane velto_stun_server
  TIMEOUT 120)
