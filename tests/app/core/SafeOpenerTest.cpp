/*
 * Checks which links an opener passes on to the desktop and what it leaves in the log when it
 * refuses one. A table of links runs against a fake opener whose opened() list shows what got past
 * the scheme check, so a refused link has to leave that list empty. The remaining tests cover a
 * desktop that fails on an accepted link, and the log line of a refusal. That last test replaces
 * the process-wide preferences and has to put them back.
 */
#include "app/core/services/SafeOpener.h"

#include <fstream>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "app/core/services/CLogger.h"
#include "platform/FakePreferences.h"

namespace {

// The name becomes the suffix of the generated test's name, so it must be unique in the table and
// hold no blanks or punctuation.
struct SchemeCase {
  const char* name;
  const char* link;
  bool opened;
};

class SafeOpenerSchemes : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(SafeOpenerSchemes, OpensOnlyWebAndMailLinks) {
  const SchemeCase& c = GetParam();
  velto::FakeSafeOpener opener;
  EXPECT_EQ(opener.open(QString::fromUtf8(c.link)), c.opened);
  // Fatal on purpose: first() below needs a non-empty list.
  ASSERT_EQ(opener.opened().size(), c.opened ? 1 : 0);
  if (c.opened) {
    EXPECT_EQ(opener.opened().first(), QUrl(QString::fromUtf8(c.link).trimmed()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, SafeOpenerSchemes,
    ::testing::Values(SchemeCase{"http", "http://www.velto.test/buy", true},
                      SchemeCase{"https", "https://www.velto.test/ztl?x=1", true},
                      SchemeCase{"httpsInCapitals", "HTTPS://www.velto.test/", true},
                      SchemeCase{"mailto", "mailto:support@velto.test", true},
                      SchemeCase{"blanksAround", "  https://velto.test/  ", true},
                      SchemeCase{"file", "file:///etc/passwd", false},
                      SchemeCase{"javascript", "javascript:alert(1)", false},
                      SchemeCase{"data", "data:text/html,<b>x</b>", false},
                      SchemeCase{"ownScheme", "velto5:call?number=123", false},
                      SchemeCase{"smb", "smb://server/share", false},
                      SchemeCase{"ftp", "ftp://velto.test/file", false},
                      SchemeCase{"noScheme", "www.velto.test", false},
                      SchemeCase{"relativePath", "/usr/bin/xterm", false},
                      SchemeCase{"httpWithoutHost", "http:///path", false},
                      SchemeCase{"mailtoWithoutAddress", "mailto:", false},
                      SchemeCase{"notAUrl", "http://exa mple.test/", false},
                      SchemeCase{"empty", "", false}, SchemeCase{"blank", "   ", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SafeOpener, ADesktopFailureIsReportedNotThrown) {
  velto::FakeSafeOpener opener;
  opener.setFailOpens(true);
  EXPECT_FALSE(opener.open(QStringLiteral("https://velto.test/")));
  // The attempt is recorded although it failed, which tells a desktop failure from a refusal.
  EXPECT_EQ(opener.opened().size(), 1);
}

}  // namespace

namespace {

std::string lastLogLine() {
  std::ifstream in(velto::CLogger::sharedInstance().GetLogPath());
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

TEST(SafeOpener, LogsARefusalByItsSchemeWithoutTheLink) {
  platform::setStandardPreferences(std::make_unique<platform::FakePreferences>(
      std::map<std::string, std::string>{{"debugLevel", "1"}}));
  velto::FakeSafeOpener opener;
  EXPECT_FALSE(opener.open(QStringLiteral("file:///home/alice/secret-token-123")));
  const std::string line = lastLogLine();
  // Put back before the checks; line is a copy and no longer needs the fake.
  platform::setStandardPreferences(nullptr);
  EXPECT_NE(line.find("SafeOpener: refused a link with scheme \"file\""), std::string::npos) << line;
  // An empty line would pass here, so the check above has to find the refusal first.
  EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
}

}  // namespace
