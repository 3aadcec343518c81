#!/usr/bin/env python3
"""Draws the shell group's pictures (the splash bitmap and the notification icon's two
frames) and writes them as PNG byte arrays into guest_resources_shell_art.h.

Our own art, drawn from flat shapes so that the PNG files stay small. Run it after
changing a picture (a folder argument also writes the PNG files there); the header is checked in, the build does not run this.
"""

import os
import struct
import sys
import zlib

SS = 4  # sub-samples per pixel edge


def png(width, height, pixels, alpha):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = bytearray()
    channels = 4 if alpha else 3
    previous = bytes(width * channels)
    for row in pixels:
        line = bytearray()
        for r, g, b, a in row:
            line += bytes((r, g, b, a)) if alpha else bytes((r, g, b))
        # Choose the filter (None, Sub, Up) giving the smallest sum, as encoders do.
        candidates = []
        candidates.append((0, bytes(line)))
        sub = bytearray(len(line))
        for i, v in enumerate(line):
            sub[i] = (v - (line[i - channels] if i >= channels else 0)) & 0xFF
        candidates.append((1, bytes(sub)))
        up = bytearray(len(line))
        for i, v in enumerate(line):
            up[i] = (v - previous[i]) & 0xFF
        candidates.append((2, bytes(up)))
        kind, data = min(candidates, key=lambda c: sum(x if x < 128 else 256 - x for x in c[1]))
        raw.append(kind)
        raw += data
        previous = bytes(line)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


class Canvas:
    def __init__(self, width, height, background):
        self.width = width
        self.height = height
        self.px = [[list(background) for _ in range(width)] for _ in range(height)]

    def fill(self, box, inside, color, opacity=1.0):
        """Blends `color` where the predicate inside(x, y) holds, box = (x0, y0, x1, y1)."""
        x0, y0, x1, y1 = (max(0, int(box[0])), max(0, int(box[1])),
                          min(self.width, int(box[2]) + 1), min(self.height, int(box[3]) + 1))
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                            hits += 1
                if not hits:
                    continue
                cover = hits / (SS * SS) * opacity
                p = self.px[y][x]
                a_dst = p[3] / 255.0
                a_out = cover + a_dst * (1 - cover)
                for i in range(3):
                    src = color[i]
                    dst = p[i]
                    p[i] = round((src * cover + dst * a_dst * (1 - cover)) / a_out) if a_out else 0
                p[3] = round(a_out * 255)

    def rows(self):
        return [[tuple(p) for p in row] for row in self.px]


def rect(x0, y0, x1, y1):
    return (x0, y0, x1, y1), lambda x, y: x0 <= x < x1 and y0 <= y < y1


def round_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return (x0, y0, x1, y1), inside


def frame(x0, y0, x1, y1, r, width):
    _, outer = round_rect(x0, y0, x1, y1, r)
    _, inner = round_rect(x0 + width, y0 + width, x1 - width, y1 - width, max(0, r - width))
    return (x0, y0, x1, y1), lambda x, y: outer(x, y) and not inner(x, y)


def circle(cx, cy, r):
    return (cx - r, cy - r, cx + r, cy + r), lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]

    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return (min(xs), min(ys), max(xs), max(ys)), inside


BLUE = (31, 78, 140)
BLUE_LIGHT = (52, 106, 176)
PAPER = (245, 247, 250)
WHITE = (255, 255, 255)
CYAN = (150, 205, 240)
AMBER = (242, 169, 0)


def draw(canvas, shapes):
    for shape, color, *opacity in shapes:
        box, inside = shape
        canvas.fill(box, inside, color, opacity[0] if opacity else 1.0)


def monitor(x, y, w, h, color, screen):
    """A screen with its stand, top left at (x, y)."""
    return [
        (round_rect(x, y, x + w, y + h, 4), color),
        (rect(x + 4, y + 4, x + w - 4, y + h - 4), screen),
        (polygon([(x + w / 2 - 5, y + h), (x + w / 2 + 5, y + h),
                  (x + w / 2 + 8, y + h + 9), (x + w / 2 - 8, y + h + 9)]), color),
        (round_rect(x + w / 2 - 18, y + h + 8, x + w / 2 + 18, y + h + 12, 2), color),
    ]


def splash():
    c = Canvas(400, 240, PAPER + (255,))
    shapes = [
        (rect(0, 0, 400, 168), BLUE),
        (polygon([(250, 0), (400, 0), (400, 168), (170, 168)]), BLUE_LIGHT),
        (rect(0, 168, 400, 172), AMBER),
    ]
    shapes += monitor(58, 44, 104, 70, WHITE, BLUE)
    shapes += monitor(232, 52, 92, 62, WHITE, BLUE_LIGHT)
    # The link between them: a bar with an arrow head pointing at the far screen.
    shapes += [
        (round_rect(168, 79, 208, 85, 3), AMBER),
        (polygon([(206, 72), (224, 82), (206, 92)]), AMBER),
        # A pointer on the near screen, a window on the far one.
        (polygon([(96, 60), (96, 96), (105, 88), (112, 102), (118, 99), (111, 85), (123, 85)]),
         WHITE),
        (rect(248, 66, 308, 74), CYAN),
        (rect(248, 76, 308, 100), WHITE, 0.85),
    ]
    draw(c, shapes)
    return png(400, 240, c.rows(), alpha=False)


def icon(active):
    c = Canvas(32, 32, (0, 0, 0, 0))
    accent = AMBER if active else CYAN
    shapes = [
        (round_rect(2, 4, 30, 24, 3), BLUE),
        (rect(5, 7, 27, 21), accent if active else BLUE_LIGHT),
        (polygon([(13, 24), (19, 24), (21, 28), (11, 28)]), BLUE),
        (round_rect(8, 27, 24, 30, 1.5), BLUE),
        (polygon([(11, 9), (11, 20), (14, 17.5), (16, 22), (18, 21), (16, 16.5), (20, 16.5)]),
         WHITE),
    ]
    draw(c, shapes)
    return png(32, 32, c.rows(), alpha=True)


def array(name, data):
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02X" % b for b in data[i:i + 16]) + ",")
    return "inline constexpr unsigned char %s[] = {\n%s\n};\n" % (name, "\n".join(lines))


def write_header(header, comment, namespace, pictures):
    """Writes the pictures as byte arrays into the resources folder's `header`, under the
    comment's lines, in guest_res::`namespace`; with a folder argument the PNG files are
    also written there, to look at them."""
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(os.path.dirname(here), header)
    with open(out, "w") as f:
        f.write("#pragma once\n")
        for line in comment:
            f.write("// " + line + "\n")
        f.write("\nnamespace guest_res::%s {\n\n" % namespace)
        for name, data in pictures:
            f.write(array(name, data) + "\n")
        f.write("}  // namespace guest_res::%s\n" % namespace)
    if len(sys.argv) > 1:
        for name, data in pictures:
            with open(os.path.join(sys.argv[1], name + ".png"), "wb") as f:
                f.write(data)
    for name, data in pictures:
        print(name, len(data), "bytes")


def main():
    pictures = [("kSplashPng", splash()), ("kTrayIconPng", icon(False)),
                ("kTrayIconActivePng", icon(True))]
    write_header("guest_resources_shell_art.h",
                 ["Generated by art/gen_shell_art.py: the splash picture (400 x 240) and the",
                  "notification icon's two frames (32 x 32 with alpha), as PNG files."],
                 "shell_art", pictures)


if __name__ == "__main__":
    main()
