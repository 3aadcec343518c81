#!/usr/bin/env python3
"""Draws the quick-connect pane's pictures and writes them as PNG byte arrays into
guest_resources_quickconnect_art.h: the row strips (108 x 16 on white, which the pane's
image lists take as transparent; each strip holds one icon at its own place, so that
strips laid over each other show the device followed by one icon per open session kind)
and the properties button's icon (16 x 16 with alpha).

Our own art from flat shapes. Run it after changing a picture (a folder argument also
writes the PNG files there); the header is checked in.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_shell_art import Canvas, array, circle, draw, frame, png, polygon, rect, round_rect  # noqa: E402

WHITE = (255, 255, 255)
DARK = (40, 40, 48)
BLUE = (31, 78, 140)
SCREEN = (150, 205, 240)
GREEN = (40, 150, 70)
AMBER = (222, 150, 20)
RED = (200, 50, 40)
PURPLE = (120, 70, 170)


def strip(shapes):
    c = Canvas(108, 16, WHITE + (255,))
    draw(c, shapes)
    return png(108, 16, c.rows(), alpha=False)


def pc(x):
    return [(round_rect(x + 1, 1, x + 15, 11, 1.5), BLUE), (rect(x + 3, 3, x + 13, 9), SCREEN),
            (rect(x + 6, 11, x + 10, 13), BLUE), (rect(x + 3, 13, x + 13, 15), BLUE)]


def laptop(x):
    return [(round_rect(x + 3, 2, x + 13, 10, 1), BLUE), (rect(x + 4, 3, x + 12, 9), SCREEN),
            (polygon([(x + 2, 11), (x + 14, 11), (x + 16, 14), (x + 0, 14)]), BLUE)]


def server(x):
    shapes = [(round_rect(x + 3, 1, x + 13, 15, 1), DARK)]
    for y in (3, 7, 11):
        shapes += [(rect(x + 5, y, x + 11, y + 2), SCREEN), (rect(x + 11.5, y, x + 12, y + 2), GREEN)]
    return shapes


def phone(x):
    return [(round_rect(x + 4, 0.5, x + 12, 15.5, 1.5), DARK), (rect(x + 5, 2, x + 11, 12), SCREEN),
            (circle(x + 8, 13.8, 0.9), SCREEN)]


def tablet(x):
    return [(round_rect(x + 1.5, 2, x + 14.5, 14, 1.5), DARK), (rect(x + 3, 3.5, x + 13, 12.5), SCREEN)]


def notice(x):
    return [(circle(x + 8, 8, 7), BLUE), (rect(x + 7, 7, x + 9, 12.5), WHITE), (circle(x + 8, 4.5, 1.1), WHITE)]


def input_assigned(x):
    # A frame round the device's place: the input goes to this Guest.
    return [(frame(x + 0, 0, x + 17, 16, 2, 1.5), AMBER)]


def remote_desktop(x):
    return [(round_rect(x + 1, 2, x + 17, 12, 1.5), GREEN), (rect(x + 3, 4, x + 15, 10), WHITE),
            (polygon([(x + 6, 5), (x + 6, 9.5), (x + 7.5, 8.2), (x + 8.7, 10.5), (x + 9.6, 10),
                      (x + 8.5, 7.8), (x + 10.3, 7.8)]), GREEN),
            (rect(x + 6, 13, x + 12, 15), GREEN)]


def file_transfer(x):
    return [(polygon([(x + 2, 3), (x + 7, 3), (x + 8.5, 5), (x + 16, 5), (x + 16, 14), (x + 2, 14)]), AMBER),
            (polygon([(x + 6, 9), (x + 10, 9), (x + 10, 7), (x + 13.5, 10), (x + 10, 13), (x + 10, 11),
                      (x + 6, 11)]), WHITE)]


def chat(x):
    return [(round_rect(x + 1, 1.5, x + 17, 11.5, 3), PURPLE),
            (polygon([(x + 4, 11), (x + 8, 11), (x + 3.5, 15)]), PURPLE),
            (circle(x + 5.5, 6.5, 1.1), WHITE), (circle(x + 9, 6.5, 1.1), WHITE), (circle(x + 12.5, 6.5, 1.1), WHITE)]


def kind_eight(x):
    return [(round_rect(x + 2, 2, x + 16, 14, 2), DARK), (rect(x + 5, 7, x + 13, 9), WHITE)]


def remote_management(x):
    shapes = [(circle(x + 9, 8, 6.5), RED), (circle(x + 9, 8, 2.5), WHITE)]
    for dx, dy in ((0, -7), (0, 7), (-7, 0), (7, 0)):
        shapes.append((rect(x + 9 + dx - 1.5, 8 + dy - 1.5, x + 9 + dx + 1.5, 8 + dy + 1.5), RED))
    return shapes


def properties_icon():
    c = Canvas(16, 16, (0, 0, 0, 0))
    draw(c, [(round_rect(1, 2, 13, 11, 1.5), BLUE), (rect(3, 4, 11, 9), SCREEN),
             (rect(5, 11, 9, 13), BLUE), (rect(3, 13, 11, 14.5), BLUE),
             (circle(12, 11.5, 3.8), DARK), (circle(12, 11.5, 1.4), WHITE)])
    return png(16, 16, c.rows(), alpha=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(os.path.dirname(here), "guest_resources_quickconnect_art.h")
    pictures = [
        ("kNoticeStripPng", strip(notice(0))),              # 320
        ("kPcStripPng", strip(pc(0))),                      # 321
        ("kServerStripPng", strip(server(0))),              # 322
        ("kLaptopStripPng", strip(laptop(0))),              # 323
        ("kPhoneStripPng", strip(phone(0))),                # 324
        ("kTabletStripPng", strip(tablet(0))),              # 325
        ("kRemoteDesktopStripPng", strip(remote_desktop(18))),    # 329
        ("kFileTransferStripPng", strip(file_transfer(36))),      # 330
        ("kChatStripPng", strip(chat(54))),                       # 331
        ("kKindEightStripPng", strip(kind_eight(72))),            # 332
        ("kRemoteManagementStripPng", strip(remote_management(72))),  # 333
        ("kInputAssignedStripPng", strip(input_assigned(0))),     # 334
        ("kPropertiesIconPng", properties_icon()),                # icon 236
    ]
    with open(out, "w") as f:
        f.write("#pragma once\n")
        f.write("// Generated by art/gen_quickconnect_art.py: the quick-connect pane's row strips\n")
        f.write("// (108 x 16 on white) and the properties button's icon, as PNG files.\n\n")
        f.write("namespace guest_res::quickconnect_art {\n\n")
        for name, data in pictures:
            f.write(array(name, data) + "\n")
        f.write("}  // namespace guest_res::quickconnect_art\n")
    if len(sys.argv) > 1:
        for name, data in pictures:
            with open(os.path.join(sys.argv[1], name + ".png"), "wb") as f:
                f.write(data)
    for name, data in pictures:
        print(name, len(data), "bytes")


if __name__ == "__main__":
    main()
