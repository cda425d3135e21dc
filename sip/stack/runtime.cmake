# Stack runtime: addresses, transports, stream framing, transactions, DNS, the stack loop,
# and the engine's additions to it: the relay link transport and the DNS fallback cache.
set(SIP_RUNTIME_SOURCES
  stack/BadRequest.cpp
  stack/DnsCache.cpp
  stack/DnsResolver.cpp
  stack/DnsUtil.cpp
  stack/FdSet.cpp
  stack/SelectInterruptor.cpp
  stack/SipStack.cpp
  stack/StackThread.cpp
  stack/StreamFramer.cpp
  stack/TcpTransport.cpp
  stack/TlsTransport.cpp
  stack/TransactionController.cpp
  stack/Transport.cpp
  stack/Tuple.cpp
  stack/UdpTransport.cpp
  stack/ZurTransport.cpp
)
set(SIP_RUNTIME_LIBS)
