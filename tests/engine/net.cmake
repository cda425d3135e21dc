# Socket helpers, proxy tunnel and host lookup: real sockets on 127.0.0.1 only;
# every lookup asks a loopback resolver port with nothing on it.
velto_add_test(test_engine_net
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/net/BlowFishTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/FailureCasesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/HostLookupTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/LoopbackResolver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/MD5Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/ProxyTunnelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/RouteWatchTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/TransportUtilsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/ZavCmdObjectTest.cpp
  LIBS Korvane
  TIMEOUT 120)
