# Receive loops of media transports: framed packets off a relay link, datagrams
# from the negotiated source.
target_sources(Korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DatagramMediaReceiver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamMediaReceiver.cpp)
