/*
 * Checks reasonFor against a table of raw engine texts and the phrases it must show for them. The
 * phrase depends on the service as well as the text, so a row needs all three values.
 */
#include "app/core/bridge/EngineRefusals.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using enginerefusal::Service;

TEST(EngineRefusals, EachEngineTextBecomesOurPhraseForTheService) {
  struct Case {
    Service service;
    const char* engineText;
    const char* shown;
  };
  // Blank text is where the services differ: "" means no answer for ChatServer and WebService but
  // a refusal for Sms, where only the timeout text counts as no answer. Two spaces count as blank
  // too.
  const Case cases[] = {
      {Service::ChatServer, "you cannot add yourself to your buddylist!", "you cannot add yourself"},
      {Service::ChatServer, "invalid jid: addBuddy(): ", "the address is not valid"},
      {Service::ChatServer, "must connect to network before calling addBuddy(): ", "not connected to the chat server"},
      {Service::ChatServer, "cannot call this function before calling startXmppUserAgent( ... )",
       "not connected to the chat server"},
      {Service::ChatServer, "30000:xmpp subsystem not connected", "not connected to the chat server"},
      {Service::ChatServer, "", "the chat server did not answer"},
      {Service::ChatServer, "  ", "the chat server did not answer"},
      {Service::ChatServer, "<b>item-not-found</b> in KorvaneAPIChat.cpp", "the chat server refused it"},
      {Service::WebService, "Error creating XML object", "the service did not answer"},
      {Service::WebService, "", "the service did not answer"},
      {Service::WebService, "must connect to network before calling getVoicemailSettings()", "not connected to the service"},
      {Service::WebService, "HTTP 500 from /ws/forwarding", "the service refused it"},
      {Service::Sms, "", "the service refused it"},
      {Service::Sms, "request timed out", "the service did not answer"},
      {Service::Sms, "sendSMS(): balance 0 < 0.12", "the service refused it"},
  };
  for (const Case& c : cases) {
    const QString shown = enginerefusal::reasonFor(c.service, QString::fromUtf8(c.engineText));
    // EXPECT lets later rows run after a mismatch, and the streamed engine text tells which row
    // failed.
    EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.engineText;
    // None of the engine's own words come through.
    const QString engine = QString::fromUtf8(c.engineText).trimmed();
    // QString::contains is true for an empty string, so without the guard the blank rows would
    // fail.
    if (!engine.isEmpty()) EXPECT_FALSE(shown.contains(engine)) << c.engineText;
  }
}

}  // namespace
}  // namespace velto
