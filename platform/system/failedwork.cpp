// The failure of the running work (deferral.h). Apart from deferral.cpp
// because the text of a failure is the core's, which the command-line
// client, which shares the rest of the path, does not link.

#include "deferral.h"
#include "platform/core/exceptions.h"

TFailedWork::TFailedWork(const std::exception& e) : text_(ExceptionMessage(e)) {
  ReplyMessageFailure(text_);
  const TWorkKind kind = RunningWorkKind();
  if (kind != kEveryKind) hold_.emplace(kind);
}

TFailedWork::~TFailedWork() = default;
