/*
 * Pins the edge cases of a set of static helpers: comparisons that tolerate missing values, index
 * checks, joining of key and value pairs, and the building of SMS chat ids. The helpers take their
 * input as arguments, except that the ids of anonymous SMS chats also depend on a running number
 * kept between calls.
 */
#include "app/core/services/CommonUtils.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using velto::CommonUtils;

TEST(CommonUtils, ToleratesMissingValuesInComparisons) {
  // Letter case is ignored, but a null string equals nothing, not even another null string.
  // Callers cannot use this to test that two values are both missing.
  EXPECT_TRUE(CommonUtils::IsEqualNSString(QStringLiteral("Alice"), QStringLiteral("aLICE")));
  EXPECT_FALSE(CommonUtils::IsEqualNSString(QStringLiteral("alice"), QString()));
  EXPECT_FALSE(CommonUtils::IsEqualNSString(QString(), QString()));
  // The fraction does not count and is not rounded either: 3.7 compares as 3, not as 4.
  EXPECT_TRUE(CommonUtils::IsEqualNSNumber(3, 3.7));
  EXPECT_FALSE(CommonUtils::IsEqualNSNumber(3, QVariant()));
}

TEST(CommonUtils, ValidatesIndexes) {
  const QVariantList empty;
  const QVariantList two = {1, 2};
  EXPECT_FALSE(CommonUtils::ValidateArrayIndex(&empty, 0));
  EXPECT_FALSE(CommonUtils::ValidateArrayIndex(nullptr, 0));
  EXPECT_TRUE(CommonUtils::ValidateArrayIndex(&two, 1));
  // With two entries the last valid index is 1, so an index equal to the size is already refused.
  EXPECT_FALSE(CommonUtils::ValidateArrayIndex(&two, 2));
  EXPECT_FALSE(CommonUtils::ValidateArrayIndex(&two, -1));
}

TEST(CommonUtils, JoinsEntriesInTheirOrder) {
  // The separator follows each entry, the last one included, hence the trailing semicolon.
  EXPECT_EQ(CommonUtils::NSDictToNSString({{QStringLiteral("k"), QStringLiteral("v")}}, QStringLiteral("="),
                                          QStringLiteral(";")),
            QStringLiteral("k=v;"));
  // The entries keep the order they were passed in and are not sorted by key: b stays before a.
  EXPECT_EQ(CommonUtils::NSDictToNSString({{QStringLiteral("b"), QStringLiteral("1")}, {QStringLiteral("a"), QStringLiteral("2")}},
                                          QStringLiteral(":"), QStringLiteral("\n")),
            QStringLiteral("b:1\na:2\n"));
  // Qt treats null and empty strings as equal here, so this accepts either as the result.
  EXPECT_EQ(CommonUtils::NSDictToNSString({}, QStringLiteral("="), QStringLiteral(";")), QString());
}

TEST(CommonUtils, BuildsSmsChatIds) {
  EXPECT_EQ(CommonUtils::MakeSMSJabberID(QStringLiteral("4930123"), QStringLiteral("velto.test")),
            QStringLiteral("4930123@sms.velto.test"));
  // A display name is used for the id when there is one; otherwise the part of the address before
  // the @ stands in. With neither, as for "@velto.test" below, there is no id at all.
  EXPECT_EQ(CommonUtils::GetUniqueSMSChatID(QStringLiteral("bob@velto.test"), QStringLiteral("Bob Builder"),
                                            QStringLiteral("velto.test")),
            std::optional<QString>(QStringLiteral("Bob Builder - SMS@sms.velto.test")));
  EXPECT_EQ(CommonUtils::GetUniqueSMSChatID(QStringLiteral("bob@velto.test"), QString(), QStringLiteral("velto.test")),
            std::optional<QString>(QStringLiteral("bob - SMS@sms.velto.test")));
  EXPECT_FALSE(CommonUtils::GetUniqueSMSChatID(QStringLiteral("@velto.test"), QString(), QStringLiteral("velto.test")));

  // The anonymous chats count on, whatever chats with recipients came between.
  const auto first = CommonUtils::GetUniqueSMSChatID(std::nullopt, QString(), QStringLiteral("velto.test"));
  (void)CommonUtils::GetUniqueSMSChatID(QStringLiteral("carol@velto.test"), QString(), QStringLiteral("velto.test"));
  const auto second = CommonUtils::GetUniqueSMSChatID(std::nullopt, QString(), QStringLiteral("velto.test"));
  // Both optionals are dereferenced below, so the test has to stop here if one is empty.
  ASSERT_TRUE(first && second);
  const QRegularExpression shape(QStringLiteral("^My SMS Chat \\((\\d+)\\)@sms\\.velto\\.test$"));
  const auto a = shape.match(*first);
  const auto b = shape.match(*second);
  ASSERT_TRUE(a.hasMatch() && b.hasMatch()) << first->toStdString() << " " << second->toStdString();
  // Only the difference is checked, because the first number depends on how many anonymous ids the
  // process has made before. The id made for carol in between must not use up a number.
  EXPECT_EQ(b.captured(1).toInt(), a.captured(1).toInt() + 1);
}

}  // namespace
