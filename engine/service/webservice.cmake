# The web-service client: operation directory, request frame, XML replies, and
# the contact and profile model.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneXML.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneXMLResponse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneXMLAccount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneXMLContact.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneXMLMetaIm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneXMLCalls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneXMLSms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneXMLSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneXMLBlocking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneXMLAlerts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneXMLConference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KorvaneXMLFriends.cpp)
find_package(EXPAT REQUIRED)
target_link_libraries(${engine_floor} PRIVATE EXPAT::EXPAT)
