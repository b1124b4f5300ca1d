#pragma once
// Forwards the console helpers to their home for the search program's sources that
// still take them from here; the builder itself includes console/ directly.
#include "console/banner.h"
#include "console/bye.h"

namespace quarnel {

using console::AdjustBannersForPlatform;
using console::AsciiBoxDrawing;
using console::BannerVersionText;
using console::BoxedBanner;
using console::Bye;
using console::ByeText;
using console::kBannerInner;

}  // namespace quarnel
