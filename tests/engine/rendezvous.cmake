# Local-network presence: service names, the rendezvous header, browse results
# and the nearby map; with avahi-daemon on a private system bus when it can run.
velto_add_test(test_engine_rendezvous
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rendezvous/RendezvousTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rendezvous/RendezvousAvahiTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/proxies/ProxyPeers.cpp
  LIBS Korvane
  TIMEOUT 120)
