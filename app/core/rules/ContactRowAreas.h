#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

#include "app/core/session/ContactPresence.h"

namespace velto {

// The geometry and the press rules of a contact list row, without widgets:
// the row cell draws the areas and its press handling asks these functions
// what a release does. Coordinates are the row's, y down.
namespace contactrow {

constexpr qreal kGroupRowHeight = 20;
constexpr qreal kContactRowHeight = 23;
constexpr qreal kSelectedRowHeight = 127;

qreal rowHeight(bool isGroup, bool selected);

enum class Area {
  None,
  MenuButton,    // the small pop-up mark at the right edge
  CallHalf,      // left half of the call split button
  CallMenuHalf,  // right half
  Video,
  IM,
  SMS,
  File,
  Arrow,
  HomeLine,
  MobileLine,
  PlanLine,
};

// The natural sizes of the pictures that size the areas.
struct Sizes {
  QSizeF popup{12, 12};
  QSizeF callMenu{56, 30};
  QSizeF im{34, 30};  // also the video button
  QSizeF sms{34, 30};
  QSizeF file{34, 30};
  QSizeF arrow{22, 22};
};

QRectF areaRect(Area area, const QRectF& frame, const Sizes& sizes = {});
// The first area holding the point, in the order the release tests them:
// menu button, call-menu half, call half, home, mobile, plan, video, IM,
// file, arrow, SMS.
Area areaAt(const QPointF& point, const QRectF& frame, const Sizes& sizes = {});

// What the selected contact offers.
struct Conditions {
  bool sipRegistered = false;
  bool xmppRegistered = false;
  bool systemEntry = false;
  bool callSupport = false;  // the profile has at least one number
  bool imSupport = false;
  bool fileSupport = false;
  bool smsSupport = false;    // a mobile number for SMS
  bool hasSipNumber = false;  // what the video button calls
  bool ownCamera = false;     // the engine has a capture device to send from
  bool hasHomeNumber = false;
  bool hasMobileNumber = false;
  bool planLineShown = false;  // the plan interface is on and the contact no system entry
  bool userActive = false;
};

enum class Action {
  None,
  OpenCallMenu,
  CallContact,
  CallHome,
  EditHomeNumber,
  CallMobile,
  EditMobileNumber,
  PlanActive,    // learn about the plan
  PlanInactive,  // tell the contact to get active
  VideoCall,
  OpenChat,
  SendFile,
  OpenArrowMenu,
  InviteToSms,
};

// The action of a release in `area` of the selected row.
Action actionForRelease(Area area, const Conditions& conditions);
// Whether a press in the area draws the button pressed.
bool pressable(Area area, const Conditions& conditions);
QString actionName(Action action);

// The presence picture of a contact row and the note beside the name.
struct Presence {
  QString picture;
  QString note;
  bool operator==(const Presence&) const = default;
};
struct PresenceFacts {
  std::optional<ContactPresence> state;
  QString statusNote;
  bool takesOfflineMessages = false;  // not a system entry and offline messages supported
  bool phoneBookId = false;
  bool hasSipNumber = false;
  bool hasHomeNumber = false;
  bool hasMobileNumber = false;
};
Presence presenceFor(const PresenceFacts& facts);

}  // namespace contactrow
}  // namespace velto
