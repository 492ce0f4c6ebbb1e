#pragma once
// An icon as a PNG image with alpha (through IconToPng of base/ui/XGraphic.h).

#include "base/ui/Graphics.h"

#include <memory>

namespace vesk::base {

std::unique_ptr<TPngImage> ToPng(const TIcon &icon);

} // namespace vesk::base
