#include "tests/forms/forms_test_main.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/core/exceptions.h"
#include "platform/forms/extctrls.h"

void FormsTest::SetUp() {
  static int argc = 1;
  static char name[] = "forms_tests";
  static char* argv[] = {name, nullptr};
  app = std::make_unique<TApplication>(argc, argv);
  app->OnException = [this](TObject*, const std::exception& e) {
    const auto* own = dynamic_cast<const Exception*>(&e);
    errors.push_back(own ? own->Message() : e.what());
  };
  // A test that fails to end a modal run ends it here instead of hanging.
  watchdog_ = std::make_unique<QTimer>();
  watchdog_->setSingleShot(true);
  QObject::connect(watchdog_.get(), &QTimer::timeout, [this] {
    ADD_FAILURE() << "modal run did not end";
    app->Terminate();
  });
  watchdog_->start(10000);
}

void FormsTest::TearDown() {
  watchdog_.reset();
  app.reset();
  Pump();
}

void FormsTest::Pump() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

namespace {
// The offscreen platform cannot raise windows and says so on every show.
QtMessageHandler previousHandler = nullptr;
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("does not support raise"))) return;
  if (previousHandler) {
    previousHandler(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  }
}
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);  // also when CTest lists the tests
  previousHandler = qInstallMessageHandler(QuietMessages);
  QApplication qt(argc, argv);
  TTimer::SetManualMode(true);
  return RUN_ALL_TESTS();
}
