// The stroke font's data format. glyphOffsets[c - 32] is the byte offset in
// glyphStrokes of the point list of character c (32 ... 126); entry 95 (code
// 127) is where the list of code 126 ends. The glyphs beyond ASCII follow:
// extendedCodes holds their code points in ascending order, and the list of
// extendedCodes[i] runs from extendedOffsets[i] to extendedOffsets[i + 1];
// after the last of them comes the box drawn for a character without a glyph,
// to extendedOffsets[extendedGlyphCount + 1], the size of glyphStrokes.
//
// A point list is a run of (X, Y) byte pairs. X bits 0-6: x along the writing
// direction; bit 7 set: a point follows, clear: the end pair, whose x is the
// advance to the next character. Y bits 0-6: y across the line (0 origin line,
// 7 baseline, 21 x-height, 28 cap height, 32 top); bit 7 set: pen down, a
// line from the previous point. The first pair of a list is a pen-up move, and
// the end pair's Y byte is 7.
#pragma once

#include <cstdint>

namespace sc {

extern const uint16_t glyphOffsets[96];
extern const uint8_t glyphStrokes[];
extern const int16_t extendedGlyphCount;
extern const uint32_t extendedCodes[];
extern const uint16_t extendedOffsets[];

}  // namespace sc
