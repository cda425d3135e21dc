#pragma once

namespace velto {

// A contact's presence as its entry shows it ("state"), and the sort key made
// from it ("statusSort": available and on the phone sort as available, do not
// disturb as away). The numbers are the ones the entry stores; a stored number
// none of these names stays as it is.
enum class ContactPresence : int {
  Available = 0,
  OnThePhone = 1,
  Idle = 2,
  Away = 3,
  DoNotDisturb = 4,
  Offline = 6,
};

}  // namespace velto
