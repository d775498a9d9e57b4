#!/usr/bin/env python3
"""Draws the numbered picture strips of the user interface.

Each strip is a PNG, a horizontal row of square icons whose side is the strip's height.
Magenta (255, 0, 255) is the transparent colour, so shapes are drawn without smoothing.
Usage: gen_pngstrips.py OUTDIR [--sheet FILE]  (the sheet is a contact sheet of all strips).
"""
import struct
import sys
import zlib

MAGENTA = (255, 0, 255)
BLACK, WHITE, GREY, DARK = (0, 0, 0), (255, 255, 255), (160, 160, 160), (64, 64, 64)
RED, GREEN, BLUE, YELLOW = (200, 30, 30), (30, 150, 40), (40, 90, 200), (235, 190, 40)
ORANGE, CYAN, PURPLE, PAPER = (230, 130, 20), (20, 160, 180), (130, 60, 170), (250, 250, 240)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[MAGENTA] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c


class Icon:
    """Draws in unit coordinates (0..1) into the square at ox of a canvas."""

    def __init__(self, canvas, ox, size):
        self.c, self.ox, self.s = canvas, ox, size

    def _p(self, v):
        return int(round(v * self.s))

    def rect(self, x0, y0, x1, y1, col):
        for y in range(self._p(y0), max(self._p(y1), self._p(y0) + 1)):
            for x in range(self._p(x0), max(self._p(x1), self._p(x0) + 1)):
                if x < self.s:
                    self.c.put(self.ox + x, y, col)

    def frame(self, x0, y0, x1, y1, fill, edge=BLACK):
        self.rect(x0, y0, x1, y1, edge)
        t = 1.0 / self.s
        self.rect(x0 + t, y0 + t, x1 - t, y1 - t, fill)

    def line(self, x0, y0, x1, y1, col, width=1):
        n = max(1, int(max(abs(x1 - x0), abs(y1 - y0)) * self.s * 2))
        for i in range(n + 1):
            x = (x0 + (x1 - x0) * i / n) * self.s
            y = (y0 + (y1 - y0) * i / n) * self.s
            for dx in range(width):
                for dy in range(width):
                    px = int(x) + dx - width // 2
                    if 0 <= px < self.s:
                        self.c.put(self.ox + px, int(y) + dy - width // 2, col)

    def disc(self, cx, cy, r, col):
        for y in range(self.s):
            for x in range(self.s):
                if ((x + 0.5) / self.s - cx) ** 2 + ((y + 0.5) / self.s - cy) ** 2 <= r * r:
                    self.c.put(self.ox + x, y, col)

    def tri(self, pts, col):
        (ax, ay), (bx, by), (cx, cy) = pts
        for y in range(self.s):
            for x in range(self.s):
                px, py = (x + 0.5) / self.s, (y + 0.5) / self.s
                d1 = (px - bx) * (ay - by) - (ax - bx) * (py - by)
                d2 = (px - cx) * (by - cy) - (bx - cx) * (py - cy)
                d3 = (px - ax) * (cy - ay) - (cx - ax) * (py - ay)
                neg = d1 < 0 or d2 < 0 or d3 < 0
                pos = d1 > 0 or d2 > 0 or d3 > 0
                if not (neg and pos):
                    self.c.put(self.ox + x, y, col)

    def w(self):
        return 2 if self.s >= 24 else 1


# ---- glyphs ----
def g_disk(i, col=GREY):
    i.frame(0.08, 0.30, 0.92, 0.72, col)
    i.rect(0.14, 0.58, 0.86, 0.62, DARK)
    i.disc(0.80, 0.44, 0.06, GREEN)


def g_partition(i, col=BLUE):
    i.frame(0.08, 0.30, 0.92, 0.72, PAPER)
    i.rect(0.12, 0.34, 0.45, 0.68, col)
    i.rect(0.50, 0.34, 0.88, 0.68, YELLOW)


def g_folder(i, col=YELLOW):
    i.frame(0.08, 0.22, 0.45, 0.36, col)
    i.frame(0.08, 0.32, 0.92, 0.82, col)


def g_file(i, col=PAPER, mark=None):
    i.frame(0.20, 0.08, 0.80, 0.92, col)
    i.tri(((0.62, 0.08), (0.80, 0.08), (0.80, 0.26)), MAGENTA)
    i.line(0.62, 0.08, 0.80, 0.26, BLACK)
    for k in range(3):
        i.rect(0.30, 0.40 + k * 0.14, 0.68, 0.44 + k * 0.14, GREY)
    if mark:
        mark(i)


def m_cross(i, col=RED):
    i.line(0.50, 0.52, 0.92, 0.94, col, i.w() + 1)
    i.line(0.92, 0.52, 0.50, 0.94, col, i.w() + 1)


def m_lens(i, col=BLUE):
    i.disc(0.66, 0.68, 0.20, col)
    i.disc(0.66, 0.68, 0.12, WHITE)
    i.line(0.80, 0.82, 0.96, 0.98, col, i.w() + 1)


def m_badge(col):
    return lambda i: i.frame(0.58, 0.60, 0.96, 0.96, col)


def m_sig(col):
    def m(i):
        i.frame(0.52, 0.56, 0.98, 0.98, col)
        i.line(0.60, 0.66, 0.90, 0.66, WHITE, i.w())
        i.line(0.60, 0.88, 0.90, 0.88, WHITE, i.w())
        i.line(0.60, 0.66, 0.60, 0.77, WHITE, i.w())
        i.line(0.60, 0.77, 0.90, 0.77, WHITE, i.w())
        i.line(0.90, 0.77, 0.90, 0.88, WHITE, i.w())
    return m


def both(*marks):
    def m(i):
        for k in marks:
            k(i)
    return m


def g_volume(i, col=CYAN):
    i.frame(0.10, 0.20, 0.90, 0.80, col)
    i.rect(0.20, 0.35, 0.80, 0.40, WHITE)
    i.rect(0.20, 0.55, 0.60, 0.60, WHITE)


def g_found_volume(i):
    g_volume(i, GREEN)
    m_lens(i)


def g_checkbox(i, state):
    if state == 0:
        return
    edge = GREY if state in (4, 5) else BLACK
    if state in (1, 2, 3, 4, 5):
        i.frame(0.15, 0.15, 0.85, 0.85, WHITE if state < 4 else (225, 225, 225), edge)
    if state in (2, 5):
        i.line(0.28, 0.50, 0.45, 0.70, edge, i.w() + 1)
        i.line(0.45, 0.70, 0.74, 0.30, edge, i.w() + 1)
    if state == 3:
        i.rect(0.32, 0.32, 0.68, 0.68, DARK)
    if state == 6:
        for k in range(4):
            i.rect(0.20 + k * 0.2, 0.48, 0.26 + k * 0.2, 0.54, DARK)
    if state in (7, 8):
        i.frame(0.20, 0.20, 0.80, 0.80, WHITE, DARK)
        i.rect(0.32, 0.47, 0.68, 0.53, BLACK)
        if state == 7:
            i.rect(0.47, 0.32, 0.53, 0.68, BLACK)


def g_caption(i, k):
    if k == 0:  # close
        i.line(0.25, 0.25, 0.75, 0.75, DARK, i.w() + 1)
        i.line(0.75, 0.25, 0.25, 0.75, DARK, i.w() + 1)
    elif k == 1:  # maximise
        i.frame(0.2, 0.2, 0.8, 0.8, WHITE, DARK)
        i.rect(0.2, 0.2, 0.8, 0.3, DARK)
    elif k == 2:  # restore
        i.frame(0.35, 0.15, 0.85, 0.6, WHITE, DARK)
        i.frame(0.15, 0.4, 0.65, 0.85, WHITE, DARK)
    else:  # move to a new tab
        i.frame(0.12, 0.30, 0.88, 0.85, WHITE, DARK)
        i.frame(0.12, 0.15, 0.45, 0.32, GREY, DARK)
        i.line(0.40, 0.58, 0.72, 0.58, BLUE, i.w() + 1)
        i.tri(((0.64, 0.45), (0.80, 0.58), (0.64, 0.71)), BLUE)


def g_msgbox(i, k):
    if k == 0:  # warning
        i.tri(((0.5, 0.08), (0.94, 0.9), (0.06, 0.9)), YELLOW)
        i.rect(0.46, 0.35, 0.54, 0.66, BLACK)
        i.rect(0.46, 0.72, 0.54, 0.80, BLACK)
    elif k == 1:  # error
        i.disc(0.5, 0.5, 0.42, RED)
        i.line(0.32, 0.32, 0.68, 0.68, WHITE, 5)
        i.line(0.68, 0.32, 0.32, 0.68, WHITE, 5)
    elif k == 2:  # question
        i.disc(0.5, 0.5, 0.42, BLUE)
        i.line(0.38, 0.34, 0.50, 0.24, WHITE, 4)
        i.line(0.50, 0.24, 0.62, 0.36, WHITE, 4)
        i.line(0.62, 0.36, 0.50, 0.52, WHITE, 4)
        i.line(0.50, 0.52, 0.50, 0.62, WHITE, 4)
        i.rect(0.46, 0.70, 0.54, 0.78, WHITE)
    elif k == 3:  # information
        i.disc(0.5, 0.5, 0.42, BLUE)
        i.rect(0.45, 0.22, 0.55, 0.32, WHITE)
        i.rect(0.45, 0.40, 0.55, 0.78, WHITE)
    else:  # application: a disk with a magnifier
        g_disk(i)
        m_lens(i)


TOOLBAR = [
    lambda i: g_disk(i), lambda i: g_partition(i), lambda i: g_volume(i),
    lambda i: g_folder(i), lambda i: g_file(i), lambda i: g_file(i, mark=m_lens),
    lambda i: g_found_volume(i), lambda i: g_file(i, mark=m_cross),
    lambda i: g_folder(i, GREEN), lambda i: g_disk(i, BLUE),
    lambda i: g_file(i, mark=m_sig(PURPLE)), lambda i: g_checkbox(i, 2),
    lambda i: g_caption(i, 3), lambda i: g_msgbox(i, 3),
]


def g_small(i, k):
    c = DARK
    if k == 0:
        i.rect(0.2, 0.45, 0.8, 0.55, c); i.rect(0.45, 0.2, 0.55, 0.8, c)
    elif k == 1:
        i.frame(0.3, 0.2, 0.7, 0.8, WHITE, c); i.rect(0.38, 0.28, 0.62, 0.72, WHITE)
    elif k == 2:
        i.line(0.25, 0.25, 0.75, 0.75, c, i.w() + 1); i.line(0.75, 0.25, 0.25, 0.75, c, i.w() + 1)
    elif k == 3:
        i.tri(((0.5, 0.2), (0.85, 0.7), (0.15, 0.7)), c)
    elif k == 4:
        i.tri(((0.15, 0.3), (0.85, 0.3), (0.5, 0.8)), c)
    elif k == 5:
        i.tri(((0.5, 0.05), (0.8, 0.42), (0.2, 0.42)), c); i.tri(((0.2, 0.58), (0.8, 0.58), (0.5, 0.95)), c)
    else:
        for x in (0.2, 0.45, 0.7):
            i.rect(x, 0.45, x + 0.1, 0.55, c)


PARTVIEW = [
    lambda i: g_disk(i), lambda i: g_partition(i), lambda i: g_partition(i, GREEN),
    lambda i: g_partition(i, ORANGE), lambda i: g_partition(i, GREY),
    lambda i: g_volume(i), lambda i: g_found_volume(i), lambda i: g_volume(i, GREY),
    lambda i: g_partition(i, RED), lambda i: g_disk(i, BLUE), lambda i: g_folder(i),
]

RECVIEW = [
    lambda i: g_file(i), lambda i: g_folder(i), lambda i: g_small(i, 3),
    lambda i: g_small(i, 4), lambda i: g_checkbox(i, 7), lambda i: g_checkbox(i, 8),
]

SIGCOLS = [PURPLE, GREEN, ORANGE, RED, BLUE]
CATMARKS = [None, m_lens, m_cross, both(m_cross, m_lens)]  # normal, found, removed, found removed


def panel_icon(k):
    base = [
        lambda i: g_disk(i), lambda i: g_partition(i), lambda i: g_volume(i),
        lambda i: g_found_volume(i), lambda i: g_folder(i), lambda i: g_file(i),
        lambda i: g_file(i, mark=m_cross), lambda i: g_folder(i, GREEN),
        lambda i: g_folder(i, RED), lambda i: g_file(i, mark=m_lens),
        lambda i: g_disk(i, BLUE), lambda i: g_partition(i, GREEN),
        lambda i: g_volume(i, GREY), lambda i: g_file(i, PAPER, m_badge(BLUE)),
        lambda i: g_file(i, PAPER, m_badge(GREEN)), lambda i: g_file(i, PAPER, m_badge(ORANGE)),
        lambda i: g_folder(i, ORANGE), lambda i: g_folder(i, CYAN),
        lambda i: g_file(i, (220, 220, 255)), lambda i: g_file(i, (255, 220, 220)),
        lambda i: g_disk(i, ORANGE), lambda i: g_partition(i, RED),
        lambda i: g_volume(i, PURPLE), lambda i: g_folder(i, GREY),
    ]
    if k < 24:
        return base[k]
    if k < 28:  # the four file-system categories in button order
        return lambda i: g_file(i, mark=CATMARKS[k - 24])
    if k < 32:
        return lambda i: g_folder(i, mark_col(k))
    if k < 37:  # the signature kinds
        return lambda i: g_file(i, mark=m_sig(SIGCOLS[k - 32]))
    if k < 42:
        return lambda i: g_file(i, (230, 230, 230), m_badge(SIGCOLS[k - 37]))
    if k < 54:  # categories: also found (42), not found (46), mixed (50) by signatures
        group, pos = divmod(k - 42, 4)
        col = [GREEN, RED, YELLOW][group]
        return lambda i: (g_file(i, mark=CATMARKS[pos]), i.rect(0.04, 0.04, 0.30, 0.30, col))
    if k == 54:
        return lambda i: (g_file(i, mark=m_sig(PURPLE)), i.rect(0.04, 0.04, 0.30, 0.30, YELLOW))
    if k == 55:
        return lambda i: (g_checkbox(i, 3), i.rect(0.0, 0.0, 0.25, 0.25, YELLOW))
    return lambda i: g_checkbox(i, 2)


def mark_col(k):
    return [BLUE, GREEN, RED, PURPLE][k - 28]


STRIPS = [
    (401, 48, [lambda i, k=k: g_msgbox(i, k) for k in range(5)]),
    (501, 16, [lambda i, k=k: g_checkbox(i, k) for k in range(9)]),
    (502, 24, [lambda i, k=k: g_checkbox(i, k) for k in range(9)]),
    (511, 16, [lambda i, k=k: g_caption(i, k) for k in range(4)]),
    (512, 24, [lambda i, k=k: g_caption(i, k) for k in range(4)]),
    (604, 24, TOOLBAR),
    (611, 16, [lambda i, k=k: g_small(i, k) for k in range(7)]),
    (620, 16, PARTVIEW),
    (622, 24, PARTVIEW),
    (630, 16, RECVIEW),
    (640, 16, [panel_icon(k) for k in range(57)]),
    (642, 24, [panel_icon(k) for k in range(57)]),
]


def draw_strip(size, glyphs):
    c = Canvas(size * len(glyphs), size)
    for k, g in enumerate(glyphs):
        g(Icon(c, k * size, size))
    return c


def write_png(path, canvas):
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in canvas.px)
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    strips = [(n, draw_strip(s, g)) for n, s, g in STRIPS]
    for n, c in strips:
        write_png(f"{argv[1]}/{n}.png", c)
    if len(argv) == 4 and argv[2] == "--sheet":
        gap, scale = 8, 2
        width = max(c.w for _, c in strips) * scale + 2 * gap
        height = sum(c.h * scale + gap for _, c in strips) + gap
        sheet = Canvas(width, height)
        sheet.px = [[(200, 200, 200)] * width for _ in range(height)]
        y = gap
        for _, c in strips:
            for sy in range(c.h * scale):
                for sx in range(c.w * scale):
                    p = c.px[sy // scale][sx // scale]
                    sheet.px[y + sy][gap + sx] = (200, 200, 200) if p == MAGENTA else p
            y += c.h * scale + gap
        write_png(argv[3], sheet)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
