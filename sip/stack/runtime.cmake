# Stack runtime: addresses, transports, stream framing, transactions, DNS, the stack loop.
set(SIP_RUNTIME_SOURCES
  stack/DnsUtil.cpp
  stack/FdSet.cpp
  stack/SelectInterruptor.cpp
  stack/StreamFramer.cpp
  stack/Tuple.cpp
)
set(SIP_RUNTIME_LIBS)
