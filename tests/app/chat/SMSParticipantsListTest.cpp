// The SMS recipients' rows under Xvfb.
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/chat/SMSParticipantsModel.h"
#include "tests/support/Screenshots.h"

namespace velto {
namespace {

// Fills the recipients model with three made-up contacts, shows it in a list view and compares
// what each role returns with the expected text. The helper below builds one contact; the model
// takes names and faces from two callbacks and sorts the contacts by id itself. The view must be
// exposed before row heights and the scroll bar are read, and removal comes last because it
// changes the rows the earlier checks rely on.
SMSMucContactObject smsListRecipient(const char* id, const char* number, const char* country, std::optional<QString> price,
                                     bool standalone = false) {
  SMSMucContactObject r;
  r.userId = QString::fromUtf8(id);
  r.mobileNumber = QString::fromUtf8(number);
  r.country = QString::fromUtf8(country);
  r.setPrice(price);
  r.standaloneNumber = standalone;
  return r;
}

TEST(SMSParticipantsList, RowsShowNameNumberCountryAndPriceInIdOrder) {
  // Both callbacks know just one id. For the others the empty name makes the row show the part of
  // the id before the @, as row 0 does with 15551230002.
  SMSParticipantsModel model(
      [](const QString& id) {
        if (id.startsWith(QLatin1String("15551230004@"))) return QStringLiteral("Bob <b>Builder</b> with a long name");
        return QString();
      },
      [](const QString& id) {
        if (!id.startsWith(QLatin1String("15551230004@"))) return QImage();
        QImage face(48, 48, QImage::Format_ARGB32);
        face.fill(QColor(200, 90, 60));
        return face;
      });
  // Given out of id order on purpose, so the checks on id(0) to id(2) prove sorting. The price
  // "-1" must read as unknown, and the empty number and country must turn into their placeholder
  // words.
  model.setRecipients({smsListRecipient("4420712340000@sms.velto.test", "", "", std::nullopt, true),
                       smsListRecipient("15551230004@sms.velto.test", "+1 555 123 0004", "United States",
                                        QStringLiteral("0.05")),
                       smsListRecipient("15551230002@sms.velto.test", "+1 555 123 0002", "Canada", QStringLiteral("-1"))});
  QListView view;
  view.setModel(&model);
  view.setItemDelegate(new SMSMucContactCell(&view));
  view.setSelectionMode(QAbstractItemView::SingleSelection);
  // Three rows of 64 pixels plus 12 spare give a height of 204, while 150 pixels of width are too
  // few for the long name.
  view.resize(150, 3 * 64 + 12);
  view.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  ASSERT_EQ(model.rowCount(), 3);
  const auto id = [&](int row) { return model.index(row).data(SMSParticipantsModel::UserIdRole).toString(); };
  EXPECT_EQ(id(0), "15551230002@sms.velto.test");
  EXPECT_EQ(id(1), "15551230004@sms.velto.test");
  EXPECT_EQ(id(2), "4420712340000@sms.velto.test");
  EXPECT_EQ(model.index(0).data(Qt::DisplayRole).toString(), "15551230002");
  EXPECT_EQ(model.index(0).data(SMSParticipantsModel::PriceRole).toString(), "SMS Price: price unknown");
  EXPECT_EQ(model.index(1).data(Qt::DisplayRole).toString(), "Bob <b>Builder</b> with a long name");
  EXPECT_EQ(model.index(2).data(SMSParticipantsModel::NumberRole).toString(), "Unknown");
  EXPECT_EQ(model.index(2).data(SMSParticipantsModel::CountryRole).toString(), "Unspecified");
  EXPECT_EQ(model.index(1).data(Qt::AccessibleTextRole).toString(),
            "Bob <b>Builder</b> with a long name, +1 555 123 0004, United States, SMS Price: $0.05 each");
  EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole), QVariant());
  for (int row = 0; row < 3; ++row) EXPECT_EQ(view.visualRect(model.index(row)).height(), 64) << row;
  // The lines are cut, never scrolled sideways.
  EXPECT_FALSE(view.horizontalScrollBar()->isVisible());

  view.selectionModel()->select(model.index(1), QItemSelectionModel::ClearAndSelect);
  screenshots::save(&view, QStringLiteral("sms-chat"), QStringLiteral("sms-participants"));

  // The upper-case host still matches the stored id, so ids compare without regard to case there.
  // The second call returns false because the row is already gone.
  EXPECT_TRUE(model.removeRecipient(QStringLiteral("15551230004@SMS.velto.test")));
  EXPECT_FALSE(model.removeRecipient(QStringLiteral("15551230004@sms.velto.test")));
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(id(1), "4420712340000@sms.velto.test");
}

}  // namespace
}  // namespace velto
