# The facade: values, the notification centre and the `Korvane` object.
target_sources(Korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NotificationCenter.cpp)
target_sources(Korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Korvane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneBridges.cpp)
target_sources(Korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WebResult.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneProfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneHistory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneFriends.cpp)
target_sources(Korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneCalls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneMedia.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneAccount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneMessaging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneConference.cpp)
