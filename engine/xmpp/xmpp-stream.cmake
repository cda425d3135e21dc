# XML stream over iksemel with TLS (OpenSSL) and SASL, the stanza types and
# builders, the stream client base and the discovery responder.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ClientBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Disco.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SaslDigestMd5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StanzaTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamTls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamWrapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XmlStream.cpp)
if(NOT TARGET PkgConfig::IKSEMEL)
  pkg_check_modules(IKSEMEL REQUIRED IMPORTED_TARGET GLOBAL iksemel)
endif()
target_link_libraries(${engine_floor} PUBLIC PkgConfig::IKSEMEL PRIVATE OpenSSL::SSL OpenSSL::Crypto)
