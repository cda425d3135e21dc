# Socket helpers, proxy tunnel and host lookup: real sockets on 127.0.0.1 only.
velto_add_test(test_engine_net
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/net/HostLookupTest.cpp
  LIBS Korvane
  TIMEOUT 120)
