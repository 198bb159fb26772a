// The failure of the running work (deferral.h): its answer reads as the
// error box does, through ExceptionMessage.

#include <algorithm>
#include <string>
#include <vector>

#include "deferral.h"
#include "platform/core/exceptions.h"

namespace {

// The error boxes up now, innermost last.
struct OpenBox {
  TWorkKind kind;
  std::string text;
};
std::vector<OpenBox>& OpenBoxes() {
  static auto* boxes = new std::vector<OpenBox>;
  return *boxes;
}

}  // namespace

TFailedWork::TFailedWork(const std::exception& e) : text_(ExceptionMessage(e)) {
  ReplyMessageFailure(text_);
  const TWorkKind kind = RunningWorkKind();
  std::vector<OpenBox>& boxes = OpenBoxes();
  if (kind != kEveryKind)
    shown_ = std::none_of(boxes.begin(), boxes.end(), [&](const OpenBox& box) {
      return box.kind == kind && box.text == text_;
    });
  if (!shown_) return;
  boxes.push_back(OpenBox{kind, text_});
  if (kind != kEveryKind && boxes.size() >= static_cast<std::size_t>(kNestedErrorBoxes)) {
    holdKind_.emplace(kind);
    holdKeys_.emplace(kKeyEvents);
  }
}

TFailedWork::~TFailedWork() {
  if (shown_) OpenBoxes().pop_back();
}
