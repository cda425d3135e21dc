# The SIP user agent: a slot's invite-session and dialog-set handler.
target_sources(Korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SipUserAgent.cpp)
