// An empty Qt Widgets program, for the idle memory comparison: a window with
// a label and a button, shown, then hidden, idling in the event loop as the
// resident program does with its main window hidden. Prints "ready" then.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel("An empty Qt Widgets program"));
  layout->addWidget(new QPushButton("OK"));
  window.show();
  QTimer::singleShot(500, [&window] {
    window.hide();
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return app.exec();
}
