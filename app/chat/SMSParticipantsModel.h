#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QSet>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

#include "app/core/chat/MucContactObject.h"

namespace velto {

// The recipients of an SMS chat for the list beside its transcript, in
// their order (by id, without regard to case). Each row's lines come from
// SMSRecipientRowText as roles; what a record lacks is logged once per
// recipient, not at every paint. Main thread.
class SMSParticipantsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { UserIdRole = Qt::UserRole + 1, NumberRole, CountryRole, PriceRole, StandaloneRole, AvatarRole };
  // The profile's full name (empty: none) and picture (null: none).
  using NameFor = std::function<QString(const QString& userId)>;
  using AvatarFor = std::function<QImage(const QString& userId)>;

  explicit SMSParticipantsModel(NameFor nameFor, AvatarFor avatarFor = {}, QObject* parent = nullptr);

  void setRecipients(std::vector<SMSMucContactObject> recipients);
  const std::vector<SMSMucContactObject>& recipients() const { return mRecipients; }
  // Lists the recipient in its place, or replaces the listed one with its
  // id (its row repainted, the selection kept).
  void putRecipient(const SMSMucContactObject& recipient);
  // Drops the recipient; false when it was not listed.
  bool removeRecipient(const QString& userId);
  // The row of the recipient with that id (without case); -1 when not listed.
  int rowOf(const QString& userId) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The SMS list has no column title.
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  SMSRecipientRowText rowText(const SMSMucContactObject& recipient) const;
  void logGaps(const SMSMucContactObject& recipient);

  NameFor mNameFor;
  AvatarFor mAvatarFor;
  std::vector<SMSMucContactObject> mRecipients;
  QSet<QString> mLogged;  // lower-cased ids whose gaps were logged
};

// One recipient row, 62 pixels and a 2-pixel gap below: a 48-pixel picture
// (painted when the profile has none), the name in bold, a painted mobile
// mark with the number, the country in bold and the price, each cut at the
// tail.
class SMSMucContactCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 62;
  static constexpr int kGap = 2;

  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace velto
