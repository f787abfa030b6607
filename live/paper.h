// The printer stream drawn as prn2png draws it with --continuous: every dot a
// pixel of its own, rows handed to the tile store as the paper moves past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "escp_interpreter.h"
#include "page_renderer.h"
#include "tile_store.h"

namespace live {

// The chart's paper: the printer kind and the printable width the chart was opened with.
struct PaperFormat {
    int pins = 24;
    bool highRes = false;
    double widthInches = 8.0;
    int columns = 0;  // the chart's columns when known; 0: whole columns of widthInches
};

// prn2png's layout of a continuous image of such a chart: its resolution, the
// finest the mode's dots need, and the width of its bit-image lines.
prn2png::PageLayout continuousLayout(const PaperFormat &format);

class Paper {
public:
    Paper(const PaperFormat &format, TileLimits limits);

    void feed(const uint8_t *bytes, size_t count);

    TileStore &tiles() { return tiles_; }
    const prn2png::PageLayout &layout() const { return layout_; }

private:
    class Rows final : public prn2png::PageWriter {
    public:
        explicit Rows(TileStore &tiles) : tiles_(tiles) {}
        bool beginPage(int64_t, int, int64_t) override { return true; }
        bool row(const uint8_t *pixels) override {
            tiles_.addRow(pixels);
            return true;
        }
        bool endPage() override { return true; }
        std::string error() const override { return {}; }

    private:
        TileStore &tiles_;
    };

    prn2png::PageLayout layout_;
    TileStore tiles_;
    Rows rows_;
    prn2png::PageRenderer renderer_;
    prn2png::Interpreter interpreter_;
};

}  // namespace live
