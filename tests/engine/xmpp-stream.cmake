# The XML stream (parser hooks, TLS, SASL), the stanza types and builders, the
# stream client base and the discovery responder. The TLS and SASL cases play
# against a scripted server on 127.0.0.1 with the test CA's certificates.
velto_add_test(test_engine_xmpp_stream
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/xmpp/ClientBaseTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmpp/SaslDigestMd5Test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmpp/StanzaTypesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmpp/XmlStreamParseTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmpp/XmlStreamServerTest.cpp
  LIBS Korvane velto_xmppscript velto_testcerts
  TIMEOUT 120)
