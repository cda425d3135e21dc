# The XMPP stream client's own parts: chat ids, SIP addresses, presence items,
# login decisions, and connection and login against scripted loopback servers.
velto_add_test(test_engine_xmpp_client
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/xmppclient/JClientScriptedTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmppclient/JidTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmppclient/PresenceItemTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmppclient/StreamNegotiationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmppclient/VCardRequestMgrTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmppclient/XMPPUserAgentTest.cpp
  LIBS Korvane velto_xmppscript velto_testcerts
  TIMEOUT 120)
