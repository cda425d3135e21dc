# Chat ids, SIP addresses and presence items; the stream client's connection,
# threads and login.
target_sources(Korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/JabberUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SipUtils.cpp)
