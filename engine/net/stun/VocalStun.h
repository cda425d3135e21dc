#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace korvane {

// Classic STUN (RFC 3489) client: Binding Requests out, Binding Responses in,
// and the NAT-type test built on them. Addresses and ports are in host byte
// order; network order appears only on the wire. No authentication and no
// server side. Thread-safe: no shared state (random ids come from OpenSSL).

enum NatType : int {
  NatTypeUnknown = 0,
  NatTypeOpen = 1,
  NatTypeFullCone = 2,
  NatTypeRestricted = 3,
  NatTypePortRestricted = 4,
  NatTypeSymmetric = 5,
  NatTypeSymmetricFirewall = 6,
  NatTypeBlocked = 7,
  NatTypeFailure = 8,
};

struct StunAddress4 {
  uint16_t port = 0;
  uint32_t addr = 0;
};
struct StunAtrAddress4 {
  uint8_t pad = 0;
  uint8_t family = 0;
  StunAddress4 ipv4;
};
struct StunAtrChangeRequest {
  uint32_t value = 0;
};
struct StunAtrString {
  char value[256] = {};
  uint16_t sizeValue = 0;
};
struct StunAtrError {
  uint16_t pad = 0;
  uint8_t errorClass = 0;
  uint8_t number = 0;
  char reason[256] = {};
  uint16_t sizeReason = 0;
};
struct StunAtrUnknown {
  uint16_t attrType[8] = {};
  uint16_t numAttributes = 0;
};
struct StunAtrIntegrity {
  char hash[20] = {};
};

using StunTransactionId = std::array<uint8_t, 16>;

struct StunMsgHdr {
  uint16_t msgType = 0;
  uint16_t msgLength = 0;
  StunTransactionId id{};
};

constexpr uint16_t kStunBindRequest = 0x0001;
constexpr uint16_t kStunBindResponse = 0x0101;
constexpr uint16_t kStunBindErrorResponse = 0x0111;
constexpr uint16_t kStunDefaultPort = 3478;
constexpr uint32_t kStunChangeIpFlag = 0x4;
constexpr uint32_t kStunChangePortFlag = 0x2;

struct StunMessage {
  StunMsgHdr msgHdr;
  bool hasMappedAddress = false;
  StunAtrAddress4 mappedAddress;
  bool hasResponseAddress = false;
  StunAtrAddress4 responseAddress;
  bool hasChangeRequest = false;
  StunAtrChangeRequest changeRequest;
  bool hasSourceAddress = false;
  StunAtrAddress4 sourceAddress;
  bool hasChangedAddress = false;
  StunAtrAddress4 changedAddress;
  bool hasUsername = false;
  StunAtrString username;
  bool hasPassword = false;
  StunAtrString password;
  bool hasMessageIntegrity = false;
  StunAtrIntegrity messageIntegrity;
  bool hasErrorCode = false;
  StunAtrError errorCode;
  bool hasUnknownAttributes = false;
  StunAtrUnknown unknownAttributes;
  bool hasReflectedFrom = false;
  StunAtrAddress4 reflectedFrom;
  bool hasXorMappedAddress = false;
  StunAtrAddress4 xorMappedAddress;
  bool xorOnly = false;
  bool hasServerName = false;
  StunAtrString serverName;
  bool hasSecondaryAddress = false;
  StunAtrAddress4 secondaryAddress;
};

namespace Stun {

// A random value from the system's strong source (never a clock-seeded generator).
int stunRand();
// A Binding Request with a fresh random id whose first byte is `test` when not 0,
// and a ChangeRequest attribute (value 4 for changeIp plus 2 for changePort).
void stunBuildReqSimple(StunMessage* message, const StunAtrString& user, bool changePort, bool changeIp,
                        unsigned int test);
// Encodes ChangeRequest, ResponseAddress, Username, SourceAddress,
// ChangedAddress, MappedAddress (in that order, those present); 0 when it
// does not fit. `pass` is accepted for the interface only: no integrity is sent.
unsigned int stunEncodeMessage(const StunMessage& message, char* out, unsigned int outSize,
                               const StunAtrString& pass, bool verbose);
bool stunParseMessage(const char* data, unsigned int size, StunMessage& message, bool verbose);

bool stunParseHostName(const char* name, unsigned int& ip, unsigned short& port, unsigned short fallbackPort);
bool stunParseServerName(const char* name, StunAddress4& server);

// The change flags of one numbered test (1, 5, 10, 11: none; 2, 4: IP; 3: port).
void stunTestFlags(int test, bool& changeIp, bool& changePort);
// Sends one numbered Binding Request; the id sent goes to *sentId when given.
// False when the datagram could not be sent.
bool stunSendTest(int sock, StunAddress4& server, const StunAtrString& user, const StunAtrString& pass, int test,
                  bool verbose, StunTransactionId* sentId = nullptr);

// A socket whose public address is in *mapped, or -1. The answer counts only
// when it is a Binding Response carrying the whole id sent, comes from the
// server's address and port, and holds a MappedAddress. Waits at most waitMs
// in all. A socket given by the caller stays open either way.
int stunOpenSocket(StunAddress4& server, StunAddress4* mapped, int localPort, StunAddress4* localInterface,
                   bool verbose, int* existingSocket, int waitMs = 2000);

// Knobs of the NAT-type test; the defaults are the product's.
struct NatTestOptions {
  int waitMs = 200;   // one quiet wait
  int timeouts = 7;   // quiet waits before the run ends
  int sendPauseMs = 10;
  // Whether a local socket can bind this address (the "not behind a NAT" probe);
  // empty: try to bind it.
  std::function<bool(uint32_t)> addressIsLocal;
};

// RFC 3489 classification; see NatType. Answers count only with the whole id
// of their test and from the address that test's answer must come from.
// When the answer that decides between a cone and a symmetric NAT never comes,
// the result is NatTypeUnknown, never a cone type.
int stunNatType(StunAddress4& server, bool verbose, bool* preservesPort, bool* willHairpin, int localPort,
                StunAddress4* localInterface, int* socket1, int* socket2,
                const NatTestOptions& options = NatTestOptions());

const char* natTypeName(int type);

}  // namespace Stun

}  // namespace korvane
