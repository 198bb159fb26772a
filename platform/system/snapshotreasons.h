#pragma once
// Why a snapshot from the desktop (a Wayland session) failed: the one
// sentence the error box shows, the same whichever of the desktop's
// interfaces was asked.

constexpr const char* kSnapshotNoPortal = "The desktop offers no screenshot portal";
constexpr const char* kSnapshotRefused = "The desktop refused the screenshot";
constexpr const char* kSnapshotNoAnswer = "The desktop did not answer the screenshot request";
constexpr const char* kSnapshotUnreadable = "The desktop's screenshot cannot be read";
