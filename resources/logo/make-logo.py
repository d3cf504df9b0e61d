#!/usr/bin/env python3
"""Draws the HALVEN logo, resources/FWHALVENLogo.png: a disc cut into two halves, then the word
HALVEN in plain geometric strokes. With --icon it writes the application's icon instead, the
logo's disc alone as SVG (resources/logo/icon.svg), from which the build renders the PNG sizes.
Needs nothing but Python's standard library, so the picture comes out the same on every machine.

    python3 resources/logo/make-logo.py [output.png]
    python3 resources/logo/make-logo.py --icon [output.svg]
"""
import math
import struct
import sys
import zlib
from pathlib import Path

WIDTH, HEIGHT = 320, 80
SAMPLES = 4  # per axis: 16 samples per pixel smooth the edges

BLUE = (29, 58, 110)
ORANGE = (232, 120, 42)
INK = (31, 41, 55)

# The disc: centre, radius, and the gap between its halves.
DISC = (40.0, 40.0, 30.0)
GAP = 2.5

# Letters as strokes on a unit box (x right, y down), scaled to CAP high and LETTER wide.
CAP, LETTER, SPACING, STROKE = 36.0, 26.0, 10.0, 5.5
LEFT, TOP = 90.0, 22.0
GLYPHS = {
    "H": [((0, 0), (0, 1)), ((1, 0), (1, 1)), ((0, 0.5), (1, 0.5))],
    "A": [((0, 1), (0.5, 0)), ((0.5, 0), (1, 1)), ((0.22, 0.64), (0.78, 0.64))],
    "L": [((0, 0), (0, 1)), ((0, 1), (1, 1))],
    "V": [((0, 0), (0.5, 1)), ((0.5, 1), (1, 0))],
    "E": [((0, 0), (0, 1)), ((0, 0), (1, 0)), ((0, 0.5), (0.8, 0.5)), ((0, 1), (1, 1))],
    "N": [((0, 1), (0, 0)), ((0, 0), (1, 1)), ((1, 1), (1, 0))],
}


def segments(word):
    out = []
    for index, letter in enumerate(word):
        x0 = LEFT + index * (LETTER + SPACING)
        for (ax, ay), (bx, by) in GLYPHS[letter]:
            out.append((x0 + ax * LETTER, TOP + ay * CAP, x0 + bx * LETTER, TOP + by * CAP))
    return out


STROKES = segments("HALVEN")


def near_stroke(x, y):
    for ax, ay, bx, by in STROKES:
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        if math.hypot(x - ax - t * dx, y - ay - t * dy) <= STROKE / 2:
            return True
    return False


def colour_at(x, y):
    cx, cy, r = DISC
    if math.hypot(x - cx, y - cy) <= r:
        if x < cx - GAP:
            return BLUE
        if x > cx + GAP:
            return ORANGE
        return None
    if LEFT - STROKE <= x and TOP - STROKE <= y <= TOP + CAP + STROKE and near_stroke(x, y):
        return INK
    return None


def pixel(px, py):
    hits, sums = 0, [0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            colour = colour_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            if colour:
                hits += 1
                for i in range(3):
                    sums[i] += colour[i]
    if not hits:
        return b"\0\0\0\0"
    alpha = round(255 * hits / SAMPLES**2)
    return bytes(round(s / hits) for s in sums) + bytes([alpha])


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# The icon's square around the disc, with a margin of a tenth of the radius.
ICON_MARGIN = 0.1


def icon_svg():
    cx, cy, r = DISC
    half = math.sqrt(r * r - GAP * GAP)  # half the height of each half's straight edge
    side = 2 * r * (1 + ICON_MARGIN)
    left, top = cx - side / 2, cy - side / 2

    def fill(colour):
        return "#%02x%02x%02x" % colour

    # Each half: down its straight edge's top, round the outside, and back up the edge.
    halves = [(cx - GAP, 0, BLUE), (cx + GAP, 1, ORANGE)]
    paths = "".join(
        f'  <path fill="{fill(colour)}" d="M {x:g} {cy - half:.3f} '
        f'A {r:g} {r:g} 0 0 {sweep} {x:g} {cy + half:.3f} Z"/>\n'
        for x, sweep, colour in halves)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" '
            f'viewBox="{left:g} {top:g} {side:g} {side:g}">\n{paths}</svg>\n')


def main():
    here = Path(__file__).resolve().parent
    if len(sys.argv) > 1 and sys.argv[1] == "--icon":
        out = Path(sys.argv[2]) if len(sys.argv) > 2 else here / "icon.svg"
        out.write_text(icon_svg(), encoding="utf-8")
        return
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else here.parent / "FWHALVENLogo.png"
    rows = [b"".join(pixel(x, y) for x in range(WIDTH)) for y in range(HEIGHT)]
    out.write_bytes(png(rows))


if __name__ == "__main__":
    main()
