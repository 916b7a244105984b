#!/usr/bin/python3
"""Writes OrvoToolOutlines, the kit's own tool-outline icon font.

Twenty simple outline icons (1024 units per em, on Phosphor's 1024 box:
ascent 960, descent 64) for the tools the Phosphor set does not cover.
Each icon is at U+F0000 + i; the same glyph is also mapped at U+F000 + i,
because the toolkit's 16-bit characters cannot name the supplementary
private-use plane (src/ui/kit/fonts.h keeps that table).

    make_tool_outlines.py <out.ttf>
"""

import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

EM = 1024
W = 64  # stroke width


def ring_poly(points):
    """A closed polygon as one contour (design coordinates, y up from -64)."""
    return [points]


def rect(x0, y0, x1, y1):
    return [[(x0, y0), (x0, y1), (x1, y1), (x1, y0)]]


def rect_outline(x0, y0, x1, y1, w=W):
    return rect(x0, y0, x1, y1) + [[(x0 + w, y0 + w), (x1 - w, y0 + w), (x1 - w, y1 - w), (x0 + w, y1 - w)]]


def seg(ax, ay, bx, by, w=W):
    """A straight stroke from a to b with square ends, as one clockwise contour."""
    dx, dy = bx - ax, by - ay
    n = math.hypot(dx, dy) or 1.0
    ux, uy = dx / n, dy / n
    px, py = -uy * w / 2, ux * w / 2
    ax, ay = ax - ux * w / 2, ay - uy * w / 2
    bx, by = bx + ux * w / 2, by + uy * w / 2
    pts = [(ax + px, ay + py), (bx + px, by + py), (bx - px, by - py), (ax - px, ay - py)]
    return [orient(pts, clockwise=True)]


def polyline(points, closed=False, w=W):
    out = []
    n = len(points)
    for i in range(n if closed else n - 1):
        a, b = points[i], points[(i + 1) % n]
        out += seg(a[0], a[1], b[0], b[1], w)
    return out


def area(pts):
    return sum(pts[i][0] * pts[(i + 1) % len(pts)][1] - pts[(i + 1) % len(pts)][0] * pts[i][1]
               for i in range(len(pts))) / 2


def orient(pts, clockwise):
    cw = area(pts) < 0
    return pts if cw == clockwise else list(reversed(pts))


def circle_pts(cx, cy, r, n=48, start=0.0, end=2 * math.pi):
    return [(cx + r * math.cos(start + (end - start) * i / n), cy + r * math.sin(start + (end - start) * i / n))
            for i in range(n)]


def disc(cx, cy, r):
    return [orient(circle_pts(cx, cy, r), clockwise=True)]


def ring(cx, cy, r, w=W):
    return [orient(circle_pts(cx, cy, r + w / 2), clockwise=True),
            orient(circle_pts(cx, cy, r - w / 2), clockwise=False)]


def ellipse_ring(cx, cy, rx, ry, w=W):
    outer = [(cx + (rx + w / 2) * math.cos(2 * math.pi * i / 48), cy + (ry + w / 2) * math.sin(2 * math.pi * i / 48))
             for i in range(48)]
    inner = [(cx + (rx - w / 2) * math.cos(2 * math.pi * i / 48), cy + (ry - w / 2) * math.sin(2 * math.pi * i / 48))
             for i in range(48)]
    return [orient(outer, True), orient(inner, False)]


def dashed_rect(x0, y0, x1, y1, dash=120, gap=72):
    out = []
    for a, b in (((x0, y0), (x1, y0)), ((x1, y0), (x1, y1)), ((x1, y1), (x0, y1)), ((x0, y1), (x0, y0))):
        length = math.hypot(b[0] - a[0], b[1] - a[1])
        t = 0.0
        while t < length:
            e = min(t + dash, length)
            out += seg(a[0] + (b[0] - a[0]) * t / length, a[1] + (b[1] - a[1]) * t / length,
                       a[0] + (b[0] - a[0]) * e / length, a[1] + (b[1] - a[1]) * e / length)
            t = e + gap
    return out


def dashed_ellipse(cx, cy, rx, ry, n=12):
    out = []
    for i in range(n):
        a0 = 2 * math.pi * i / n
        a1 = a0 + 2 * math.pi / n * 0.55
        pts = [(cx + rx * math.cos(a0 + (a1 - a0) * k / 6), cy + ry * math.sin(a0 + (a1 - a0) * k / 6)) for k in range(7)]
        out += polyline(pts)
    return out


def star_pts(cx, cy, r_out, r_in, n=5):
    pts = []
    for i in range(2 * n):
        r = r_out if i % 2 == 0 else r_in
        a = math.pi / 2 + math.pi * i / n
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def glyphs():
    c = 512  # centre of the 1024 box in design coordinates
    g = []
    # 0 rectangle marquee
    g.append(dashed_rect(144, 208, 880, 816))
    # 1 ellipse marquee
    g.append(dashed_ellipse(c, c, 384, 304))
    # 2 lasso: a loop with a tail
    loop = [(c + 352 * math.cos(a), 600 + 224 * math.sin(a)) for a in
            [math.pi * 2 * i / 40 for i in range(40)]]
    g.append(polyline(loop, closed=True) + polyline([(300, 400), (330, 260), (260, 150), (380, 120)]))
    # 3 pixel lasso: a stepped loop
    steps = [(224, 400), (224, 720), (352, 720), (352, 848), (672, 848), (672, 720), (800, 720), (800, 400),
             (672, 400), (672, 272), (352, 272), (352, 400)]
    g.append(polyline(steps, closed=True))
    # 4 magic wand: a diagonal stick and sparks
    g.append(seg(160, 160, 640, 640) + seg(760, 640, 760, 880) + seg(640, 760, 880, 760) +
             seg(520, 820, 520, 900) + seg(820, 520, 900, 520))
    # 5 gradient: a frame with bars fading in width
    g.append(rect_outline(128, 192, 896, 832) +
             rect(224, 288, 320, 736) + rect(384, 288, 456, 736) + rect(520, 288, 568, 736) + rect(632, 288, 656, 736))
    # 6 red eye: an eye with its pupil
    eye_top = [(128 + 768 * i / 24, c + 260 * math.sin(math.pi * i / 24)) for i in range(25)]
    eye_bottom = [(128 + 768 * i / 24, c - 260 * math.sin(math.pi * i / 24)) for i in range(25)]
    g.append(polyline(eye_top) + polyline(eye_bottom) + disc(c, c, 112))
    # 7 dodge: a paddle on a handle
    g.append(ring(c, 640, 208) + seg(c, 432, c, 96))
    # 8 burn: a hand cut-out, drawn as a ring with a notch and a cuff
    g.append(ring(c, 600, 232) + rect(432, 560, 592, 640) + rect_outline(384, 96, 640, 336))
    # 9 blur: a drop
    drop = [(c, 900)] + [(c + 256 * math.cos(a), 380 + 256 * math.sin(a)) for a in
                          [math.pi * (0.25 - 1.5 * i / 30) for i in range(31)]]
    g.append(polyline(drop, closed=True))
    # 10 sharpen: a triangle
    g.append(polyline([(c, 896), (880, 160), (144, 160)], closed=True))
    # 11 smudge: a finger
    g.append(polyline([(384, 128), (384, 672)]) + polyline([(640, 128), (640, 672)]) +
             polyline([(c + 128 * math.cos(a), 672 + 128 * math.sin(a)) for a in
                       [math.pi * i / 16 for i in range(17)]]) + seg(c, 896, c, 896))
    # 12 ruler: a bar with ticks
    g.append(rect_outline(96, 352, 928, 672) + seg(256, 640, 256, 512) + seg(416, 640, 416, 560) +
             seg(576, 640, 576, 512) + seg(736, 640, 736, 560))
    # 13 colour sampler: a crosshair in a ring
    g.append(ring(c, c, 256) + seg(c, 96, c, 352) + seg(c, 672, c, 928) + seg(96, c, 352, c) + seg(672, c, 928, c))
    # 14 star
    g.append(polyline(star_pts(c, 500, 420, 180), closed=True))
    # 15 speech bubble
    g.append(polyline([(160, 832), (864, 832), (864, 352), (480, 352), (288, 160), (320, 352), (160, 352)],
                      closed=True))
    # 16 polygon: a hexagon with corner dots
    hexa = [(c + 352 * math.cos(math.pi / 6 + math.pi * i / 3), c + 352 * math.sin(math.pi / 6 + math.pi * i / 3))
            for i in range(6)]
    g.append(polyline(hexa, closed=True) + sum((disc(x, y, 64) for x, y in hexa), []))
    # 17 spot heal: a ring with a plus
    g.append(ring(c, c, 336) + seg(c, 352, c, 672) + seg(352, c, 672, c))
    # 18 white-balance picker: a dropper over a half-filled disc
    g.append(seg(880, 880, 432, 432) + rect_outline(688, 688, 912, 912) +
             ellipse_ring(272, 272, 176, 176))
    # 19 object removal: a dashed ring with a cross
    g.append(dashed_ellipse(c, c, 368, 368) + seg(368, 368, 656, 656) + seg(368, 656, 656, 368))
    assert len(g) == 20
    return g


def draw(contours):
    pen = TTGlyphPen(None)
    for contour in contours:
        pts = [(round(x), round(y) - 64) for x, y in contour]
        pen.moveTo(pts[0])
        for p in pts[1:]:
            pen.lineTo(p)
        pen.closePath()
    return pen.glyph()


def main(out):
    names = [".notdef"] + ["tool%02d" % i for i in range(20)]
    fb = FontBuilder(EM, isTTF=True)
    fb.setupGlyphOrder(names)
    cmap = {}
    for i in range(20):
        cmap[0xF0000 + i] = names[i + 1]
        cmap[0xF000 + i] = names[i + 1]
    fb.setupCharacterMap(cmap)
    glyf = {".notdef": draw(rect_outline(128, 0, 896, 896))}
    for i, contours in enumerate(glyphs()):
        glyf[names[i + 1]] = draw(contours)
    fb.setupGlyf(glyf)
    fb.setupHorizontalMetrics({n: (EM, 0) for n in names})
    fb.setupHorizontalHeader(ascent=960, descent=-64)
    fb.setupNameTable({"familyName": "OrvoToolOutlines", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=960, sTypoDescender=-64, usWinAscent=960, usWinDescent=64)
    fb.setupPost()
    fb.save(out)


if __name__ == "__main__":
    main(sys.argv[1])
