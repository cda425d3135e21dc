#pragma once

#include <memory>

namespace sip {

class AppDialogSet;
class ClientInviteSession;
class ClientSubscription;
class ClientOutOfDialogReq;
class ClientRegistration;
class InviteSession;
class ServerInviteSession;
class ServerOutOfDialogReq;
class ServerSubscription;

// A checked reference to a usage (a registration, a session, ...). It keeps
// the usage object alive, so a handle held after the usage ended stays safe:
// its operations then do nothing and log that the usage has ended. A
// default-made handle refers to nothing; test isValid() before using it.
template <class T>
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<T> usage) : mUsage(std::move(usage)) {}
  template <class U>
  Handle(const Handle<U>& other) : mUsage(other.shared()) {}

  bool isValid() const { return mUsage && !mUsage->isEnded(); }
  T* operator->() const { return mUsage.get(); }
  T& operator*() const { return *mUsage; }
  T* get() const { return mUsage.get(); }
  const std::shared_ptr<T>& shared() const { return mUsage; }
  bool operator==(const Handle& other) const { return mUsage == other.mUsage; }
  explicit operator bool() const { return mUsage != nullptr; }

 private:
  std::shared_ptr<T> mUsage;
};

using InviteSessionHandle = Handle<InviteSession>;
using ClientInviteSessionHandle = Handle<ClientInviteSession>;
using ServerInviteSessionHandle = Handle<ServerInviteSession>;
using ClientRegistrationHandle = Handle<ClientRegistration>;
using ServerOutOfDialogReqHandle = Handle<ServerOutOfDialogReq>;
using ClientOutOfDialogReqHandle = Handle<ClientOutOfDialogReq>;
using ServerSubscriptionHandle = Handle<ServerSubscription>;
// Not made by this layer (REFER progress we receive is answered and not
// tracked; there is no per-application dialog-set object): such handles
// are passed empty.
using ClientSubscriptionHandle = Handle<ClientSubscription>;
using AppDialogSetHandle = Handle<AppDialogSet>;

}  // namespace sip
