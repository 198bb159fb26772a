#pragma once
// The printer object and the print dialog over Qt PrintSupport (in the print
// module, printsupport.h). One printer object serves the whole program; the
// print dialog configures it, and print jobs go to whatever it was last set
// to (a CUPS queue, or a PDF file).

#include <memory>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/core/graphics.h"

class QPrinter;

class TPrinter {
 public:
  TPrinter();
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // Starts a print job of one page. Raises EPrinter "Printing in progress"
  // while a job runs.
  void BeginDoc();
  // Ends the job, which prints the page. Raises EPrinter when the printer or
  // output file refuses the job or printing fails; the job has ended then.
  void EndDoc();
  // Drops the running job, if any: nothing of it is printed. Never fails.
  void Abort();
  bool Printing() const { return printing_; }

  // Draws the bitmap with its top left corner at (x, y) of the page, one
  // bitmap pixel to one device unit (the page's corner is 0, 0; 96 units to
  // the inch, as on the screen).
  // Raises EPrinter "Printer is not currently printing" outside a job.
  void Draw(int x, int y, const TBitmap& bitmap);

  // Device units per inch.
  int Resolution();

  // The Qt printer behind the object (for the print dialog and tests).
  QPrinter& QtPrinter();

 private:
  // The page goes to the printer only at EndDoc, so that an aborted job
  // leaves nothing behind (Qt's printers cannot drop a started job).
  struct Placed {
    int x, y;
    TBitmap bitmap;
  };
  struct ReleasePrinter {
    void operator()(QPrinter* printer) const;
  };
  std::unique_ptr<QPrinter, ReleasePrinter> printer_;
  std::vector<Placed> page_;
  bool printing_ = false;
  std::string Target();
  // Qt's printer must go before the application object does.
  static void ReleaseQt();
};

// The program's printer object, created on first use.
TPrinter& Printer();

// The standard print dialog on the program's printer object.
class TPrintDialog : public TComponent {
 public:
  explicit TPrintDialog(TComponent* owner = nullptr) : TComponent(owner) {}
  // Shows the dialog modally. True when the user confirmed it; the printer
  // object then prints with the choices made. False when cancelled.
  bool Execute();
};
