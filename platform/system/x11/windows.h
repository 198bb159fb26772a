#pragma once
// Windows of other processes: what the X11 backend adds to the registry.

namespace x11 {

// Lets the application's X connection deliver our client messages to the
// registered windows' handlers. Called once the application object exists.
void AttachMessageFilter();

}  // namespace x11
