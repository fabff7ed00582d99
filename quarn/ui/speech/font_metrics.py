"""Writes the speech font's advance tables as a C++ source, at build time.

    /usr/bin/python3 font_metrics.py TABLE REGULAR.ttf BOLD.ttf OUTPUT.cpp

TABLE lists the font's characters (assets/movies/speech/characters.txt: one hexadecimal code
point or first-last range a line, "#" comments, ascending). The advances are the horizontal
advance widths of the two fonts' glyphs for those characters, in 1/2048 em: the same DejaVu Sans
files the speech movie embeds, read with Debian's fontTools. A character missing from either font,
a table out of order or of another size stops the build with a message.
"""

import sys

from fontTools.ttLib import TTFont

GLYPHS = 216  # the library's table size (quarn/ui/speech/font_metrics.hpp)
FIRST = 0x20  # the space
UNITS = 2048  # the advances' unit: 1/2048 em


def fail(message):
    sys.stderr.write("font_metrics: " + message + "\n")
    sys.exit(1)


def read_table(path):
    codes = []
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            try:
                first, _, last = line.partition("-")
                low = int(first, 16)
                high = int(last, 16) if last else low
            except ValueError:
                fail(f"{path}:{number}: not a code point or range: {line}")
            if high < low:
                fail(f"{path}:{number}: a range that ends before it starts: {line}")
            codes.extend(range(low, high + 1))
    if len(codes) != GLYPHS:
        fail(f"{path} holds {len(codes)} characters, not {GLYPHS}")
    if codes[0] != FIRST:
        fail(f"{path} starts at U+{codes[0]:04X}, not at the space")
    for before, after in zip(codes, codes[1:]):
        if after <= before:
            fail(f"{path}: U+{after:04X} follows U+{before:04X}: not in ascending order")
    return codes


def advances(path, codes):
    font = TTFont(path)
    per_em = font["head"].unitsPerEm
    cmap = font.getBestCmap()
    metrics = font["hmtx"]
    widths = []
    for code in codes:
        if code not in cmap:
            fail(f"{path} has no glyph for U+{code:04X}")
        width = metrics[cmap[code]][0]
        # DejaVu's em is 2048 units already; another font's advances are scaled to them.
        widths.append(width if per_em == UNITS else round(width * UNITS / per_em))
    if max(widths) > 0xFFFF:
        fail(f"{path}: an advance does not fit 16 bits")
    return widths


def rows(values, per_line, form):
    items = [form(v) for v in values]
    return "\n".join("    " + ", ".join(items[i:i + per_line]) + ","
                     for i in range(0, len(items), per_line))


def main():
    if len(sys.argv) != 5:
        fail("usage: font_metrics.py TABLE REGULAR.ttf BOLD.ttf OUTPUT.cpp")
    table, regular, bold, output = sys.argv[1:]
    codes = read_table(table)
    text = f"""// Generated at build time by font_metrics.py from the speech font's character table and
// the DejaVu Sans files the speech movie embeds; do not edit.
#include <cstdint>

namespace quarn::speech_font_data {{

extern const char32_t k_code_points[{GLYPHS}] = {{
{rows(codes, 8, lambda c: f"0x{c:04X}")}
}};
extern const std::uint16_t k_advances_regular[{GLYPHS}] = {{
{rows(advances(regular, codes), 12, str)}
}};
extern const std::uint16_t k_advances_bold[{GLYPHS}] = {{
{rows(advances(bold, codes), 12, str)}
}};

}} // namespace quarn::speech_font_data
"""
    # Rewritten only on change, so an unchanged table does not rebuild the library.
    try:
        with open(output, encoding="utf-8") as old:
            if old.read() == text:
                return
    except OSError:
        pass
    with open(output, "w", encoding="utf-8") as out:
        out.write(text)


main()
