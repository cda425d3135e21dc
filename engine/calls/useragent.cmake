# The SIP user agent: a slot's invite-session and dialog-set handler, and
# the interceptors that take over single calls from it (conference participants).
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SipUserAgent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InviteSessionInterceptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConferenceCallISI.cpp)
