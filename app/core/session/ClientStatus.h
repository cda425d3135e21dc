#pragma once

namespace velto {

// Where the client is between log-in and log-out.
enum class ClientStatus : int {
  Offline = 0,
  LoggedIn = 1,
  CreatingAccount = 3,
  Authenticating = 4,
  Starting = 5,
  Stopping = 6,
  Quitting = 7,
};

}  // namespace velto
