# Chat ids, SIP addresses and presence items; the stream client's connection,
# threads and login.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/JClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JClientChat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JabberUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneRosterEventsListener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NonSaslAuth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PresenceItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RosterItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RosterManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RosterVCard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SipUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VCardRequestMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XmppEventBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XMPPUserAgent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamNegotiation.cpp)
if(NOT TARGET PkgConfig::IKSEMEL)
  pkg_check_modules(IKSEMEL REQUIRED IMPORTED_TARGET GLOBAL iksemel)
endif()
target_link_libraries(${engine_floor} PUBLIC PkgConfig::IKSEMEL)
