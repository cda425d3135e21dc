# Proxy settings and tunnels through real proxies (tinyproxy: Basic, squid: Digest)
# started by the tests on loopback, with credentials from the environment and the
# desktop keyring (gnome-keyring on a private session bus).
if(TARGET Korvane AND TARGET velto_service_sim)
  velto_add_test(test_engine_proxies
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/proxies/ProxyPeers.cpp
      ${CMAKE_CURRENT_LIST_DIR}/proxies/RealProxyTest.cpp
    LIBS Korvane velto_service_sim PkgConfig::VELTO_GIO PkgConfig::VELTO_SECRET
    TIMEOUT 180)
endif()
