#!/usr/bin/env python3
"""Draws the remote-control window's pictures and writes them as PNG byte arrays into
guest_resources_rcframe_art.h: the toolbar strip (29 pictures of 16 x 16 on light grey,
which the toolbar shows transparent), the status-bar indicators (encryption levels
42 x 13, clipboards 13 x 13, recording 16 x 16) and the window's icon (32 x 32).

Our own art: coloured tiles with a letter, simple shapes. Run it after changing a picture
(a folder argument also writes the PNG files there); the header is checked in.
"""

import colorsys
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_shell_art import Canvas, array, circle, draw, frame, png, polygon, rect, round_rect  # noqa: E402

GREY = (192, 192, 192)
WHITE = (255, 255, 255)
DARK = (40, 40, 48)

# 3 x 5 letters, rows top to bottom.
FONT = {
    "A": ["010", "101", "111", "101", "101"], "B": ["110", "101", "110", "101", "110"],
    "C": ["011", "100", "100", "100", "011"], "D": ["110", "101", "101", "101", "110"],
    "E": ["111", "100", "110", "100", "111"], "F": ["111", "100", "110", "100", "100"],
    "G": ["011", "100", "101", "101", "011"], "H": ["101", "101", "111", "101", "101"],
    "I": ["111", "010", "010", "010", "111"], "K": ["101", "110", "100", "110", "101"],
    "L": ["100", "100", "100", "100", "111"], "M": ["101", "111", "111", "101", "101"],
    "N": ["110", "101", "101", "101", "101"], "O": ["010", "101", "101", "101", "010"],
    "P": ["110", "101", "110", "100", "100"], "Q": ["010", "101", "101", "110", "011"],
    "R": ["110", "101", "110", "101", "101"], "S": ["011", "100", "010", "001", "110"],
    "T": ["111", "010", "010", "010", "010"], "U": ["101", "101", "101", "101", "111"],
    "V": ["101", "101", "101", "101", "010"], "W": ["101", "101", "111", "111", "101"],
    "X": ["101", "101", "010", "101", "101"], "Z": ["111", "001", "010", "100", "111"],
    "1": ["010", "110", "010", "010", "111"], "2": ["110", "001", "010", "100", "111"],
    "3": ["110", "001", "010", "001", "110"], "4": ["101", "101", "111", "001", "001"],
    "+": ["000", "010", "111", "010", "000"],
}

# One letter per picture of the strip, in the toolbar bitmap's order.
TOOLBAR_LETTERS = "CAFSDKEXUBMOLTPIVWGHNQRZ+134 2"


def letter(c, ch, x0, y0, scale, color):
    for row, bits in enumerate(FONT[ch]):
        for col, bit in enumerate(bits):
            if bit == "1":
                draw(c, [(rect(x0 + col * scale, y0 + row * scale, x0 + (col + 1) * scale,
                               y0 + (row + 1) * scale), color)])


def tile_color(i, count):
    r, g, b = colorsys.hsv_to_rgb(i / count, 0.65, 0.75)
    return (round(r * 255), round(g * 255), round(b * 255))


def toolbar_strip():
    count = 29
    c = Canvas(16 * count, 16, GREY + (255,))
    for i in range(count):
        x = 16 * i
        color = tile_color(i, count)
        draw(c, [(round_rect(x + 1, 1, x + 15, 15, 3), color)])
        ch = TOOLBAR_LETTERS[i]
        if ch == " ":
            # The device buttons: three keys.
            for k in range(3):
                draw(c, [(rect(x + 3 + 4 * k, 6, x + 6 + 4 * k, 10), WHITE)])
        else:
            letter(c, ch, x + 5, 3, 2, WHITE)
            if i == 28:
                # The elevated image: a shield mark in the corner.
                draw(c, [(polygon([(x + 10, 9), (x + 15, 9), (x + 15, 12), (x + 12.5, 15),
                                   (x + 10, 12)]), (250, 200, 40))])
    rows = [[(p[0], p[1], p[2], 255) for p in row] for row in c.rows()]
    return png(16 * count, 16, rows, alpha=False)


def encryption(level_color, bars):
    c = Canvas(42, 13, (0, 0, 0, 0))
    # A padlock, then one bar per strength step.
    draw(c, [(frame(2, 0, 9, 8, 3, 1.5), DARK), (round_rect(1, 5, 10, 13, 1.5), level_color)])
    for k in range(bars):
        draw(c, [(rect(13 + 6 * k, 9 - k * 1.5, 17 + 6 * k, 12), level_color)])
    return png(42, 13, c.rows(), alpha=True)


def clipboard(color):
    c = Canvas(13, 13, (0, 0, 0, 0))
    draw(c, [(round_rect(1, 1, 12, 13, 1.5), color), (rect(3, 3, 10, 11), WHITE),
             (rect(4, 0, 9, 3), DARK), (rect(4, 5, 9, 6), DARK), (rect(4, 8, 8, 9), DARK)])
    return png(13, 13, c.rows(), alpha=True)


def recording(error):
    c = Canvas(16, 16, (0, 0, 0, 0))
    if error:
        draw(c, [(polygon([(8, 1), (15.5, 15), (0.5, 15)]), (230, 160, 0))])
        draw(c, [(rect(7, 5, 9, 11), DARK), (rect(7, 12, 9, 14), DARK)])
    else:
        draw(c, [(circle(8, 8, 7), (210, 30, 30)), (circle(8, 8, 3.5), (255, 120, 120))])
    return png(16, 16, c.rows(), alpha=True)


def window_icon():
    c = Canvas(32, 32, (0, 0, 0, 0))
    draw(c, [(round_rect(1, 3, 31, 25, 3), (31, 78, 140)), (rect(4, 6, 28, 22), (150, 205, 240)),
             (rect(12, 25, 20, 28), (31, 78, 140)), (round_rect(7, 28, 25, 31, 1), (31, 78, 140)),
             (polygon([(14, 9), (24, 15), (19, 16), (22, 21), (20, 22), (17, 17), (14, 20)]), WHITE)])
    return png(32, 32, c.rows(), alpha=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(os.path.dirname(here), "guest_resources_rcframe_art.h")
    greens = [(120, 120, 120), (200, 60, 50), (210, 150, 30), (200, 170, 40), (120, 170, 40),
              (40, 160, 60), (20, 130, 70)]
    pictures = [("kToolbarStripPng", toolbar_strip())]
    # Levels 0..6 (icons 221, 222, 223 keyboard, 224 integrity, 225 .. 227).
    names = ["kEncClassicPng", "kEncNonePng", "kEncKeyboardPng", "kEncIntegrityPng",
             "kEncIntegrityKeyboardPng", "kEncHighPng", "kEncVeryHighPng"]
    bars = [1, 0, 2, 2, 3, 4, 5]
    for name, color, n in zip(names, greens, bars):
        pictures.append((name, encryption(color, n)))
    pictures += [("kEncUnknownPng", encryption((150, 150, 150), 0)),
                 ("kEncErrorPng", encryption((220, 40, 40), 0)),
                 ("kHostClipboardPng", clipboard((40, 110, 190))),
                 ("kGuestClipboardPng", clipboard((40, 160, 90))),
                 ("kWindowIconPng", window_icon()),
                 ("kRecordingPng", recording(False)), ("kRecordingErrorPng", recording(True))]
    with open(out, "w") as f:
        f.write("#pragma once\n")
        f.write("// Generated by art/gen_rcframe_art.py: the remote-control window's toolbar strip,\n")
        f.write("// status-bar indicators and window icon, as PNG files.\n\n")
        f.write("namespace guest_res::rcframe_art {\n\n")
        for name, data in pictures:
            f.write(array(name, data) + "\n")
        f.write("}  // namespace guest_res::rcframe_art\n")
    if len(sys.argv) > 1:
        for name, data in pictures:
            with open(os.path.join(sys.argv[1], name + ".png"), "wb") as f:
                f.write(data)
    for name, data in pictures:
        print(name, len(data), "bytes")


if __name__ == "__main__":
    main()
