#!/usr/bin/env python3
"""Generates chart/font_data.cpp, the stroke font's point tables.

The shapes come from the Hershey simplex Roman font (public domain), as
Debian's hershey-fonts-data package ships it, moved onto the font's grid and
completed by a short list of glyphs of this font's own. Run it by hand whenever
the shapes change, and commit the result:

    apt-get install -y hershey-fonts-data
    python3 tools/fontgen/fontgen.py                  # rewrites chart/font_data.cpp
    python3 tools/fontgen/fontgen.py --check          # exit 1 if the file is stale
    python3 tools/fontgen/fontgen.py --preview '&*/'  # the glyphs as ASCII pictures

Grid: x along the writing direction from 0; y 0 origin line (descenders),
7 baseline, 21 x-height, 28 cap height, 32 top. A glyph's advance is its
largest x plus 5 and must equal ADVANCES below; the generator refuses to write
a table in which any glyph breaks the format or its advance.
"""

import argparse
import pathlib
import sys

DEFAULT_JHF = "/usr/share/hershey-fonts/rowmans.jhf"
DEFAULT_OUT = pathlib.Path(__file__).resolve().parents[2] / "chart" / "font_data.cpp"

FIRST_CODE = 32
LAST_CODE = 126

# Advances of codes 32 ... 126 in order: the font's spacing, fixed by design.
ADVANCES = [int(a) for a in """
    12 7 13 20 19 23 24 7 12 12 23 23 7 23 7 19
    19 15 19 19 20 19 18 19 19 18 7 7 21 23 21 17
    26 21 19 20 19 18 18 20 19 5 15 19 17 21 19 21
    19 21 19 19 19 19 21 25 19 21 19 10 19 10 18 21
    7 19 17 17 17 17 13 17 16 9 11 16 5 27 16 18
    17 17 13 16 13 16 17 21 16 18 16 10 5 10 18
""".split()]

SPACE_ADVANCE = 12
GAP = 5  # units between a glyph's largest x and the next origin

# Glyphs fixed in full, in a small notation: "M x,y" moves with the pen up,
# "D x,y" draws a line to the point, "E a" ends the list with advance a.
FIXED = {
    " ": "E 12",
    ".": "M 1,9 D 0,8 D 1,7 D 2,8 D 1,9 E 7",
    "0": "M 3,28 D 11,28 D 14,25 D 14,10 D 11,7 D 3,7 D 0,10 D 0,25 D 3,28 "
         "M 14,25 D 0,10 E 19",
    "1": "M 0,24 D 2,25 D 5,28 D 5,7 M 0,7 D 10,7 E 15",
    "?": "M 0,23 D 0,24 D 1,26 D 2,27 D 4,28 D 8,28 D 10,27 D 11,26 D 12,24 "
         "D 12,22 D 11,20 D 10,19 D 6,17 D 6,14 M 6,9 D 5,8 D 6,7 D 7,8 D 6,9 E 17",
    "A": "M 16,7 D 8,28 D 0,7 M 3,14 D 13,14 E 21",
    "a": "M 11,12 D 10,14 D 7,15 D 4,15 D 1,14 D 0,12 D 0,10 D 1,8 D 4,7 D 7,7 "
         "D 10,8 D 11,10 D 12,8 D 13,7 D 14,7 M 0,18 D 0,19 D 1,20 D 3,21 D 7,21 "
         "D 9,20 D 10,19 D 11,17 D 11,10 E 19",
}

# Of the fixed glyphs, these must come out of the source data unchanged; a
# difference means the conversion below has gone wrong.
FIXED_FROM_SOURCE = " .?A"

# Glyphs of this font's own design, in the notation above.
DESIGNED = {
    # Six arms, as wide as the plus sign, reaching the cap height.
    "*": "M 9,28 D 9,10 M 0,24 D 18,14 M 0,14 D 18,24 E 23",
    # Steeper than the source's, across the whole grid.
    "/": "M 0,0 D 14,32 E 19",
    # The source has an up arrow here; this is a plain circumflex accent.
    "^": "M 3,21 D 8,28 D 13,21 E 18",
}

# Source glyphs narrowed or widened to their advance, x scaled and rounded.
RESCALED = "&[]~"

# The glyphs that begin right of x 0, and where.
FIRST_X = {"i": 2, "^": 3}

# Source glyphs moved right by this many units.
SHIFTED = {"i": 2}

# Source glyphs moved across the line by this many units.
RAISED = {"_": -5}  # the underscore belongs on the origin line


def advance_of(ch):
    return ADVANCES[ord(ch) - FIRST_CODE]


def read_jhf(path):
    """Returns the glyphs of a JHF file in file order, each a list of strokes.

    A record is a 5-digit glyph number, a 3-digit count of coordinate pairs,
    then the pairs as characters offset from 'R'; the first pair is the left
    and right bearing and " R" lifts the pen. A long record may wrap onto the
    following lines.
    """
    lines = pathlib.Path(path).read_text(encoding="ascii").splitlines()
    records = []
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.strip():
            continue
        count = int(line[5:8])
        body = line[8:]
        while len(body) < 2 * count and i < len(lines):
            body += lines[i]
            i += 1
        if len(body) < 2 * count:
            sys.exit(f"{path}: record {len(records) + 1} ends early")
        pairs = [body[k:k + 2] for k in range(0, 2 * count, 2)]
        strokes = [[]]  # pairs[0] holds the bearings, which the grid does not use
        for p in pairs[1:]:
            if p == " R":
                strokes.append([])
            else:
                strokes[-1].append((ord(p[0]) - ord("R"), ord(p[1]) - ord("R")))
        records.append([s for s in strokes if s])
    return records


def to_grid(strokes):
    """Moves source strokes (y down, baseline 9) onto the grid: leftmost x 0, baseline 7."""
    if not strokes:
        return []
    low = min(x for s in strokes for x, _ in s)
    return [[(x - low, 16 - y) for x, y in s] for s in strokes]


def join_strokes(strokes):
    """Joins a stroke that starts where the previous one started or ended to it."""
    joined = []
    for s in strokes:
        if joined and s[0] == joined[-1][-1]:
            joined[-1] = joined[-1] + s[1:]
        elif joined and s[0] == joined[-1][0]:
            joined[-1] = s[::-1] + joined[-1][1:]
        else:
            joined.append(list(s))
    return joined


def drop_repeats(strokes):
    """Removes points that repeat the one before them; single points vanish."""
    out = []
    for s in strokes:
        kept = [p for k, p in enumerate(s) if k == 0 or p != s[k - 1]]
        if len(kept) > 1:
            out.append(kept)
    return out


def rescale(strokes, width):
    """Scales x so that the largest x becomes `width`."""
    top = max(x for s in strokes for x, _ in s)
    return drop_repeats([[(int(x * width / top + 0.5), y) for x, y in s] for s in strokes])


def parse_notation(text):
    """Turns "M x,y D x,y ... E a" into (strokes, advance)."""
    strokes, advance = [], None
    tokens = text.split()
    for op, arg in zip(tokens[::2], tokens[1::2]):
        if op == "E":
            advance = int(arg)
        else:
            x, y = (int(v) for v in arg.split(","))
            if op == "M":
                strokes.append([(x, y)])
            elif op == "D" and strokes:
                strokes[-1].append((x, y))
            else:
                sys.exit(f"bad glyph notation: {text!r}")
    if advance is None:
        sys.exit(f"glyph notation without end pair: {text!r}")
    return strokes, advance


def encode(strokes, advance):
    """The point list: pen-up X|0x80,Y; pen-down X|0x80,Y|0x80; end pair advance,7."""
    out = []
    for s in strokes:
        for k, (x, y) in enumerate(s):
            out += [0x80 | x, (0x80 if k else 0) | y]
    return out + [advance, 7]


def natural_advance(strokes):
    if not strokes:
        return SPACE_ADVANCE
    return max(x for s in strokes for x, _ in s) + GAP


def build_glyphs(records):
    """Returns {code: (strokes, advance)} for codes 32 ... 126."""
    glyphs = {}
    for code in range(FIRST_CODE, LAST_CODE + 1):
        ch = chr(code)
        strokes = drop_repeats(join_strokes(to_grid(records[code - FIRST_CODE])))
        if ch in FIXED_FROM_SOURCE and (strokes, natural_advance(strokes)) != parse_notation(FIXED[ch]):
            sys.exit(f"the source's {ch!r} no longer converts to the fixed glyph")
        if ch in FIXED:
            strokes, advance = parse_notation(FIXED[ch])
        elif ch in DESIGNED:
            strokes, advance = parse_notation(DESIGNED[ch])
        else:
            if ch in RESCALED:
                strokes = rescale(strokes, advance_of(ch) - GAP)
            if ch in SHIFTED:
                strokes = [[(x + SHIFTED[ch], y) for x, y in s] for s in strokes]
            if ch in RAISED:
                strokes = [[(x, y + RAISED[ch]) for x, y in s] for s in strokes]
            advance = natural_advance(strokes)
        check_glyph(ch, strokes, advance)
        glyphs[code] = (strokes, advance)
    return glyphs


def check_glyph(ch, strokes, advance):
    problems = []
    if advance != advance_of(ch):
        problems.append(f"advance {advance}, the font spaces it {advance_of(ch)}")
    if strokes and advance != natural_advance(strokes):
        problems.append(f"advance {advance} is not its largest x plus {GAP}")
    points = [p for s in strokes for p in s]
    if any(not (0 <= v <= 32) for p in points for v in p):
        problems.append("a point lies off the grid")
    if points and min(x for x, _ in points) != FIRST_X.get(ch, 0):
        problems.append(f"it begins at x {min(x for x, _ in points)}")
    if any(len(s) < 2 for s in strokes):
        problems.append("a move draws nothing")
    if problems:
        sys.exit(f"glyph {ch!r}: " + "; ".join(problems))


def render_cpp(glyphs, source):
    offsets, data, rows = [], [], []
    for code in range(FIRST_CODE, LAST_CODE + 1):
        offsets.append(len(data))
        glyph = encode(*glyphs[code])
        data += glyph
        label = "backslash" if chr(code) == "\\" else repr(chr(code))
        rows.append(f"    // {code} {label}")
        for k in range(0, len(glyph), 16):
            rows.append("    " + " ".join(f"0x{b:02X}," for b in glyph[k:k + 16]))
    offsets.append(len(data))
    if len(data) > 0xFFFF:
        sys.exit("the point lists outgrow 16-bit offsets")
    offset_rows = ["    " + " ".join(f"{o}," for o in offsets[k:k + 12]) for k in range(0, len(offsets), 12)]
    pairs = len(data) // 2
    strokes = sum(1 for k in range(1, len(data), 2) if data[k] & 0x80)
    return "\n".join([
        "// The stroke font's point tables (format in font.h): 95 glyphs, codes 32 ... 126.",
        f"// Generated from {source} (Debian package hershey-fonts-data) by tools/fontgen/fontgen.py;",
        "// do not edit. To regenerate:",
        "//   apt-get install -y hershey-fonts-data && python3 tools/fontgen/fontgen.py",
        '#include "font.h"',
        "",
        "namespace sc {",
        "",
        "// clang-format off",
        f"// {len(data)} bytes: {pairs} pairs, {strokes} of them pen-down strokes.",
        f"constexpr uint8_t glyphStrokes[{len(data)}] = {{",
        *rows,
        "};",
        "",
        "constexpr uint16_t glyphOffsets[96] = {",
        *offset_rows,
        "};",
        "// clang-format on",
        "",
        "static_assert(glyphOffsets[95] == sizeof(glyphStrokes));",
        "",
        "}  // namespace sc",
        "",
    ])


def preview(glyphs, chars):
    """ASCII pictures of glyphs on the grid, top row y = 32."""
    for ch in chars:
        strokes, advance = glyphs[ord(ch) if FIRST_CODE <= ord(ch) <= LAST_CODE else ord("?")]
        grid = [[" "] * (advance + 1) for _ in range(33)]
        for y in (7, 21, 28):
            grid[y] = ["."] * (advance + 1)
        for s in strokes:
            for (x0, y0), (x1, y1) in zip(s, s[1:]):
                n = max(abs(x1 - x0), abs(y1 - y0))
                for k in range(n + 1):
                    grid[round(y0 + (y1 - y0) * k / n)][round(x0 + (x1 - x0) * k / n)] = "#"
        print(f"{ch!r} advance {advance}")
        for y in range(32, -1, -1):
            print(f"{y:2} " + "".join(grid[y]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--jhf", default=DEFAULT_JHF, help="simplex Roman JHF file")
    parser.add_argument("--out", default=DEFAULT_OUT, help="the C++ file to write")
    parser.add_argument("--check", action="store_true", help="only compare with --out")
    parser.add_argument("--preview", metavar="CHARS", help="print these glyphs instead")
    args = parser.parse_args()

    if not pathlib.Path(args.jhf).exists():
        sys.exit(f"{args.jhf} not found: apt-get install -y hershey-fonts-data, or give --jhf")
    records = read_jhf(args.jhf)
    if len(records) < LAST_CODE - FIRST_CODE + 1:
        sys.exit(f"{args.jhf}: {len(records)} glyphs, codes 32 ... 126 need 95")
    glyphs = build_glyphs(records)
    if args.preview is not None:
        preview(glyphs, args.preview)
        return
    text = render_cpp(glyphs, pathlib.Path(args.jhf).name)
    out = pathlib.Path(args.out)
    if args.check:
        if not out.exists() or out.read_text(encoding="ascii") != text:
            sys.exit(f"{out} is not what the generator makes; regenerate it")
        return
    out.write_text(text, encoding="ascii")


if __name__ == "__main__":
    main()
