#!/usr/bin/env python3
"""Generates chart/font_data.cpp, the stroke font's point tables.

The shapes come from the Hershey simplex Roman font (public domain), as
Debian's hershey-fonts-data package ships it, moved onto the font's grid and
completed by a short list of glyphs of this font's own. Beyond ASCII, the
Latin-1 letters and signs and a few more are made from the same data: accented
letters are the font's own letters with accents placed over them, and the
signs come from the simplex Roman, math (mathlow.jhf) and Greek (greek.jhf)
fonts of the package, or are drawn here. Run it by hand whenever the shapes
change, and commit the result:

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
import unicodedata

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


# --- Beyond ASCII -----------------------------------------------------------

# Accents, centred on x 0, in the notation above without an end pair: over
# lowercase letters (between the x-height and the cap height), over capitals
# (above the cap height, in the grid's last four units) and below (cedilla).
LOWER_ACCENTS = {
    "grave": "M -2,28 D 2,23",
    "acute": "M 2,28 D -2,23",
    "circumflex": "M -4,23 D 0,28 D 4,23",
    "caron": "M -4,28 D 0,23 D 4,28",
    "tilde": "M -5,24 D -3,26 D -1,26 D 1,24 D 3,24 D 5,26",
    "ring": "M 0,29 D -2,28 D -2,25 D 0,24 D 2,25 D 2,28 D 0,29",
    "macron": "M -5,26 D 5,26",
}
UPPER_ACCENTS = {
    "grave": "M -2,32 D 1,29",
    "acute": "M 2,32 D -1,29",
    "circumflex": "M -4,29 D 0,32 D 4,29",
    "caron": "M -4,32 D 0,29 D 4,32",
    "tilde": "M -5,30 D -3,32 D 3,30 D 5,32",
    "ring": "M 0,32 D -2,31 D -2,29 D 0,28 D 2,29 D 2,31 D 0,32",
    "macron": "M -5,31 D 5,31",
}
CEDILLA = "M 0,7 D 0,5 D 2,4 D 2,2 D 1,1 D -1,1"

# Latin-1 and Western European letters: base letter and accent.
ACCENTED = {
    0xC0: ("A", "grave"), 0xC1: ("A", "acute"), 0xC2: ("A", "circumflex"), 0xC3: ("A", "tilde"),
    0xC4: ("A", "diaeresis"), 0xC5: ("A", "ring"), 0xC7: ("C", "cedilla"), 0xC8: ("E", "grave"),
    0xC9: ("E", "acute"), 0xCA: ("E", "circumflex"), 0xCB: ("E", "diaeresis"), 0xCC: ("I", "grave"),
    0xCD: ("I", "acute"), 0xCE: ("I", "circumflex"), 0xCF: ("I", "diaeresis"), 0xD1: ("N", "tilde"),
    0xD2: ("O", "grave"), 0xD3: ("O", "acute"), 0xD4: ("O", "circumflex"), 0xD5: ("O", "tilde"),
    0xD6: ("O", "diaeresis"), 0xD9: ("U", "grave"), 0xDA: ("U", "acute"), 0xDB: ("U", "circumflex"),
    0xDC: ("U", "diaeresis"), 0xDD: ("Y", "acute"),
    0xE0: ("a", "grave"), 0xE1: ("a", "acute"), 0xE2: ("a", "circumflex"), 0xE3: ("a", "tilde"),
    0xE4: ("a", "diaeresis"), 0xE5: ("a", "ring"), 0xE7: ("c", "cedilla"), 0xE8: ("e", "grave"),
    0xE9: ("e", "acute"), 0xEA: ("e", "circumflex"), 0xEB: ("e", "diaeresis"), 0xEC: ("dotless i", "grave"),
    0xED: ("dotless i", "acute"), 0xEE: ("dotless i", "circumflex"), 0xEF: ("dotless i", "diaeresis"),
    0xF1: ("n", "tilde"), 0xF2: ("o", "grave"), 0xF3: ("o", "acute"), 0xF4: ("o", "circumflex"),
    0xF5: ("o", "tilde"), 0xF6: ("o", "diaeresis"), 0xF9: ("u", "grave"), 0xFA: ("u", "acute"),
    0xFB: ("u", "circumflex"), 0xFC: ("u", "diaeresis"), 0xFD: ("y", "acute"), 0xFF: ("y", "diaeresis"),
    0x0160: ("S", "caron"), 0x0161: ("s", "caron"), 0x0178: ("Y", "diaeresis"), 0x017D: ("Z", "caron"),
    0x017E: ("z", "caron"),
}

# Signs of this font's own design, in the notation above (end pairs are made
# from the largest x, as for every glyph beyond ASCII).
DRAWN = {
    0xA3: "M 12,26 D 10,28 D 7,28 D 5,26 D 5,7 M 1,17 D 10,17 M 0,7 D 14,7",  # pound sign
    0xA4: "M 5,12 D 9,12 D 12,15 D 12,20 D 9,23 D 5,23 D 2,20 D 2,15 D 5,12 "
          "M 0,10 D 3,13 M 14,10 D 11,13 M 0,25 D 3,22 M 14,25 D 11,22",  # currency sign
    0xA6: "M 0,32 D 0,19 M 0,13 D 0,0",  # broken bar
    0xA7: "M 10,27 D 8,29 D 4,29 D 2,27 D 2,25 D 4,23 D 10,20 D 12,18 D 12,16 D 10,14 "
          "M 4,22 D 2,20 D 2,18 D 4,16 D 10,13 D 12,11 D 12,9 D 10,7 D 6,7 D 4,9",  # section sign
    0xAB: "M 5,20 D 0,14 D 5,8 M 11,20 D 6,14 D 11,8",  # left guillemet
    0xAC: "M 0,17 D 14,17 D 14,11",  # not sign
    0xB6: "M 12,28 D 12,3 M 8,28 D 8,3 M 12,28 D 5,28 D 2,27 D 1,26 D 0,24 D 0,21 D 1,19 D 2,18 D 5,17 D 8,17",
    0xBB: "M 0,20 D 5,14 D 0,8 M 6,20 D 11,14 D 6,8",  # right guillemet
    0xC6: "M 0,7 D 10,28 D 21,28 M 10,28 D 10,7 D 21,7 M 4,15 D 10,15 M 10,18 D 18,18",  # AE
    0xDE: "M 0,28 D 0,7 M 0,23 D 9,23 D 12,22 D 13,21 D 14,19 D 14,16 D 13,14 D 12,13 D 9,12 D 0,12",  # thorn
    0xDF: "M 0,7 D 0,24 D 1,27 D 3,28 D 6,28 D 8,27 D 9,25 D 9,23 D 8,21 D 5,19 D 9,18 D 11,16 "
          "D 12,14 D 12,11 D 11,9 D 9,7 D 6,7 D 4,8",  # sharp s
    0xF0: "M 2,27 D 12,22 M 6,28 D 10,24 D 12,19 D 12,13 D 11,10 D 9,8 D 7,7 D 4,7 D 2,8 D 0,11 D 0,14 "
          "D 1,17 D 3,19 D 6,20 D 9,19 D 12,16",  # eth
    0x2013: "M 0,16 D 20,16",  # en dash
    0x2014: "M 0,16 D 32,16",  # em dash
    # bullet: a disc of strokes one unit apart, which print as one at any height
    0x2022: "M 2,12 D 6,12 M 1,13 D 7,13 M 0,14 D 8,14 M 0,15 D 8,15 M 0,16 D 8,16 M 0,17 D 8,17 "
            "M 0,18 D 8,18 M 1,19 D 7,19 M 2,20 D 6,20",
}


def sign(strokes_text):
    return parse_notation(strokes_text + " E 0")[0]


def moved(strokes, dx, dy=0):
    return [[(x + dx, y + dy) for x, y in s] for s in strokes]


def scaled(strokes, sx, sy, dx=0, dy=0):
    """x and y scaled from the glyph's own origin, then moved and rounded."""
    return drop_repeats([[(int(x * sx + dx + 0.5), int(y * sy + dy + 0.5)) for x, y in s] for s in strokes])


def x_span(strokes):
    xs = [x for s in strokes for x, _ in s]
    return min(xs), max(xs)


def normalised(strokes):
    """Moved so that the leftmost point lies at x 0, repeats dropped."""
    low, _ = x_span(strokes)
    return drop_repeats(moved(strokes, -low))


def with_accent(base, name, upper):
    """The base's strokes and the accent centred over (or under) it."""
    low, high = x_span(base)
    centre = (low + high + 1) // 2
    if name == "diaeresis":
        # Two of the full stop's diamonds, as the letters i and j carry one.
        y = 30 if upper else 25
        dot = [[(0, y + 1), (-1, y), (0, y - 1), (1, y), (0, y + 1)]]
        accent = moved(dot, -3) + moved(dot, 3) if upper else moved(dot, -4) + moved(dot, 4)
    elif name == "cedilla":
        accent = sign(CEDILLA)
    else:
        accent = sign((UPPER_ACCENTS if upper else LOWER_ACCENTS)[name])
    return base + moved(accent, centre)


def rotated(strokes, low_y, high_y):
    """Turned half a turn within its own width, y mirrored between low_y and high_y."""
    _, high = x_span(strokes)
    return [[(high - x, low_y + high_y - y) for x, y in s] for s in strokes]


def source_glyph(records, ch):
    """A source font's glyph for the ASCII position `ch`, moved onto the grid."""
    return drop_repeats(join_strokes(to_grid(records[ord(ch) - FIRST_CODE])))


def build_extended(glyphs, math, greek):
    """Returns {code: strokes} for the glyphs beyond ASCII."""
    def g(ch):
        return [list(s) for s in glyphs[ord(ch)][0]]

    dotless_i = [s for s in g("i") if min(y for _, y in s) < 24]
    def small_digit(ch, dx=0, dy=17):
        """A digit at half size, moved dx along and its baseline to dy."""
        return scaled(g(ch), 0.5, 0.5, dx, dy - 3.5)

    degree = scaled(g("o"), 0.55, 0.55, 0, 16.2)  # a small o above the x-height
    out = {
        0xA0: [],  # no-break space
        0xA1: rotated(g("!"), 0, 28),
        0xA2: g("c") + [[(6, 24), (6, 4)]],
        0xA5: g("Y") + [[(3, 14), (13, 14)], [(3, 10), (13, 10)]],
        0xA8: [[(1, 26), (0, 25), (1, 24), (2, 25), (1, 26)], [(9, 26), (8, 25), (9, 24), (10, 25), (9, 26)]],
        0xAA: scaled(g("a"), 0.6, 0.6, 0, 13) + [[(0, 14), (9, 14)]],
        0xAD: g("-"),  # soft hyphen, shown as a hyphen
        0xAF: sign(UPPER_ACCENTS["macron"]),
        0xB0: degree,
        0xB1: source_glyph(math, "!"),
        0xB2: small_digit("2"), 0xB3: small_digit("3"), 0xB9: small_digit("1"),
        0xB4: sign(LOWER_ACCENTS["acute"]),
        0xB5: source_glyph(greek, "m"),
        0xB7: source_glyph(math, "$"),
        0xB8: sign(CEDILLA),
        0xBA: scaled(g("o"), 0.6, 0.6, 0, 13) + [[(0, 14), (8, 14)]],
        0xBC: small_digit("1") + [[(2, 7), (16, 28)]] + small_digit("4", 11, 7),
        0xBD: small_digit("1") + [[(2, 7), (16, 28)]] + small_digit("2", 11, 7),
        0xBE: small_digit("3") + [[(2, 7), (16, 28)]] + small_digit("4", 11, 7),
        0xBF: rotated(g("?"), 0, 28),
        0xD0: moved(g("D"), 3) + [[(0, 17), (8, 17)]],
        0xD7: source_glyph(math, "#"),
        0xD8: g("O") + [[(0, 5), (16, 30)]],
        0xE6: g("a") + moved(g("e"), 11),
        0xF7: source_glyph(math, "x"),
        0xF8: g("o") + [[(0, 5), (13, 23)]],
        0xFE: g("p") + [[(0, 21), (0, 28)]],
        0x0152: scaled(g("O"), 0.8, 1.0) + moved(g("E"), 13),
        0x0153: g("o") + moved(g("e"), 11),
        0x03A9: source_glyph(greek, "W"),
        0x03BC: source_glyph(greek, "m"),
        0x2018: rotated(g("'"), 22, 28),
        0x2019: g("'"),
        0x201A: moved(g("'"), 0, -19),
        0x201C: rotated(g("'"), 22, 28) + moved(rotated(g("'"), 22, 28), 5),
        0x201D: g("'") + moved(g("'"), 5),
        0x201E: moved(g("'") + moved(g("'"), 5), 0, -19),
        0x2026: g(".") + moved(g("."), 7) + moved(g("."), 14),
        0x20AC: moved(g("C"), 3) + [[(0, 19), (12, 19)], [(0, 15), (12, 15)]],
        0x2126: source_glyph(greek, "W"),
        0x2212: g("-"),
    }
    # The circled signs: the capital O around a small letter.
    for code, inner in ((0xA9, "c"), (0xAE, "R")):
        circle = scaled(g("O"), 1.25, 1.2, 0, -1.5)
        inside = scaled(g(inner), 0.45, 0.45, 5.5, 9.5 if inner == "R" else 11)
        out[code] = circle + inside
    for code, text in DRAWN.items():
        out[code] = sign(text)
    for code, (letter, accent) in ACCENTED.items():
        base = dotless_i if letter == "dotless i" else g(letter)
        out[code] = with_accent(base, accent, letter.isupper() and len(letter) == 1)
    return {code: normalised(strokes) if strokes else [] for code, strokes in sorted(out.items())}


def check_extended(code, strokes):
    points = [p for s in strokes for p in s]
    problems = []
    if any(not (0 <= x <= 127 and 0 <= y <= 32) for x, y in points):
        problems.append("a point lies off the grid")
    if any(len(s) < 2 for s in strokes):
        problems.append("a move draws nothing")
    if problems:
        sys.exit(f"glyph U+{code:04X}: " + "; ".join(problems))


# Drawn for a character the font has no glyph for: a box as tall as a capital.
BOX = "M 0,7 D 12,7 D 12,28 D 0,28 D 0,7"


def byte_rows(glyph, label):
    rows = [f"    // {label}"]
    for k in range(0, len(glyph), 16):
        rows.append("    " + " ".join(f"0x{b:02X}," for b in glyph[k:k + 16]))
    return rows


def number_rows(values, per_row, fmt="{}"):
    return ["    " + " ".join(fmt.format(v) + "," for v in values[k:k + per_row]) for k in range(0, len(values), per_row)]


def render_cpp(glyphs, extended, sources):
    offsets, data, rows = [], [], []
    for code in range(FIRST_CODE, LAST_CODE + 1):
        offsets.append(len(data))
        glyph = encode(*glyphs[code])
        data += glyph
        rows += byte_rows(glyph, f"{code} " + ("backslash" if chr(code) == "\\" else repr(chr(code))))
    offsets.append(len(data))
    codes, extended_offsets = [], []
    for code, strokes in extended.items():
        codes.append(code)
        extended_offsets.append(len(data))
        glyph = encode(strokes, natural_advance(strokes))
        data += glyph
        rows += byte_rows(glyph, f"U+{code:04X} {unicodedata.name(chr(code)).lower()}")
    extended_offsets.append(len(data))
    box = parse_notation(BOX + " E 0")[0]
    data += encode(box, natural_advance(box))
    rows += byte_rows(encode(box, natural_advance(box)), "the box for a character without a glyph")
    extended_offsets.append(len(data))
    if len(data) > 0xFFFF:
        sys.exit("the point lists outgrow 16-bit offsets")
    pairs = len(data) // 2
    strokes = sum(1 for k in range(1, len(data), 2) if data[k] & 0x80)
    return "\n".join([
        f"// The stroke font's point tables (format in font.h): 95 glyphs, codes 32 ... 126, then {len(codes)}",
        "// beyond ASCII and the box for a character without a glyph.",
        f"// Generated from {', '.join(sources)} (Debian package hershey-fonts-data) by tools/fontgen/fontgen.py;",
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
        *number_rows(offsets, 12),
        "};",
        "",
        f"constexpr int16_t extendedGlyphCount = {len(codes)};",
        "",
        f"constexpr uint32_t extendedCodes[{len(codes)}] = {{",
        *number_rows(codes, 8, "0x{:04X}"),
        "};",
        "",
        f"constexpr uint16_t extendedOffsets[{len(codes) + 2}] = {{",
        *number_rows(extended_offsets, 12),
        "};",
        "// clang-format on",
        "",
        "static_assert(glyphOffsets[95] == extendedOffsets[0]);",
        "static_assert(extendedOffsets[extendedGlyphCount + 1] == sizeof(glyphStrokes));",
        "",
        "}  // namespace sc",
        "",
    ])


def preview(glyphs, chars):
    """ASCII pictures of glyphs on the grid, top row y = 32."""
    for ch in chars:
        strokes, advance = glyphs.get(ord(ch), glyphs[ord("?")])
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
    source_dir = pathlib.Path(args.jhf).parent
    extras = {}
    for name in ("mathlow.jhf", "greek.jhf"):
        path = source_dir / name
        if not path.exists():
            sys.exit(f"{path} not found: it comes with hershey-fonts-data beside {args.jhf}")
        extras[name] = read_jhf(path)
    extended = build_extended(glyphs, extras["mathlow.jhf"], extras["greek.jhf"])
    for code, strokes in extended.items():
        check_extended(code, strokes)
    if args.preview is not None:
        shown = {**glyphs, **{code: (strokes, natural_advance(strokes)) for code, strokes in extended.items()}}
        preview(shown, args.preview)
        return
    text = render_cpp(glyphs, extended, [pathlib.Path(args.jhf).name, "mathlow.jhf", "greek.jhf"])
    out = pathlib.Path(args.out)
    if args.check:
        if not out.exists() or out.read_text(encoding="ascii") != text:
            sys.exit(f"{out} is not what the generator makes; regenerate it")
        return
    out.write_text(text, encoding="ascii")


if __name__ == "__main__":
    main()
