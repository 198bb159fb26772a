#pragma once
// Shared set-up of the forms and program tests: one Qt application on the
// offscreen platform for the whole run, manual timers, and a fresh
// application object per test whose error box records instead of showing.

#include <gtest/gtest.h>

#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/forms.h"

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `action` from inside the next modal loop (or the next event round).
  static void Soon(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }
  // Handles waiting events a few rounds.
  static void Pump();

  std::unique_ptr<TApplication> app;
  std::vector<std::string> errors;  // messages the error box would show

 private:
  std::unique_ptr<QTimer> watchdog_;
};
