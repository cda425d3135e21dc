/*
 * Shows one card at a time by refilling widgets that are built once in the constructor. showCard()
 * copies the card into mCard, and the handlers for numbers, plan and profile read mCard when they
 * fire, so their connections serve one card after another. Rates and the plan status act on
 * whatever card is held at that moment and name no card themselves, so they have to be applied
 * after the showCard() they belong to.
 */
#include "app/mainwindow/BusinessCardView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/rules/ProfileObject.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/Palette.h"
#include "app/widgets/PlainText.h"
#include "app/widgets/VeltoLinkButton.h"

namespace velto {

BusinessCardView::BusinessCardView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("businessCardView"));
  setAccessibleName(tr("Business Card"));
  // Without this the white window colour set below would not be painted for a child widget.
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  mAvatar = new QLabel(this);
  mAvatar->setFixedSize(48, 48);
  mAvatar->setAccessibleName(tr("Picture"));
  row->addWidget(mAvatar, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(1);
  mName = new QLabel(this);
  mName->setTextFormat(Qt::PlainText);
  mName->setAccessibleName(tr("Name"));
  QFont bold = mName->font();
  bold.setBold(true);
  mName->setFont(bold);
  mLocation = new QLabel(this);
  mLocation->setTextFormat(Qt::PlainText);
  mLocation->setAccessibleName(tr("Location"));
  column->addWidget(mName);
  column->addWidget(mLocation);
  for (int i = 0; i < 3; ++i) {
    mBoxes[i] = new QWidget(this);
    mBoxes[i]->setAutoFillBackground(true);
    auto* box = new QHBoxLayout(mBoxes[i]);
    box->setContentsMargins(2, 0, 2, 0);
    mSlots[i] = new VeltoLinkButton(mBoxes[i]);
    mSlots[i]->setAccessibleName(tr("Number %1").arg(i + 1));
    mKinds[i] = new QLabel(mBoxes[i]);
    mKinds[i]->setFixedSize(16, 16);
    box->addWidget(mKinds[i]);
    box->addWidget(mSlots[i], 0, Qt::AlignLeft);
    box->addStretch();
    column->addWidget(mBoxes[i]);
    connect(mSlots[i], &QPushButton::clicked, this, [this, i] {
      // The button outlives the card it was filled for, so its index is checked against the
      // present one.
      if (i < mCard.numberSlots.size()) emit numberClicked(mCard.numberSlots[i].number);
    });
  }
  mPlanBox = new QWidget(this);
  auto* plan = new QHBoxLayout(mPlanBox);
  plan->setContentsMargins(2, 0, 2, 0);
  plan->setSpacing(0);
  mPlanLabel = new QLabel(mPlanBox);
  mPlanLabel->setTextFormat(Qt::PlainText);
  mPlanButton = new VeltoLinkButton(mPlanBox);
  mPlanButton->setAccessibleName(tr("ZTL Status"));
  plan->addWidget(mPlanLabel);
  plan->addWidget(mPlanButton, 0, Qt::AlignLeft);
  plan->addStretch();
  column->addWidget(mPlanBox);
  connect(mPlanButton, &QPushButton::clicked, this, [this] {
    if (mPlanActive) {
      emit planActiveClicked();
    } else {
      emit planInactiveClicked(mCard.chatId);
    }
  });
  auto* buttons = new QHBoxLayout();
  mAdd = new QPushButton(tr("Add Contact"), this);
  mAdd->setAccessibleName(tr("Add Contact"));
  mBlock = new QPushButton(tr("Block Caller"), this);
  mBlock->setAccessibleName(tr("Block Caller"));
  mProfile = new QPushButton(tr("View Profile"), this);
  mProfile->setAccessibleName(tr("View Profile"));
  for (QPushButton* b : {mAdd, mBlock, mProfile}) buttons->addWidget(b);
  buttons->addStretch();
  column->addLayout(buttons);
  row->addLayout(column, 1);
  connect(mAdd, &QPushButton::clicked, this, &BusinessCardView::addContactClicked);
  connect(mBlock, &QPushButton::clicked, this, &BusinessCardView::blockCallerClicked);
  connect(mProfile, &QPushButton::clicked, this, [this] { emit viewProfileClicked(mCard.chatId); });
  // Puts the widgets into the state of an empty card before the first showCard().
  clear();
}

void BusinessCardView::clear() { showCard(BusinessCard(), QImage()); }

void BusinessCardView::showCard(const BusinessCard& card, const QImage& avatar) {
  mCard = card;
  mName->setText(card.name);
  mLocation->setText(card.location);
  mLocation->setVisible(!card.location.isEmpty());
  // A given picture keeps its shape: 96 by 48 becomes 48 by 24.
  const QImage face = avatar.isNull() ? ProfileObject::avatarDefault48(devicePixelRatioF())
                                      : avatar.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  mAvatar->setPixmap(QPixmap::fromImage(face));
  // isEmpty() reads mCard, so this relies on the assignment at the top.
  mAvatar->setVisible(!isEmpty());
  // Numbers fill the boxes from the top: two numbers show boxes 0 and 1 and hide box 2. A fourth
  // number would get no box.
  for (int i = 0; i < 3; ++i) {
    const bool used = i < card.numberSlots.size();
    mBoxes[i]->setVisible(used);
    if (!used) continue;
    const CardSlot& slot = card.numberSlots[i];
    widgets::setPlainText(mSlots[i], slot.number);
    mKinds[i]->setPixmap(Artwork::shared().pixmap(slot.picture, devicePixelRatioF(), QSizeF(16, 16)));
    QPalette p = mBoxes[i]->palette();
    // Alpha 128 lets about half of the white behind through, which gives roughly (255, 255, 178).
    // Plain white has to be set as well, because the boxes are reused and would keep the last
    // card's yellow.
    p.setColor(QPalette::Window, slot.highlighted ? QColor(255, 255, 102, 128) : QColor(Qt::white));
    mBoxes[i]->setPalette(p);
  }
  styleSlots();
  // A status shown so far belonged to the previous card. The line stays hidden until
  // setPlanStatus() is called for this one.
  mPlanBox->setVisible(false);
  mAdd->setVisible(card.showAddContact);
  mBlock->setVisible(card.showBlockCaller);
  mProfile->setVisible(card.showViewProfile);
}

void BusinessCardView::styleSlots() {
  for (int i = 0; i < 3 && i < mCard.numberSlots.size(); ++i) {
    // The cast holds because the constructor puts nothing but VeltoLinkButton objects into mSlots.
    static_cast<VeltoLinkButton*>(mSlots[i])->setIsBold(mCard.numberSlots[i].bold);
    mSlots[i]->setToolTip(mCard.numberSlots[i].toolTip);
  }
}

void BusinessCardView::setPlanStatus(std::optional<bool> active) {
  if (mCard.planUser.isEmpty() || !active) {
    mPlanBox->setVisible(false);
    return;
  }
  // Kept for the click handler, which picks its signal by it.
  mPlanActive = *active;
  const businesscard::PlanLine line = businesscard::planLine(*active, mCard.name);
  mPlanLabel->setText(line.label);
  widgets::setPlainText(mPlanButton, line.title);
  mPlanButton->setToolTip(line.toolTip);
  mPlanBox->setVisible(true);
}

void BusinessCardView::callOutRateArrived(const businesscard::CallOutRate& rate) {
  // The rate is written into mCard, so it lasts until the next showCard(). Just weight and tooltip
  // are applied again, the number texts stay.
  businesscard::applyCallOutRate(mCard, rate);
  styleSlots();
}

}  // namespace velto
