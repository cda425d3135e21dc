#pragma once

#include "app/core/services/Keychain.h"

namespace velto {

// The desktop's keychain: the Secret Service (gnome-keyring, KWallet) on the
// session bus, through libsecret. Items use the schema "org.velto.Velto5.Password"
// with every attribute of KeychainItem, so a look-up matches all of them.
//
// A store creates the new item with the service's replace flag: the service
// swaps the secret in one step, and keeps the old item when the new one cannot
// be stored. A locked keychain is unlocked through the service's prompt when
// prompting is on; a dismissed prompt is a refusal, a keychain left locked is
// `locked`, never "no item". Each operation opens its own connection (the
// process-wide one of libsecret is left to others) and is cancelled after
// timeoutMs. Thread-safe; blocks the caller.
class SecretServiceKeychain : public Keychain {
 public:
  struct Options {
    bool unlockPrompt = true;  // ask the user to unlock a locked keychain
    int timeoutMs = 25000;     // an unlock prompt waits for the user
  };
  SecretServiceKeychain() : SecretServiceKeychain(Options{}) {}
  explicit SecretServiceKeychain(Options options) : mOptions(options) {}

  // True when a Secret Service answers on the session bus within timeoutMs.
  static bool isAvailable(int timeoutMs = 3000);

 protected:
  KeychainStatus store(const KeychainItem& item, const QString& password) override;
  KeychainRead find(const KeychainItem& item) override;
  KeychainStatus erase(const KeychainItem& item) override;

 private:
  const Options mOptions;
};

}  // namespace velto
