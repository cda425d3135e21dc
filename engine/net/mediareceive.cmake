# Receive loops of media transports: framed packets off a relay link, datagrams
# from the negotiated source; the wake-up that stops them at once.
target_sources(${engine_floor} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DatagramMediaReceiver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamMediaReceiver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StopWake.cpp)
