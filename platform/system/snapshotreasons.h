#pragma once
// Why a snapshot failed: the one sentence the error box shows, the same
// whichever of the sources (snapshot.h) was asked.

constexpr const char* kSnapshotNoPortal = "The desktop offers no screenshot portal";
constexpr const char* kSnapshotRefused = "The desktop refused the screenshot";
constexpr const char* kSnapshotNoAnswer = "The desktop did not answer the screenshot request";
constexpr const char* kSnapshotUnreadable = "The desktop's screenshot cannot be read";
constexpr const char* kSnapshotNoImage = "The X server gave no image of the screen";
