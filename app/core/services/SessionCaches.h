#pragma once

namespace velto {

// Empties the shared status and rate caches (ZTLStatusCache, CallRatesCache):
// what they hold belongs to one login. The session end calls it. Main thread.
void clearSessionCaches();

}  // namespace velto
