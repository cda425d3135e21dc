# Stack message layer: strings, URIs, headers, messages, bodies (SDP), builders.
set(SIP_MESSAGE_SOURCES)
set(SIP_MESSAGE_LIBS)
