#pragma once

#include "app/core/services/SettingKeys.h"

namespace velto {

class Settings;

// The contact-list filter: which contacts the display list shows, as a bit
// set kept in the preference "contactsDisplayMode". A plain value; the
// application owns one and hands its value to the display proxy.
class ContactsDisplayMode {
 public:
  enum Bit : int {
    Available = 1,   // available and idle contacts
    Away = 2,        // away contacts
    OfflineSms = 4,  // offline contacts that can take offline messages
    Offline = 8,     // other offline contacts
    All = 15,
  };

  ContactsDisplayMode() { setDisplayAll(); }

  void setDisplayAll() { mValue = All; }
  int value() const { return mValue; }
  // Clears the given bits when clearIt is true, sets them otherwise.
  void setValue(int bits, bool clearIt) { mValue = clearIt ? (mValue & ~bits) : (mValue | bits); }
  bool isBitOn(int mask) const { return (mValue & mask & 0xff) != 0; }
  void flipBit(int bit) { mValue ^= bit; }
  bool areAllOff() const { return mValue == 0; }
  bool isAvailableOn() const { return isBitOn(Available); }
  bool isAwayOn() const { return isBitOn(Away); }
  bool isOfflineSmsOn() const { return isBitOn(OfflineSms); }
  bool isOfflineOn() const { return isBitOn(Offline); }

  // Reads the preference when it is set; writes it (saved at once).
  void load(const Settings& settings);
  void save(Settings& settings) const;

  static constexpr const char* kPreferenceKey = keys::kContactsDisplayMode;

 private:
  int mValue = All;
};

}  // namespace velto
