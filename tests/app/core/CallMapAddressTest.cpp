/*
 * Checks how the call map's web address is built from a base address and the two parties' names,
 * which addresses are refused, and what the map view does with each navigation. Building returns
 * an optional that is empty on refusal, so the tests assert its presence before they read it. The
 * navigation policy is tested apart from that, against a fixed map address.
 */
#include "app/core/calls/CallMapAddress.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

using velto::CallMapNavigation;
using velto::CallMapParties;
using velto::callMapAddress;
using velto::callMapNavigation;

TEST(CallMapAddress, NamesBySlotAndProfileEscapedWhole) {
  // The base already carries a query, so the names have to be appended to it and key must survive.
  const QString base = QStringLiteral("https://map.example.net/callmap?key=1");
  struct Case {
    const char* name;
    CallMapParties parties;
    // Expected values after decoding: name1 is the contact's display name on slot 0, or the number
    // on slot 1 or without a display name; name2 is the full name, or the network name if that is
    // empty.
    QString name1, name2;
  };
  const std::vector<Case> cases = {
      {"a known contact on slot 0", {"Alice Example", "alice", "+15551234", 0, "Bob Smith"}, "Bob Smith",
       "Alice Example"},
      {"no full name: the network name", {"", "alice", "+15551234", 0, "Bob"}, "Bob", "alice"},
      {"slot 1: always the number", {"Alice", "alice", "+15551234", 1, "Bob"}, "+15551234", "Alice"},
      {"a contact without a display name", {"Alice", "alice", "+15551234", 0, ""}, "+15551234", "Alice"},
      {"a name that would add parameters", {"A&b=c", "alice", "1", 0, "x&name2=evil"}, "x&name2=evil", "A&b=c"},
      {"names beyond ASCII", {QStringLiteral("Zoë Ørsted"), "zoe", "1", 0, QStringLiteral("Łukasz 李")},
       QStringLiteral("Łukasz 李"), QStringLiteral("Zoë Ørsted")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = callMapAddress(base, QString(), c.parties);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host(), QStringLiteral("map.example.net"));
    const QUrlQuery query(*url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("key")), QStringLiteral("1"));
    // Asking for all values exposes injected ones: unescaped, "x&name2=evil" would cut name1 to
    // "x" and give name2 a second value, "evil".
    EXPECT_EQ(query.allQueryItemValues(QStringLiteral("name1"), QUrl::FullyDecoded), QStringList{c.name1});
    EXPECT_EQ(query.allQueryItemValues(QStringLiteral("name2"), QUrl::FullyDecoded), QStringList{c.name2});
    // Three items are key, name1 and name2; an unescaped "A&b=c" would add a fourth, b.
    EXPECT_EQ(query.queryItems().size(), 3);
  }
}

TEST(CallMapAddress, OnlyHttpsAddressesWithAHost) {
  const CallMapParties parties{"Alice", "alice", "1", 0, ""};
  struct Case {
    const char* name;
    QString base, fromTo;
    // Empty means that the address must be refused.
    std::optional<QString> expected;
  };
  const std::vector<Case> cases = {
      {"the from-to address when there is no base", "", "https://map.example.net/fromto?id=7",
       QStringLiteral("https://map.example.net/fromto?id=7")},
      {"neither value", "", "", std::nullopt},
      {"plain http", "http://map.example.net/m?x=1", "", std::nullopt},
      {"a file", "", "file:///etc/passwd", std::nullopt},
      {"script", "", "javascript:alert(1)", std::nullopt},
      {"no host", "https:///m", "", std::nullopt},
      {"credentials in the address", "", "https://u:p@map.example.net/", std::nullopt},
      {"not an address", "", "::::", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = callMapAddress(c.base, c.fromTo, parties);
    // This has to stop the case on a mismatch, because the expected value is dereferenced below
    // whenever an address came back.
    ASSERT_EQ(url.has_value(), c.expected.has_value());
    if (url) {
      // The from-to address is expected unchanged: ?id=7 gains no name1 or name2, although the
      // parties are passed in.
      EXPECT_EQ(url->toString(), *c.expected);
    }
  }
}

TEST(CallMapNavigationPolicy, InViewOnlyHttpsOnTheMapHostLinksToTheOpener) {
  const QUrl map(QStringLiteral("https://map.example.net/callmap?name1=a"));
  struct Case {
    const char* name;
    QString target;
    // True for a link the user followed, false for redirects, script jumps and the page's own
    // load.
    bool user;
    CallMapNavigation expected;
  };
  const std::vector<Case> cases = {
      {"the page itself", "https://map.example.net/callmap?name1=a", false, CallMapNavigation::LoadInView},
      {"a redirect on the map host", "https://MAP.example.net/tiles/1", false, CallMapNavigation::LoadInView},
      {"a redirect to another host", "https://evil.example.org/", false, CallMapNavigation::Ignore},
      {"a script jump to plain http", "http://map.example.net/", false, CallMapNavigation::Ignore},
      {"another port", "https://map.example.net:8443/", false, CallMapNavigation::Ignore},
      {"a script jump to a file", "file:///etc/passwd", false, CallMapNavigation::Ignore},
      {"a followed link", "https://elsewhere.example.com/", true, CallMapNavigation::OpenInBrowser},
      {"a followed link on the map host", "https://map.example.net/about", true, CallMapNavigation::OpenInBrowser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The user flag outweighs the host: /about on the map host still opens in the browser. Without
    // it, scheme, host and port must all match, so port 8443 is ignored, while MAP.example.net
    // passes because host names ignore case.
    EXPECT_EQ(callMapNavigation(QUrl(c.target), map, c.user), c.expected);
  }
}
