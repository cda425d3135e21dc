/*
 * Works out, from one snapshot of the window's view, selection, registrations and call, which
 * contact and call commands are enabled, checked or visible and what titles they carry.
 * actionRules() first derives a few shared conditions and then sets the items from them; it keeps
 * no state, so the caller has to run it again after a change. An item or title that no branch sets
 * stays at its default. contactActionName() separately gives a command its text name.
 */
#include "app/core/rules/ActionRules.h"

#include <QCoreApplication>

namespace velto {

namespace {

constexpr int kActionRulesContactsView = 1;
constexpr int kActionRulesCallsView = 2;

QString actionRulesTr(const char* text) { return QCoreApplication::translate("MainWindowController", text); }

}  // namespace

ActionStates actionRules(const ActionContext& c) {
  ActionStates s;
  using A = ContactAction;
  // A view number other than 1 or 2 makes both false, and with them the items bound to a list.
  const bool contacts = c.view == kActionRulesContactsView;
  const bool calls = c.view == kActionRulesCallsView;
  const ActionEntry& e = c.entry;
  const bool atHand = e.kind != ActionEntry::Kind::None;
  const bool isContact = e.kind == ActionEntry::Kind::Contact;
  const bool hasChatId = isContact && !e.chatId.isEmpty();
  const bool noCall = !c.callActive;
  // Also guards the later reads of c.record: the row count can be 1 while no record is known.
  const bool oneRecord = c.callsRowsSelected == 1 && c.record.has_value();
  const bool recordChats = oneRecord && !c.record->remoteVelto.isEmpty() && !c.record->systemEntry;

  s[A::EditContact].enabled = contacts && c.xmppRegistered && isContact;
  s[A::AddGroup].enabled = contacts && c.xmppRegistered;
  // The contacts view needs an entry at hand and chat registered; in the calls view one or more
  // selected rows will do, registered or not.
  s[A::Delete].enabled = contacts ? c.xmppRegistered && atHand : calls && c.callsRowsSelected > 0;

  {
    ActionItemState& r = s[A::Resubscribe];
    const bool shown = contacts && hasChatId && e.supportsIM && e.subscriptionState != QStringLiteral("10");
    r.visible = shown;
    s.resubscribeSeparatorVisible = shown;
    r.enabled = shown && c.xmppRegistered;
    if (shown) r.title = actionRulesTr("Re-subscribe to %1").arg(e.displayName);
  }

  s[A::BlockCaller].enabled = calls && c.blockCallerShown;
  s[A::ShowProfile].enabled = (contacts || calls) && c.viewProfileShown;
  s[A::Call].enabled = noCall && calls && c.callsRowsSelected == 1 && c.sipRegistered;

  {
    ActionItemState& r = s[A::CallComputer];
    // During a call, or in another view, the title is left alone.
    if (!noCall || !(contacts || calls)) {
      r.enabled = false;
    } else if (contacts && c.sipRegistered && atHand) {
      if (isContact && e.ownNetwork && !e.userName.isEmpty()) {
        r.enabled = true;
        // A user name on the own network wins over a SIP number. The two-argument arg() fills both
        // places in one pass, so a percent sequence inside the first name is not replaced by the
        // second.
        r.title = actionRulesTr("Call %1 (%2)").arg(c.processName, e.userName);
      } else if (isContact && !e.sipNumber.isEmpty()) {
        r.enabled = true;
        r.title = actionRulesTr("Call SIP");
      } else {
        r.enabled = false;
        r.title = actionRulesTr("Call");
      }
    } else {
      r.enabled = c.callsRowsSelected == 1 && c.sipRegistered;
      r.title = actionRulesTr("Call");
    }
  }

  const bool canCallEntry = noCall && contacts && c.sipRegistered && isContact;
  s[A::CallPhone].enabled = canCallEntry && !e.homeNumber.isEmpty();
  if (s[A::CallPhone].enabled) s[A::CallPhone].title = actionRulesTr("Call Home (%1)").arg(e.homeNumber);
  s[A::CallMobile].enabled = canCallEntry && !e.mobileNumber.isEmpty();
  if (s[A::CallMobile].enabled) s[A::CallMobile].title = actionRulesTr("Call Mobile (%1)").arg(e.mobileNumber);

  // Does not depend on the view. Only a contact that has a chat id but no file transfer support
  // blocks it; with nothing at hand, registration is enough.
  s[A::GroupChatWindow].enabled = c.xmppRegistered && (!atHand || !hasChatId || e.supportsFileTransfer);

  const bool chattable = isContact && !e.systemEntry && e.supportsIM;
  s[A::InviteToGroupChatMenu].enabled =
      contacts && c.xmppRegistered && chattable && c.contactsRowSelected && c.groupChatsToOffer > 0;
  s[A::InviteToGroupChat].enabled =
      contacts && c.xmppRegistered && isContact && !e.systemEntry && e.supportsFileTransfer;

  if (noCall) {
    if (contacts) {
      s[A::LeaveVoicemail].enabled =
          c.sipRegistered && isContact && e.ownNetwork && !e.userName.isEmpty() && !e.systemEntry;
    } else if (calls) {
      s[A::LeaveVoicemail].enabled = c.callsRowsSelected == 1 && c.sipRegistered && recordChats;
    }
  }

  if (contacts) {
    s[A::SendInstantMessage].enabled = c.xmppRegistered && chattable;
  } else if (calls && oneRecord && c.xmppRegistered) {
    // An SMS record is judged by its own flag; the remote account and system-entry tests of
    // recordChats do not apply to it.
    s[A::SendInstantMessage].enabled = c.record->isSms ? c.record->smsSupportsIM : recordChats;
  }
  s[A::SendFile].enabled = contacts && c.xmppRegistered && chattable && e.supportsFileTransfer;

  s[A::HangUp].enabled = c.callActive;
  s[A::RecordCall].enabled = c.recordEnabled;
  // Checked needs enabled as well, so no check mark stays on a disabled item.
  s[A::RecordCall].checked = c.recordEnabled && c.recording;
  s[A::HoldCall].enabled = c.holdEnabled;
  s[A::HoldCall].checked = c.holdEnabled && c.onHold;
  s[A::MuteCall].enabled = c.muteEnabled;
  // On hold the mark follows holdAndMute instead: with muting enabled, onHold true, muted false
  // and holdAndMute true it is set.
  s[A::MuteCall].checked = c.muteEnabled && (c.onHold ? c.holdAndMute : c.muted);

  s[A::SortByName].enabled = true;
  s[A::SortByName].checked = !c.sortByStatus;
  s[A::SortByStatus].enabled = true;
  s[A::SortByStatus].checked = c.sortByStatus;
  return s;
}

const char* contactActionName(ContactAction action) {
  // Having no default label lets compilers warn about an enumerator without a case. The names are
  // string literals, so the caller must not free them.
  switch (action) {
    case ContactAction::EditContact: return "editContact:";
    case ContactAction::AddGroup: return "addGroup:";
    case ContactAction::Delete: return "delete:";
    case ContactAction::Resubscribe: return "resubscribe:";
    case ContactAction::BlockCaller: return "blockCaller:";
    case ContactAction::ShowProfile: return "showProfile:";
    case ContactAction::Call: return "call:";
    case ContactAction::CallComputer: return "callComputer:";
    case ContactAction::CallPhone: return "callPhone:";
    case ContactAction::CallMobile: return "callMobile:";
    case ContactAction::GroupChatWindow: return "showGroupChatWindow:";
    case ContactAction::InviteToGroupChatMenu: return "Invite to Group Chat";
    case ContactAction::InviteToGroupChat: return "inviteToGroupChat:";
    case ContactAction::LeaveVoicemail: return "leaveVoicemail:";
    case ContactAction::SendInstantMessage: return "sendInstantMessage:";
    case ContactAction::SendFile: return "sendFile:";
    case ContactAction::HangUp: return "hangUp:";
    case ContactAction::RecordCall: return "recordCall:";
    case ContactAction::HoldCall: return "holdCall:";
    case ContactAction::MuteCall: return "muteCall:";
    case ContactAction::SortByName: return "changeContactsSort: 0";
    case ContactAction::SortByStatus: return "changeContactsSort: 1";
  }
  return "?";
}

}  // namespace velto
