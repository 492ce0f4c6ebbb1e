/*
 * Fills a new image through IconToPng and passes its ownership to the caller.
 */
#include "base/ui/XGraphic.Icon.h"

#include "base/ui/XGraphic.h"

namespace vesk::base {

std::unique_ptr<TPngImage> ToPng(const TIcon &icon) {
  auto png = std::make_unique<TPngImage>();
  IconToPng(icon, *png);
  return png;
}

} // namespace vesk::base
