/*
 * Maps a point in a contact row to an area, and an area to the action its release triggers.
 * Drawing and hit testing both rest on areaRect, so a moved button stays in step with its clicks
 * as long as its place is changed there. The action then depends only on the conditions passed in,
 * and pressable asks the same rules, so a button without an action does not look pressed. A
 * separate function picks the presence picture and note.
 */
#include "app/core/rules/ContactRowAreas.h"

#include <QCoreApplication>

namespace velto::contactrow {

namespace {

// Free functions have no class to name the translation context, so it is given here; under another
// name the existing translations would not be found.
QString tr(const char* text) { return QCoreApplication::translate("ContactListCell", text); }

}  // namespace

qreal rowHeight(bool isGroup, bool selected) {
  if (isGroup) return kGroupRowHeight;
  return selected ? kSelectedRowHeight : kContactRowHeight;
}

// The offsets below the name fit the selected row: buttons start at 92 and, 30 high, end at 122 of
// 127. The frame's height is used only to centre the menu button, so in a 23 high row the other
// areas lie below the row.
QRectF areaRect(Area area, const QRectF& f, const Sizes& s) {
  const qreal x = f.x(), y = f.y(), w = f.width(), h = f.height();
  // With the default width of 56 each half is 28: the call half spans 13 to 41 and the menu half
  // 41 to 69.
  const qreal half = s.callMenu.width() - s.callMenu.width() * 0.5;
  switch (area) {
    case Area::MenuButton:
      return QRectF(x + w - 18, y + (h - s.popup.height()) * 0.5, s.popup.width(), s.popup.height());
    case Area::CallHalf:
      return QRectF(x + 13, y + 92, half, s.callMenu.height());
    case Area::CallMenuHalf:
      return QRectF(x + 13 + s.callMenu.width() * 0.5, y + 92, half, s.callMenu.height());
    case Area::Video:
      return QRectF(QPointF(x + 77, y + 92), s.im);
    case Area::IM:
      return QRectF(QPointF(x + 117, y + 92), s.im);
    case Area::SMS:
      return QRectF(QPointF(x + 157, y + 92), s.sms);
    case Area::File:
      return QRectF(QPointF(x + 192, y + 92), s.file);
    case Area::Arrow:
      // Starts 4 lower than its neighbours because the picture is 22 high, not 30: both are then
      // centred on 107.
      return QRectF(QPointF(x + 237, y + 96), s.arrow);
    case Area::HomeLine:
      // Starts at 97 and ends 2 before the right edge, as the mobile line does; the plan line
      // starts further left, at 79, and ends at the same place.
      return QRectF(x + 97, y + 33, w - 99, 13);
    case Area::MobileLine:
      return QRectF(x + 97, y + 49, w - 99, 13);
    case Area::PlanLine:
      return QRectF(x + 79, y + 65, w - 81, 13);
    case Area::None:
      break;
  }
  return {};
}

Area areaAt(const QPointF& point, const QRectF& frame, const Sizes& sizes) {
  // The order matters where areas overlap. In a selected row the menu button covers 57.5 to 69.5
  // down, across the right end of the mobile line (49 to 62) and the plan line (65 to 78). Tested
  // after them, it would lose those clicks.
  for (Area area : {Area::MenuButton, Area::CallMenuHalf, Area::CallHalf, Area::HomeLine, Area::MobileLine,
                    Area::PlanLine, Area::Video, Area::IM, Area::File, Area::Arrow, Area::SMS}) {
    // Half-open rectangles: a point on the shared edge of two areas is in one.
    const QRectF r = areaRect(area, frame, sizes);
    if (point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() && point.y() < r.bottom()) return area;
  }
  return Area::None;
}

Action actionForRelease(Area area, const Conditions& c) {
  // Calls need the SIP registration, chat, files and SMS the XMPP one, so either group can work
  // while the other is off.
  const bool calls = c.sipRegistered && c.callSupport;
  const bool chat = !c.systemEntry && c.xmppRegistered;
  switch (area) {
    case Area::MenuButton:
      return Action::None;
    case Area::CallMenuHalf:
      return calls ? Action::OpenCallMenu : Action::None;
    case Area::CallHalf:
      return calls ? Action::CallContact : Action::None;
    case Area::HomeLine:
      // Even editing a missing number needs the registration. Call support is not asked for, since
      // a contact without numbers must still reach the edit action.
      if (!c.sipRegistered) return Action::None;
      return c.hasHomeNumber ? Action::CallHome : Action::EditHomeNumber;
    case Area::MobileLine:
      if (!c.sipRegistered) return Action::None;
      return c.hasMobileNumber ? Action::CallMobile : Action::EditMobileNumber;
    case Area::PlanLine:
      // The line is not drawn without the plan interface: nothing to press.
      if (c.systemEntry || !c.planLineShown) return Action::None;
      return c.userActive ? Action::PlanActive : Action::PlanInactive;
    case Area::Video:
      // The video call goes to the SIP number: without one there is nothing to
      // call, without a camera nothing to send.
      return calls && c.hasSipNumber && c.ownCamera ? Action::VideoCall : Action::None;
    case Area::IM:
      return chat && c.imSupport ? Action::OpenChat : Action::None;
    case Area::File:
      return chat && c.fileSupport ? Action::SendFile : Action::None;
    case Area::Arrow:
      // The one area that acts whatever the conditions are.
      return Action::OpenArrowMenu;
    case Area::SMS:
      return chat && c.smsSupport ? Action::InviteToSms : Action::None;
    case Area::None:
      break;
  }
  return Action::None;
}

// Only the picture buttons can look pressed. The home, mobile and plan lines may act on release
// but get false here, and so does the menu button.
bool pressable(Area area, const Conditions& c) {
  switch (area) {
    case Area::CallHalf:
    case Area::CallMenuHalf:
    case Area::Video:
    case Area::IM:
    case Area::File:
    case Area::Arrow:
    case Area::SMS:
      return actionForRelease(area, c) != Action::None;
    default:
      return false;
  }
}

QString actionName(Action action) {
  switch (action) {
    case Action::None: return QStringLiteral("none");
    case Action::OpenCallMenu: return QStringLiteral("call menu");
    case Action::CallContact: return QStringLiteral("call contact");
    case Action::CallHome: return QStringLiteral("call home");
    case Action::EditHomeNumber: return QStringLiteral("edit home");
    case Action::CallMobile: return QStringLiteral("call mobile");
    case Action::EditMobileNumber: return QStringLiteral("edit mobile");
    case Action::PlanActive: return QStringLiteral("plan active");
    case Action::PlanInactive: return QStringLiteral("plan inactive");
    case Action::VideoCall: return QStringLiteral("video call");
    case Action::OpenChat: return QStringLiteral("chat");
    case Action::SendFile: return QStringLiteral("send file");
    case Action::OpenArrowMenu: return QStringLiteral("arrow menu");
    case Action::InviteToSms: return QStringLiteral("sms");
  }
  // Reached only by a value outside the enumeration; each named action returns above.
  return {};
}

Presence presenceFor(const PresenceFacts& f) {
  // An unknown state is treated as offline.
  switch (f.state.value_or(ContactPresence::Offline)) {
    case ContactPresence::Available:
      return {QStringLiteral("presence-online-small"), f.statusNote};
    case ContactPresence::OnThePhone:
      return {QStringLiteral("presence-onphone-small"), tr("On the Phone")};
    case ContactPresence::Idle:
      // The peer's own note is left out here, as it is for a peer on the phone or away.
      return {QStringLiteral("presence-idle-small"), QString()};
    case ContactPresence::Away:
      return {QStringLiteral("presence-away-small"), tr("Away")};
    case ContactPresence::DoNotDisturb:
      // The state, and the peer's own note after it when there is one.
      if (f.statusNote.isEmpty()) return {QStringLiteral("presence-away-small"), tr("Do Not Disturb")};
      return {QStringLiteral("presence-away-small"), tr("Do Not Disturb: %1").arg(f.statusNote)};
    default:
      break;
  }
  // The first match decides: offline messages, then a phone book entry with a SIP number, then
  // home, then mobile. A contact with both home and mobile numbers gets the home phone picture.
  QString picture = QStringLiteral("presence-offline-small");
  if (f.takesOfflineMessages) picture = QStringLiteral("contact_offline_available");
  else if (f.phoneBookId && f.hasSipNumber) picture = QStringLiteral("presence-sip-small");
  else if (f.hasHomeNumber) picture = QStringLiteral("presence-phone-small");
  else if (f.hasMobileNumber) picture = QStringLiteral("presence-mobile-small");
  return {picture, f.statusNote};
}

}  // namespace velto::contactrow
