# Engine API: the entry object, its slots, properties and log, its operations.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPI.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPIClips.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPIDataEncap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPIOperation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPILogin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPIMedia.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPISwitches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPISlots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPIStartUp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPIXmpp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPIChat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPIFileTransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAPIConference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaLinkLossThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegistrationHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StartUpNetwork.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserAgentThreads.cpp)
target_link_libraries(${engine_floor} PRIVATE velto_platform velto_sip_dum)

# The shipped clips' digests, built in for the check at each SIP start; a changed
# clip makes CMake run again.
set(velto_clip_digests)
foreach(clip recording_conversation stop_recording_conversation ring ringback)
  set(clip_path ${VELTO_RESOURCE_DIR}/sounds/${clip}.wav)
  file(MD5 ${clip_path} clip_digest)
  string(TOUPPER ${clip} clip_upper)
  list(APPEND velto_clip_digests "VELTO_CLIP_MD5_${clip_upper}=\"${clip_digest}\"")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${clip_path})
endforeach()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/KorvaneAPIClips.cpp PROPERTIES
  COMPILE_DEFINITIONS "${velto_clip_digests}")
