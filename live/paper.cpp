// The paper of the live view: the prn2png interpreter and renderer, continuous.
#include "paper.h"

#include <algorithm>
#include <cmath>

namespace live {

prn2png::PageLayout continuousLayout(const PaperFormat &format) {
    const int across = format.pins == 9 ? (format.highRes ? 120 : 60) : (format.highRes ? 360 : 180);
    // The 9-pin high mode's second pass lies 1/216 inch below the first: its
    // 144 rows to the inch sit on a grid of 216.
    const int along = format.pins == 9 ? (format.highRes ? 216 : 72) : 180;
    prn2png::PageLayout layout;
    layout.dpi = std::max(across, along);
    layout.dotPixels = 1;
    layout.formLength = 0;
    // As the library sizes its band: whole columns of the printable width.
    const int64_t columns = format.columns > 0 ? format.columns
                                               : std::max<int64_t>(1, static_cast<int64_t>(std::floor(format.widthInches * across)));
    const int64_t lineEnd = columns * (prn2png::kXUnitsPerInch / across);
    layout.width = static_cast<int>((lineEnd * layout.dpi + prn2png::kXUnitsPerInch - 1) / prn2png::kXUnitsPerInch);
    // Paper without end: rows are only ever written as the paper passes them.
    layout.pageRows = prn2png::kMaxPaperY / prn2png::kYUnitsPerInch * layout.dpi + layout.dpi;
    layout.pages = 1;
    return layout;
}

Paper::Paper(const PaperFormat &format, TileLimits limits)
    : layout_(continuousLayout(format)),
      tiles_(layout_.width, layout_.dpi, tileRowsFor(layout_.width), std::move(limits)),
      rows_(tiles_),
      renderer_(layout_, rows_),
      interpreter_(format.pins, 0, &renderer_, nullptr) {}

void Paper::feed(const uint8_t *bytes, size_t count) { interpreter_.feed(bytes, count); }

}  // namespace live
