/*
 * Holds the shared checks as inline functions that take a Keychain by reference, so test programs
 * for different stores can run the same steps. One drives generic items through store, replace,
 * read and remove; the other stores one internet item and queries it with a table of attribute
 * sets. Their steps build on what earlier steps left in the keychain, so the order matters, and a
 * full run removes what it stored.
 */
#pragma once

// Checks every keychain must pass, run against the encrypted file store
// (test_app_core) and against gnome-keyring's Secret Service (test_app_keychain).

#include <gtest/gtest.h>

#include "app/core/services/Keychain.h"

namespace keychaincases {

using velto::fourCharCode;
using velto::Keychain;
using velto::KeychainStatus;

// Expects no item for alice under the service at the start. A failed ASSERT returns from this
// function only, so the caller goes on and items stored up to then stay behind.
inline void setReplaceReadRemove(Keychain& keychain, const QString& service = QStringLiteral("Velto5")) {
  EXPECT_EQ(keychain.genericPasswordForServiceName(service, QStringLiteral("alice")).status, KeychainStatus::notFound);
  ASSERT_EQ(keychain.setGenericPassword(QStringLiteral("first"), service, QStringLiteral("alice")), KeychainStatus::ok);
  ASSERT_EQ(keychain.setGenericPassword(QStringLiteral("other"), service, QStringLiteral("bob")), KeychainStatus::ok);
  // Sets alice again after bob, so the reads below prove a replacement that leaves the neighbour
  // alone. The text mixes two- and three-byte UTF-8 with a character that takes a surrogate pair
  // in a QString, so a lossy conversion would show.
  ASSERT_EQ(keychain.setGenericPassword(QStringLiteral("sëcret ✓ 𝄞"), service, QStringLiteral("alice")),
            KeychainStatus::ok);

  const velto::KeychainRead read = keychain.genericPasswordForServiceName(service, QStringLiteral("alice"));
  EXPECT_EQ(read.status, KeychainStatus::ok);
  EXPECT_EQ(read.password, QStringLiteral("sëcret ✓ 𝄞")) << "replaced, and read back identical";
  EXPECT_EQ(keychain.genericPasswordForServiceName(service, QStringLiteral("bob")).password, QStringLiteral("other"));
  EXPECT_EQ(keychain.genericPasswordForServiceName(QStringLiteral("Other app"), QStringLiteral("alice")).status,
            KeychainStatus::notFound);

  EXPECT_EQ(keychain.removeGenericPasswordForServiceName(service, QStringLiteral("alice")), KeychainStatus::ok);
  EXPECT_EQ(keychain.genericPasswordForServiceName(service, QStringLiteral("alice")).status, KeychainStatus::notFound);
  EXPECT_EQ(keychain.removeGenericPasswordForServiceName(service, QStringLiteral("alice")), KeychainStatus::notFound);

  // An empty password removes the item; an incomplete item changes nothing.
  EXPECT_EQ(keychain.setGenericPassword(QString(), service, QStringLiteral("bob")), KeychainStatus::ok);
  EXPECT_EQ(keychain.genericPasswordForServiceName(service, QStringLiteral("bob")).status, KeychainStatus::notFound);
  EXPECT_EQ(keychain.setGenericPassword(QStringLiteral("x"), service, QString()), KeychainStatus::invalidItem);
  EXPECT_EQ(keychain.setGenericPassword(QStringLiteral("x"), QString(), QStringLiteral("bob")),
            KeychainStatus::invalidItem);
}

struct InternetCase {
  const char* name;
  const char* domain;
  const char* path;
  std::uint16_t port;
  std::uint32_t protocol;
  std::uint32_t authType;
  bool found;
};

// The first row repeats the attributes the item is stored with; each later row changes one of them
// and must miss. Zero is a value to match, not a wildcard: asking for port 5060 does not find the
// item stored with port 0.
inline const InternetCase kInternetCases[] = {
    {"same", "", "", 0, fourCharCode("sip "), 0, true},
    {"otherPort", "", "", 5060, fourCharCode("sip "), 0, false},
    {"otherProtocol", "", "", 0, fourCharCode("http"), 0, false},
    {"otherAuthType", "", "", 0, fourCharCode("sip "), fourCharCode("dflt"), false},
    {"otherDomain", "realm", "", 0, fourCharCode("sip "), 0, false},
    {"otherPath", "", "/x", 0, fourCharCode("sip "), 0, false},
};

// The secondary SIP account's item is found only by all of its attributes.
inline void internetItemsMatchEveryAttribute(Keychain& keychain,
                                             const QString& server = QStringLiteral("sip2.velto.test")) {
  const QString account = QStringLiteral("second");
  ASSERT_EQ(keychain.setInternetPassword(QStringLiteral("pw2"), server, QString(), account, QString(), 0,
                                         fourCharCode("sip "), 0),
            KeychainStatus::ok);
  for (const InternetCase& c : kInternetCases) {
    // The item is stored with null strings, while fromUtf8 of "" gives an empty string that is not
    // null. The "same" row passes only if the store treats the two as equal.
    const velto::KeychainRead read =
        keychain.internetPasswordForServerName(server, QString::fromUtf8(c.domain), account,
                                               QString::fromUtf8(c.path), c.port, c.protocol, c.authType);
    EXPECT_EQ(read.status, c.found ? KeychainStatus::ok : KeychainStatus::notFound) << c.name;
    // A miss must also hand back an empty password, so a caller that ignores the status gets
    // nothing.
    EXPECT_EQ(read.password, c.found ? QStringLiteral("pw2") : QString()) << c.name;
  }
  EXPECT_EQ(keychain.genericPasswordForServiceName(server, account).status, KeychainStatus::notFound)
      << "a generic item is another kind";
  EXPECT_EQ(keychain.removeInternetPasswordForServerName(server, QString(), account, QString(), 0,
                                                         fourCharCode("sip "), 0),
            KeychainStatus::ok);
}

}  // namespace keychaincases
