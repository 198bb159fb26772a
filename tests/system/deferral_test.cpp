// The path of work: what runs now, what waits, in which order, and what a
// failure answers, with the event loop of a real Qt application.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <new>
#include <optional>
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
LRESULT Deliver(TWorkKind kind, std::vector<std::string>& ran, const std::string& name) {
  return DeliverMessage(kind, TOwedReply(), [&ran, name]() -> std::optional<LRESULT> {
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
    EXPECT_EQ(Deliver(kCapture, ran, "capture 1"), 0);
    DeferWork(kKeyEvents, [&] { ran.push_back("key"); });
    EXPECT_EQ(Deliver(kCapture, ran, "capture 2"), 0);
    EXPECT_EQ(Deliver(kPanel, ran, "panel"), 7);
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
    Deliver(kCapture, ran, "capture");
    Deliver(kPanel, ran, "panel");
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
    DeliverMessage(kCapture, TOwedReply(), [&]() -> std::optional<LRESULT> {
      ran.push_back("modal in");
      // A hold that ends here asks for a drain, which comes
      // inside the loop below, as inside a box's loop.
      std::optional<TWorkHold> other(std::in_place, kPanel);
      other.reset();
      QEventLoop loop;
      QMetaObject::invokeMethod(
          &loop,
          [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); },
          Qt::QueuedConnection);
      loop.exec();
      ran.push_back("modal out");
      return 0;
    });
    Deliver(kCapture, ran, "next");
  }
  Pump();
  EXPECT_EQ(ran, (std::vector<std::string>{"modal in", "modal out", "next"}));
}

// Error boxes nest up to kNestedErrorBoxes; the box that reaches the bound
// holds the kind of the innermost running work (not of one it runs inside)
// and the keys. A failure of that kind with the text of a box that is up
// gets no box; a failure outside any handler holds nothing.
TEST(Deferral, TheThirdBoxHoldsTheKindOfTheInnermostWorkAndTheKeys) {
  struct Seen {
    bool captures, panels, keys;
    bool operator==(const Seen&) const = default;
  };
  const auto seen = [] {
    return Seen{WorkMustWait(kCapture), WorkMustWait(kPanel), WorkMustWait(kKeyEvents)};
  };
  std::vector<Seen> states;
  bool equalShown = true, otherShown = false;
  DeliverMessage(kCapture, TOwedReply(), [&]() -> std::optional<LRESULT> {
    DeliverMessage(kPanel, TOwedReply(), [&]() -> std::optional<LRESULT> {
      EXPECT_EQ(RunningWorkKind(), kPanel);
      const TFailedWork first(EInvalidOperation("first"));
      states.push_back(seen());
      const TFailedWork second(EInvalidOperation("second"));
      states.push_back(seen());
      {
        const TFailedWork third(EInvalidOperation("third"));
        states.push_back(seen());
        equalShown = TFailedWork(EInvalidOperation("first")).Shown();
        otherShown = TFailedWork(EInvalidOperation("fourth")).Shown();
      }
      states.push_back(seen());
      return 0;
    });
    EXPECT_EQ(RunningWorkKind(), kCapture);
    return 0;
  });
  const Seen free{false, false, false}, held{false, true, true};
  EXPECT_EQ(states, (std::vector<Seen>{free, free, held, free}));
  EXPECT_FALSE(equalShown);
  EXPECT_TRUE(otherShown);
  EXPECT_EQ(RunningWorkKind(), kEveryKind);
  {
    const TFailedWork a(EInvalidOperation("a")), b(EInvalidOperation("b")),
        c(EInvalidOperation("c"));
    EXPECT_EQ(seen(), free);
    EXPECT_TRUE(TFailedWork(EInvalidOperation("a")).Shown());
  }
  Pump();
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
