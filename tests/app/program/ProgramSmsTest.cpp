// SMS replies in the composed program: the gateway's message as the engine
// hands it to the session (the testbed's chat server has no SMS gateway
// component), its SMS chat opened and priced by the service simulator, and
// the answer sent as an SMS the simulator sees.
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/chat/SMSChatObject.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/core/bridge/EngineNotificationHandlers.h"
#include "app/shell/SessionSms.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/program/ProgramTestbed.h"

namespace velto::programtest {
namespace {

class ProgramSms : public ProgramTestbed {
 protected:
  std::string serviceData() const override { return "balance alice 5.00\nsms-price 1503|US|0.05\n"; }
  // The SendSMS requests (not the price checks) that carried `message`: their numbers.
  QStringList smsSentWith(const std::string& message) const {
    QStringList to;
    for (const auto& r : servers->simulator()->requests())
      if (r.operation == "tellafriend/sendSms" && r.param("priceOnly") != "1" && r.param("message") == message)
        to << QString::fromStdString(r.param("toNumber"));
    return to;
  }
};

TEST_F(ProgramSms, AReplyFromTheGatewayShowsInItsSmsChatAndTheAnswerGoesOutAsSms) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  ShellSession& shell = program->shell();
  ASSERT_TRUE(processEventsUntil([&] { return shell.chatWindow() && shell.sms() && session->balance(); }, kDeadline));
  const QString domain = session->xmppDomain().value_or(QString());
  const QString gateway = QStringLiteral("15035550100@sms.") + domain;
  ASSERT_TRUE(session->isSmsChatId(gateway)) << gateway.toStdString();

  emit shell.handlers().messageReceived(
      ChatMessage{gateway + QStringLiteral("/gw"), std::nullopt, QStringLiteral("(sms) running late?"), QString()});
  SMSChatObject* chat = nullptr;
  ASSERT_TRUE(processEventsUntil(
      [&] {
        chat = shell.sms()->chat(QStringLiteral("15035550100 - SMS@sms.") + domain);
        return chat && chat->recipients().size() == 1 && chat->requestsInFlight() == 0;
      },
      kEffectDeadline))
      << servers->logs();
  EXPECT_EQ(shell.chatWindow()->findChat(gateway), nullptr);
  EXPECT_EQ(shell.chatWindow()->currentPage(), chat);
  EXPECT_EQ(chat->recipients().front().number, QStringLiteral("15035550100"));
  ASSERT_TRUE(chattests::waitReady(*chat->transcript()));
  const auto shown = [&] {
    return chattests::ask(*chat->transcript(), QStringLiteral("document.getElementById('contents').innerText")).toString();
  };
  EXPECT_TRUE(shown().contains(QStringLiteral("(sms) running late?"))) << shown().toStdString();

  chat->inputField()->setPlainText(QStringLiteral("ten minutes"));
  ASSERT_TRUE(chat->sendButton()->isEnabled());
  QTest::mouseClick(chat->sendButton(), Qt::LeftButton);
  ASSERT_TRUE(processEventsUntil([&] { return !smsSentWith("ten minutes").isEmpty() && chat->requestsInFlight() == 0; },
                                 kEffectDeadline))
      << servers->logs();
  EXPECT_EQ(smsSentWith("ten minutes"), QStringList{"15035550100"});
  EXPECT_TRUE(shown().contains(QStringLiteral("Sent to 15035550100"))) << shown().toStdString();
  EXPECT_FALSE(chattests::shot(shell.chatWindow(), kGroup, "sms-reply-answered").isEmpty());
}

}  // namespace
}  // namespace velto::programtest
