// Without the ext image copy protocol files, nothing of it is offered.

#include "extcopy.h"

namespace wlr {

struct ExtCapture::State {};

ExtCapture::ExtCapture() = default;
ExtCapture::~ExtCapture() = default;
void ExtCapture::Bind(wl_registry*, std::uint32_t, std::string_view, std::uint32_t) {}
bool ExtCapture::OffersOutputs() const {
  return false;
}
std::optional<TBitmap> ExtCapture::Grab(Wire&, const Outputs&, bool, std::uint64_t) {
  return std::nullopt;
}
void ExtCapture::ReleaseSpare() {}
void ExtCapture::Close() {}

}  // namespace wlr
