#pragma once

#include <cstdint>
#include <map>

#include "sip/stack/Tuple.h"

namespace sip {

class DialogUsageManager;

// CRLF keep-alives (RFC 5626 3.5.1 style) on the stream links our
// registrations use, every interval seconds, so that NATs and the registrar
// keep the connection. Targets are added when a REGISTER over a stream
// succeeds and dropped when the registration ends. Guarded by the dialog
// layer's lock; the ticks are the layer's timers.
class KeepAliveManager {
 public:
  // dum must outlive the manager (the layer owns it once set).
  explicit KeepAliveManager(DialogUsageManager& dum) : mDum(dum) {}
  void add(const Tuple& target);
  void remove(const Tuple& target);
  std::size_t size() const { return mTargets.size(); }

 private:
  void schedule();
  void tick();

  DialogUsageManager& mDum;
  std::map<Tuple, int> mTargets;  // target -> registrations using it
  bool mScheduled = false;
};

}  // namespace sip
