# Dialog-usage layer (registrations, invite sessions, out-of-dialog requests,
# REFER subscriptions) and the re-REGISTER that follows a relay link's reconnection.
set(SIP_DUM_SOURCES
  dum/AckCache.cpp
  dum/BaseCreator.cpp
  dum/ClientAuthManager.cpp
  dum/ClientRegistration.cpp
  dum/DialogState.cpp
  dum/DialogUsageManager.cpp
  dum/InviteSession.cpp
  dum/KeepAliveManager.cpp
  dum/OutOfDialogReq.cpp
  dum/Profile.cpp
  dum/ServerSubscription.cpp
  dum/ZurReRegistration.cpp
)
set(SIP_DUM_LIBS)
