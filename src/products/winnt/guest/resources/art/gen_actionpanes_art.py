#!/usr/bin/env python3
"""Draws the action panes' row pictures and writes them as PNG byte arrays into
guest_resources_actionpanes_art.h.

A row's picture is composed at run time from one picture per key bit: the Host (a PC)
and one mark per open session kind. Each size is a set of equally large pictures that
are drawn over each other: in the 108 x 16 strip of report rows every picture draws its
icon at its own place (the PC, then remote desktop, file transfer, chat, the frame's own
mark, remote management), in the 64 x 64 and 128 x 128 icon pictures each mark is a badge
at its own spot around the screen. Our own art from the shell pictures' flat shapes. Run
it after changing a picture (a folder argument also writes the PNG files there); the
header is checked in, the build does not run this.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_shell_art import (BLUE, BLUE_LIGHT, WHITE, CYAN, AMBER, Canvas, array, circle,  # noqa: E402
                           draw, png, polygon, rect, round_rect)

GREEN = (46, 150, 80)
ORANGE = (222, 110, 30)
PURPLE = (120, 80, 170)
GREY = (110, 118, 128)
TEAL = (20, 140, 150)
# Pure black is the transparent colour of the panes' picture lists: outlines stay off it.
DARK = (40, 44, 52)

SIZES = {"Small": (108, 16), "Large": (64, 64), "ExtraLarge": (128, 128)}
# Where each mark sits: the strip's slot (x of its 16-pixel icon) and the icon pictures'
# badge centre (fractions of the picture).
SLOTS = {"Pc": 0, "Desktop": 18, "Transfer": 36, "Chat": 54, "Frame": 72, "Management": 90,
         "Input": 18, "Notice": 0}
BADGES = {"Desktop": (0.2, 0.8), "Transfer": (0.8, 0.8), "Chat": (0.8, 0.2),
          "Frame": (0.8, 0.5), "Management": (0.2, 0.2), "Input": (0.2, 0.8)}


def pc(x, y, s):
    """The Host: a screen on its stand in a square of side s at (x, y)."""
    return [
        (round_rect(x + 0.06 * s, y + 0.12 * s, x + 0.94 * s, y + 0.72 * s, 0.06 * s), DARK),
        (rect(x + 0.12 * s, y + 0.18 * s, x + 0.88 * s, y + 0.66 * s), BLUE_LIGHT),
        (polygon([(x + 0.30 * s, y + 0.18 * s), (x + 0.88 * s, y + 0.18 * s),
                  (x + 0.88 * s, y + 0.40 * s)]), CYAN, 0.45),
        (polygon([(x + 0.42 * s, y + 0.72 * s), (x + 0.58 * s, y + 0.72 * s),
                  (x + 0.62 * s, y + 0.84 * s), (x + 0.38 * s, y + 0.84 * s)]), DARK),
        (round_rect(x + 0.24 * s, y + 0.84 * s, x + 0.76 * s, y + 0.92 * s, 0.03 * s), DARK),
    ]


def badge(kind, cx, cy, r):
    """A session kind's mark: a disc of its colour with a white sign, centred at (cx, cy)."""
    def at(fx, fy):
        return (cx + fx * r, cy + fy * r)

    if kind == "Input":
        # A ring over the remote-desktop badge: the input is ours.
        return [(circle(cx + 0.7 * r, cy - 0.7 * r, 0.45 * r), AMBER),
                (circle(cx + 0.7 * r, cy - 0.7 * r, 0.22 * r), WHITE)]
    colour = {"Desktop": GREEN, "Transfer": ORANGE, "Chat": PURPLE, "Frame": GREY,
              "Management": TEAL, "Notice": BLUE}[kind]
    shapes = [(circle(cx, cy, r), colour)]
    if kind == "Desktop":
        shapes += [(rect(*at(-0.55, -0.45), *at(0.55, 0.3)), WHITE),
                   (rect(*at(-0.25, 0.3), *at(0.25, 0.55)), WHITE)]
    elif kind == "Transfer":
        shapes += [(polygon([at(-0.6, -0.05), at(-0.2, -0.6), at(0.2, -0.05)]), WHITE),
                   (polygon([at(-0.2, 0.05), at(0.2, 0.6), at(0.6, 0.05)]), WHITE)]
    elif kind == "Chat":
        shapes += [(round_rect(*at(-0.6, -0.5), *at(0.6, 0.25), 0.15 * r), WHITE),
                   (polygon([at(-0.35, 0.2), at(-0.05, 0.2), at(-0.4, 0.6)]), WHITE)]
    elif kind == "Frame":
        shapes += [(circle(cx, cy, 0.35 * r), WHITE)]
    elif kind == "Management":
        shapes += [(rect(*at(-0.15, -0.6), *at(0.15, 0.6)), WHITE),
                   (rect(*at(-0.6, -0.15), *at(0.6, 0.15)), WHITE),
                   (circle(cx, cy, 0.3 * r), WHITE), (circle(cx, cy, 0.14 * r), colour)]
    elif kind == "Notice":
        shapes += [(circle(*at(0, -0.45), 0.14 * r), WHITE),
                   (rect(*at(-0.12, -0.2), *at(0.12, 0.6)), WHITE)]
    return shapes


def picture(kind, size):
    width, height = SIZES[size]
    c = Canvas(width, height, (0, 0, 0, 0))
    if size == "Small":
        x = SLOTS[kind]
        shapes = pc(x, 0, 16) if kind == "Pc" else badge(kind, x + 8, 8, 7.5)
    elif kind == "Pc":
        shapes = pc(0.1 * width, 0.1 * width, 0.8 * width)
    elif kind == "Notice":
        shapes = badge(kind, width / 2, height / 2, 0.4 * width)
    else:
        fx, fy = BADGES[kind]
        shapes = badge(kind, fx * width, fy * height, 0.17 * width)
    draw(c, shapes)
    return png(width, height, c.rows(), alpha=True)


KINDS = ["Pc", "Desktop", "Transfer", "Chat", "Frame", "Management", "Input", "Notice"]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(os.path.dirname(here), "guest_resources_actionpanes_art.h")
    pictures = [("k%s%sPng" % (kind, size), picture(kind, size)) for kind in KINDS for size in SIZES]
    with open(out, "w") as f:
        f.write("#pragma once\n// Generated by art/gen_actionpanes_art.py: the action panes' row pictures,\n"
                "// one per key bit and size (108 x 16 strip, 64 x 64, 128 x 128), as PNG files.\n\n"
                "namespace guest_res::actionpanes_art {\n\n")
        for name, data in pictures:
            f.write(array(name, data))
            f.write("\n")
        f.write("}  // namespace guest_res::actionpanes_art\n")
    if len(sys.argv) > 1:
        for name, data in pictures:
            with open(os.path.join(sys.argv[1], name[1:-3] + ".png"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
