// The path of work: what runs now, what waits, in which order, and what a
// failure answers, with the event loop of a real Qt application.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/system/deferral.h"

namespace {

void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

constexpr TWorkKind kCapture = kMessageKinds + 1174;
constexpr TWorkKind kPanel = kMessageKinds + 1176;

// A message delivered as work of its kind, recording that it ran.
LRESULT Deliver(TWorkKind kind, LPARAM id, std::vector<std::string>& ran, const std::string& name) {
  return DeliverMessage(kind, TMessageKey{nullptr, 1, 0, id}, TOwedReply(),
                        [&ran, name]() -> std::optional<LRESULT> {
                          ran.push_back(name);
                          return 7;
                        });
}

}  // namespace

// Work that waits keeps its order, behind what waited before it, whatever
// its kind; work of a kind that is not held runs at once.
TEST(Deferral, OrderIsKept) {
  std::vector<std::string> ran;
  {
    const TWorkHold hold(kCapture);
    EXPECT_EQ(Deliver(kCapture, 1, ran, "capture 1"), 0);
    DeferWork(kKeyEvents, [&] { ran.push_back("key"); });
    EXPECT_EQ(Deliver(kCapture, 2, ran, "capture 2"), 0);
    EXPECT_EQ(Deliver(kPanel, 3, ran, "panel"), 7);
    EXPECT_TRUE(WorkMustWait(kCapture));
    Pump();
    EXPECT_EQ(ran, (std::vector<std::string>{"panel", "key"}));
  }
  // Not inside the code that ended the hold: from the event loop.
  EXPECT_EQ(ran.size(), 2u);
  Pump();
  EXPECT_EQ(ran, (std::vector<std::string>{"panel", "key", "capture 1", "capture 2"}));
  EXPECT_FALSE(WorkMustWait(kCapture));
}

// A hold of every kind (a snapshot that waits for the desktop) stops keys,
// form events and messages of every kind; they run in order afterwards.
TEST(Deferral, AHoldOfEveryKindStopsAllWork) {
  std::vector<std::string> ran;
  {
    const TWorkHold hold(kEveryKind);
    for (TWorkKind kind : {kKeyEvents, kFormEvents, kCapture, kPanel})
      EXPECT_TRUE(WorkMustWait(kind)) << kind;
    RunOrDeferWork(kKeyEvents, [&] { ran.push_back("key"); });
    RunOrDeferWork(kFormEvents, [&] { ran.push_back("activation"); });
    Deliver(kCapture, 1, ran, "capture");
    Deliver(kPanel, 2, ran, "panel");
    Pump();
    EXPECT_TRUE(ran.empty());
  }
  Pump();
  EXPECT_EQ(ran, (std::vector<std::string>{"key", "activation", "capture", "panel"}));
}

// Waiting work that runs a modal loop does not drain further inside it:
// what waits behind keeps its place and runs once the loop has returned.
TEST(Deferral, ANestedModalLoopDoesNotDrainFurther) {
  std::vector<std::string> ran;
  {
    const TWorkHold hold(kCapture);
    DeliverMessage(
        kCapture, TMessageKey{nullptr, 1, 0, 1}, TOwedReply(), [&]() -> std::optional<LRESULT> {
          ran.push_back("modal in");
          // A hold that ends here asks for a drain, which comes
          // inside the loop below, as inside a box's loop.
          { const TWorkHold other(kPanel); }
          QEventLoop loop;
          QMetaObject::invokeMethod(
              &loop,
              [&loop] {
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
              },
              Qt::QueuedConnection);
          loop.exec();
          ran.push_back("modal out");
          return 0;
        });
    Deliver(kCapture, 2, ran, "next");
  }
  Pump();
  EXPECT_EQ(ran, (std::vector<std::string>{"modal in", "modal out", "next"}));
}

// The work running now is a stack: a failure holds the kind of the
// innermost handler, not the kind of one it runs inside, and a failure
// outside any handler holds nothing.
TEST(Deferral, AFailureHoldsTheKindOfTheInnermostWork) {
  bool capturesHeld = true, panelsHeld = false;
  DeliverMessage(kCapture, TMessageKey{nullptr, 1, 0, 1}, TOwedReply(),
                 [&]() -> std::optional<LRESULT> {
                   DeliverMessage(kPanel, TMessageKey{nullptr, 2, 0, 2}, TOwedReply(),
                                  [&]() -> std::optional<LRESULT> {
                                    EXPECT_EQ(RunningWorkKind(), kPanel);
                                    const TFailedWork failed(EInvalidOperation("failed"));
                                    capturesHeld = WorkMustWait(kCapture);
                                    panelsHeld = WorkMustWait(kPanel);
                                    return 0;
                                  });
                   EXPECT_EQ(RunningWorkKind(), kCapture);
                   return 0;
                 });
  EXPECT_FALSE(capturesHeld);
  EXPECT_TRUE(panelsHeld);
  EXPECT_EQ(RunningWorkKind(), kEveryKind);
  {
    const TFailedWork failed(EInvalidOperation("outside"));
    EXPECT_FALSE(WorkMustWait(kCapture));
    EXPECT_FALSE(WorkMustWait(kPanel));
  }
}

// What a failure answers its senders is what the error box shows
// (ExceptionMessage): "Out of memory" for a failed allocation, never the
// library's class name.
TEST(Deferral, TheReplyTextIsTheBoxText) {
  struct Case {
    std::exception_ptr failure;
    std::string text;
  };
  const Case cases[] = {
      {std::make_exception_ptr(std::bad_alloc()), "Out of memory"},
      {std::make_exception_ptr(std::length_error("vector::_M_default_append")), "Out of memory"},
      {std::make_exception_ptr(EFCreateError("/tmp/x/Screen00.BMP")),
       "Cannot create file /tmp/x/Screen00.BMP"},
      {std::make_exception_ptr(std::runtime_error("other")), "other"},
  };
  for (const Case& c : cases) {
    try {
      std::rethrow_exception(c.failure);
    } catch (const std::exception& e) {
      const TFailedWork failed(e);
      EXPECT_EQ(failed.Text(), c.text);
      EXPECT_EQ(failed.Text(), ExceptionMessage(e));
    }
  }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
