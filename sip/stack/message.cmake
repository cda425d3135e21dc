# Stack message layer: strings, URIs, headers, messages, bodies (SDP), builders.
set(SIP_MESSAGE_SOURCES
  stack/Contents.cpp
  stack/Data.cpp
  stack/Headers.cpp
  stack/HeaderTypes.cpp
  stack/Helper.cpp
  stack/MethodTypes.cpp
  stack/Mime.cpp
  stack/NameAddr.cpp
  stack/Parameters.cpp
  stack/ParseBuffer.cpp
  stack/SdpContents.cpp
  stack/SdpParse.cpp
  stack/SipMessage.cpp
  stack/Uri.cpp
)
set(SIP_MESSAGE_LIBS)
