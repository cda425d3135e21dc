#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velto {

// How an SMS text is cut and paid: one function for the counter and the
// price, so what the counter says is what the send costs.
namespace smssegments {

inline constexpr int kSegmentLength = 160;

// The segments a text of `length` characters goes out as: 0 for an empty
// text, else one per started 160 characters (160 is one, 161 two).
int segmentsFor(int length);

// The counter: the segment being typed (at least 1) and the characters left
// in it ("SMS #1: 160 characters left" for an empty text; 160 characters
// are "SMS #1: 0 characters left").
struct Counter {
  int segment = 1;
  int left = kSegmentLength;
  bool operator==(const Counter&) const = default;
};
Counter counterFor(int length);
QString counterText(int length);

// The credit a text needs: its segments times each recipient's price.
double creditNeeded(int length, const QList<double>& prices);
// Whether the balance (the service's text, a number) covers `needed`; a
// missing or unreadable balance covers nothing.
bool coveredBy(double needed, const std::optional<QString>& balance);

// The number as the service takes it: its digits ("+1 503-555" is "1503555").
QString serviceNumber(const QString& number);

}  // namespace smssegments
}  // namespace velto
