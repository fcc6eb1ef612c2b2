// Whether the quit being decided now is the session's end (a log out,
// restart or shut down) or the user's.
#pragma once

namespace keepalive {

// The workspace announced that the session ends (on macOS
// NSWorkspaceWillPowerOffNotification, which comes when a log out, restart
// or shut down begins, and stays unanswered when it is then cancelled).
// May be called on any thread.
void sessionEndAnnounced();

// Whether the quit being decided now is the session's end. The quit Apple
// event being handled says so by carrying a reason, any reason (see
// system::QuitAppleEvent); one without a reason is the user's. Without an
// event, on the main thread, the application quits on its own (its Quit
// menu item calls terminate directly); on another thread, which never sees
// the event, an announcement of the last 60 seconds counts for it. With
// `forget`, an announcement counts for this one quit only, so that after a
// cancelled log out the user's next quit is the user's.
bool sessionEnds(bool forget);

}  // namespace keepalive
