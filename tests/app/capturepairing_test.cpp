// A press of Print Screen seen by the hook and a request for the same press
// make one capture; presses and requests apart make one each.

#include "app/capturepairing.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Clock = TCapturePairing::Clock;

namespace {

const Clock::time_point t0 = Clock::time_point{} + 1000h;

TEST(CapturePairing, RequestAfterTheHooksPress) {
  struct Case {
    const char* what;
    TKeyPress press;
    Clock::duration requestAfter;  // since t0
    bool counts;
  } cases[] = {
      {"no press seen yet", {false, {}}, 0ms, true},
      {"key still down", {true, t0}, 200ms, false},
      {"released, shortly after", {false, t0}, 900ms, false},
      {"released, long after", {false, t0}, 1600ms, true},
      {"held down for long", {true, t0}, 5s, false},
      {"reported down for ages: stuck", {true, t0}, 11s, true},
  };
  for (const Case& c : cases) {
    TCapturePairing pairing;
    EXPECT_EQ(pairing.RequestCounts(c.press, t0 + c.requestAfter), c.counts) << c.what;
  }
}

TEST(CapturePairing, HooksCaptureAfterARequest) {
  struct Case {
    const char* what;
    Clock::duration pressAfter;  // the key went down this long after the request
    bool counts;
  } cases[] = {
      {"pressed with the request", 0ms, false},
      {"pressed shortly after", 1s, false},
      {"pressed long after", 2s, true},
      {"pressed before the request", -1s, true},
  };
  for (const Case& c : cases) {
    TCapturePairing pairing;
    ASSERT_TRUE(pairing.RequestCounts({false, {}}, t0));
    EXPECT_EQ(pairing.HookCaptureCounts({false, t0 + c.pressAfter}), c.counts) << c.what;
  }
  TCapturePairing fresh;
  EXPECT_TRUE(fresh.HookCaptureCounts({false, t0})) << "no request yet";
}

// mutter and KWin take the press for their binding and pass the release
// alone on to X clients: the hook took no snapshot, and the request is the
// capture, whichever comes first.
TEST(CapturePairing, AReleaseWithoutItsPressLeavesTheCaptureToTheRequest) {
  const TKeyPress lone{false, {}, true};
  const TKeyPress loneAfterAPress{false, t0, true};
  {
    TCapturePairing pairing;  // the release first
    EXPECT_FALSE(pairing.HookCaptureCounts(lone));
    EXPECT_TRUE(pairing.RequestCounts(lone, t0 + 20ms));
  }
  {
    TCapturePairing pairing;  // the request first
    EXPECT_TRUE(pairing.RequestCounts({false, {}}, t0));
    EXPECT_FALSE(pairing.HookCaptureCounts(lone));
  }
  {
    TCapturePairing pairing;  // a press seen a moment before does not take the request
    EXPECT_TRUE(pairing.RequestCounts(loneAfterAPress, t0 + 500ms));
    EXPECT_FALSE(pairing.HookCaptureCounts(loneAfterAPress));
  }
}

TEST(CapturePairing, ADroppedRequestDoesNotDropTheHooksCapture) {
  TCapturePairing pairing;
  const TKeyPress held{true, t0};
  EXPECT_FALSE(pairing.RequestCounts(held, t0 + 100ms));
  EXPECT_TRUE(pairing.HookCaptureCounts({false, t0}));
}

}  // namespace
