/*
 * Defines the string constants that identify the facade's notifications, so that posting and
 * observing code can share one spelling. Each is an inline constexpr array, which gives a name one
 * object across all translation units that include the header. There is no logic or state here,
 * and the texts act as an interface: changing one breaks any observer that spelled it out instead
 * of using the constant.
 */
#pragma once

// The names of the facade's notifications. Observers may match them by their
// text; note that KorvaneRendezvousEventNotification's text lacks "Event".

namespace korvane {

inline constexpr char KorvaneNetworkEventNotification[] = "KorvaneNetworkEventNotification";
inline constexpr char KorvaneMediaStateEventNotification[] = "KorvaneMediaStateEventNotification";
inline constexpr char KorvaneSessionStateNotification[] = "KorvaneSessionStateNotification";
inline constexpr char KorvaneClientEventNotification[] = "KorvaneClientEventNotification";
inline constexpr char KorvaneHelpfulStringNotification[] = "KorvaneHelpfulStringNotification";
inline constexpr char KorvaneSessionMediaTypeNotification[] = "KorvaneSessionMediaTypeNotification";
inline constexpr char KorvaneSessionStatusCodeNotification[] = "KorvaneSessionStatusCodeNotification";
inline constexpr char KorvaneAudioDeviceIntensityNotification[] = "KorvaneAudioDeviceIntensityNotification";
// The one entry whose text differs from its identifier. An observer that builds the string from
// the identifier would wait for a name that does not match this constant.
inline constexpr char KorvaneRendezvousEventNotification[] = "KorvaneRendezvousNotification";
inline constexpr char KorvaneBuddyListNotification[] = "KorvaneBuddyListNotification";
inline constexpr char KorvaneConferenceNotification[] = "KorvaneConferenceNotification";
inline constexpr char KorvaneInstantMessageNotification[] = "KorvaneInstantMessageNotification";
inline constexpr char KorvaneChatStateNotification[] = "KorvaneChatStateNotification";
inline constexpr char KorvaneMultiUserChatNotification[] = "KorvaneMultiUserChatNotification";
inline constexpr char KorvaneFileTransferNotification[] = "KorvaneFileTransferNotification";
inline constexpr char KorvaneRosterNotification[] = "KorvaneRosterNotification";
inline constexpr char KorvaneProfilePairNotification[] = "KorvaneProfilePairNotification";
inline constexpr char KorvaneRenderFrameNotification[] = "KorvaneRenderFrameNotification";

}  // namespace korvane
