/*
 * Supplies ready-made SIP text for tests and a printer for Data. PrintTo sits in the same
 * namespace as Data because GoogleTest finds it by argument-dependent lookup. The messages are
 * built from one another: the INVITE carries the SDP offer as its body, while the 401 stands alone
 * with no body. The constants are inline, so including the header in several sources still gives
 * one object each.
 */
#pragma once

#include <ostream>
#include <string>

#include "sip/stack/Data.h"

namespace sip {
// Readable values in test failures.
inline void PrintTo(const Data& d, std::ostream* os) { *os << '"' << std::string_view(d) << '"'; }
}  // namespace sip

// Messages shared by the message-layer tests and the benchmark.
namespace sip::testmsg {

// Payload type 13 is listed on the audio line without an a=rtpmap line, so a parser has to accept
// a format known only by its number.
inline const std::string kSdpOffer =
    "v=0\r\n"
    "o=VeltoProject 1804289383 1 IN IP4 192.0.2.10\r\n"
    "s=VeltoAudioSession\r\n"
    "i=lan:192.168.1.20:5004\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\n"
    "m=audio 5004 RTP/AVP 97 0 8 3 101 13\r\n"
    "a=rtpmap:97 speex/16000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:3 GSM/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=rtcp:5005\r\n"
    "m=video 5004 RTP/AVP 34 99\r\n"
    "a=rtpmap:34 H263/90000\r\n"
    "a=rtpmap:99 H264/90000\r\n"
    "a=rtcp:5005\r\n";

// Content-Length is taken from the offer's size on each call, so kSdpOffer can be edited without
// breaking the framing.
inline std::string inviteWithSdp() {
  return "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds;rport\r\n"
         "Max-Forwards: 70\r\n"
         "To: Bob <sip:bob@biloxi.example.com>\r\n"
         "From: \"Alice A.\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
         "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
         "CSeq: 314159 INVITE\r\n"
         "Contact: <sip:alice@192.0.2.10:5060;transport=udp>\r\n"
         "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, INFO\r\n"
         "Supported: replaces, timer\r\n"
         "User-Agent: Velto5/2.0.02 (Velto)\r\n"
         "Subject: Lunch\r\n"
         "CQBM: 244\r\n"
         "JabberID: alice@im.atlanta.example.com\r\n"
         "Content-Type: application/sdp\r\n"
         "Content-Length: " +
         std::to_string(kSdpOffer.size()) + "\r\n\r\n" + kSdpOffer;
}

// The Via's received and rport values differ from its sent-by address and port, as when a request
// crossed a NAT. The two WWW-Authenticate literals join into one header line, since the first has
// no line end.
inline const std::string kRegister401 =
    "SIP/2.0 401 Unauthorized\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKnashds7;received=198.51.100.4;rport=5062\r\n"
    "From: <sip:alice@atlanta.example.com>;tag=a73kszlfl\r\n"
    "To: <sip:alice@atlanta.example.com>;tag=b27e1a1d33761e85846fc98f5f3a7e58.e8c1\r\n"
    "Call-ID: 1j9FpLxk3uxtm8tn@192.0.2.10\r\n"
    "CSeq: 1 REGISTER\r\n"
    "WWW-Authenticate: Digest realm=\"atlanta.example.com\", "
    "nonce=\"ea9c8e88df84f1cec4341ae6cbe5a359\", qop=\"auth\", algorithm=MD5, opaque=\"\", stale=FALSE\r\n"
    "Server: kamailio (5.6.3 (x86_64/linux))\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

}  // namespace sip::testmsg
