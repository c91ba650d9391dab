#!/usr/bin/env python3
"""Draws the six opening frames (frame1.art .. frame6.art) of the issue.

A round emblem turns about its upright axis, 30 degrees a frame, so the six
frames make half a turn and frame 6 leads back into frame 1 (the emblem looks
the same from both sides). Four sparks circle it on a tilted ring, 15 degrees
a frame (a quarter of their spacing over the cycle); a shine moves 3 columns a
frame across the GLOWTUBE logo (its pattern repeats every 18 columns), and
the stars twinkle through six phases. Everything therefore repeats after six
frames. The picture is drawn on an 80x50 grid of half cells and turned into
the half-block characters of code page 437.

Usage: python3 frames.py DIR   (writes DIR/frame1.art .. DIR/frame6.art)
The .art files are the sources the issue tool reads; this script is only how
they were made, and they may be edited by hand afterwards.
"""
import math, random, sys

# Unicode forms of the code page 437 characters, to check what is written.
_LOW = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
CP = {ch: i for i, ch in enumerate(_LOW) if i}
CP.update({chr(i): i for i in range(32, 127)})
CP.update({bytes([i]).decode('cp437'): i for i in range(128, 256)})
W, H = 80, 25
PH = H * 2                      # half-block pixel rows
CX, CY = 40, 19                 # emblem centre (column, pixel row)
RX, RY = 14.0, 16.0             # emblem radii (columns, pixel rows)
THICK = 4.0                     # emblem thickness in columns

FONT = {
 'G': [".#####.","##...##","##.....","##.....","##..###","##...##","##...##",".#####."],
 'L': ["##.....","##.....","##.....","##.....","##.....","##.....","##.....","#######"],
 'O': [".#####.","##...##","##...##","##...##","##...##","##...##","##...##",".#####."],
 'W': ["##...##","##...##","##...##","##.#.##","##.#.##","##.#.##","#######",".##.##."],
 'T': ["######","######","..##..","..##..","..##..","..##..","..##..","..##.."],
 'U': ["##...##","##...##","##...##","##...##","##...##","##...##","##...##",".#####."],
 'B': ["######.","##...##","##...##","######.","##...##","##...##","##...##","######."],
 'E': ["#######","##.....","##.....","######.","##.....","##.....","##.....","#######"],
}
LOGO_TOP = 38                   # pixel row of the logo's top (screen row 20)

def face_colour(u, v, bright):
    r = math.hypot(u, v)
    au, av = abs(u), abs(v)
    star = au ** (2/3) + av ** (2/3) <= 0.72 ** (2/3)
    if r > 1.0: return None
    if r > 0.86: c = 0xB if bright else 0x3
    elif r > 0.76: c = 0x1
    elif r <= 0.2: c = 0xF if bright else 0x7
    elif star: c = 0xD if bright else 0x5
    elif r > 0.62: c = 0x9 if bright else 0x1
    else: c = 0x1
    return c

def render(f):
    theta = math.radians(30 * f)            # 0, 30 .. 150 degrees: half a turn
    c, s = math.cos(theta), math.sin(theta)
    a = max(RX * abs(c), 0.6)               # half width of the visible face
    bright = abs(c) > 0.7
    # visible face centre and hidden face centre, shifted by the thickness
    xv = CX + (THICK / 2) * s * (1 if c >= 0 else -1)
    xh = CX - (THICK / 2) * s * (1 if c >= 0 else -1)
    pix = [[None] * W for _ in range(PH)]
    for py in range(PH):
        v = (py + 0.5 - CY) / RY
        if abs(v) > 1: continue
        w = a * math.sqrt(max(0.0, 1 - v * v))
        for x in range(W):
            px = x + 0.5
            if abs(px - xv) <= w:
                pix[py][x] = face_colour((px - xv) / a, v, bright)
            elif min(xv, xh) - w <= px <= max(xv, xh) + w:
                pix[py][x] = 0xB if abs(v) < 0.15 else (0x3 if abs(v) < 0.6 else 0x1)   # the rim, lit across its middle
    # logo with shadow
    letters = "GLOWTUBE"
    total = sum(len(FONT[ch][0]) for ch in letters) + 2 * (len(letters) - 1)
    x0 = (W - total) // 2
    mask = set()
    x = x0
    for ch in letters:
        for r, row in enumerate(FONT[ch]):
            for i, b in enumerate(row):
                if b == '#': mask.add((x + i, LOGO_TOP + r))
        x += len(FONT[ch][0]) + 2
    for (lx, ly) in mask:
        sx, sy = lx + 1, ly + 1
        if (sx, sy) not in mask and sy < PH: pix[sy][sx] = 0x1
    base = [0xB, 0xB, 0x9, 0x9]
    for (lx, ly) in mask:
        row = (ly - LOGO_TOP) // 2
        d = (lx + row - 3 * f) % 18
        col = 0xF if d < 3 else (0xB if d == 3 else base[row])
        pix[ly][lx] = col
    return pix, mask

def to_cells(pix):
    cells = [[(' ', 0x7, 0) for _ in range(W)] for _ in range(H)]
    for y in range(H):
        for x in range(W):
            t, b = pix[2 * y][x], pix[2 * y + 1][x]
            t = 0 if t is None else t
            b = 0 if b is None else b
            if t == b:
                cells[y][x] = (' ', 0x7, t) if t < 8 else ('█', t, 0)
            elif b < 8:
                cells[y][x] = ('▀', t, b) if t >= 8 or t > 0 else ('▄', b, t)
                if t < 8 and b < 8: cells[y][x] = ('▀', t, b)
            elif t < 8:
                cells[y][x] = ('▄', b, t)
            else:
                cells[y][x] = ('▀', t, b - 8)
    return cells

random.seed(1995)
STARS = []
while len(STARS) < 46:
    x, y = random.randrange(1, 79), random.randrange(2, 24)
    if y in (19, 20, 21, 22, 23): continue
    if any(abs(x - sx) < 3 and abs(y - sy) < 2 for sx, sy, _ in STARS): continue
    STARS.append((x, y, random.randrange(6)))
TWINKLE = [('·', 0x8), ('∙', 0x7), ('*', 0xF), ('∙', 0xB), ('·', 0x9), ('·', 0x1)]

def put_text(cells, x, y, text, fg, bg=0):
    for i, ch in enumerate(text):
        cells[y][x + i] = (ch, fg, bg)

def frame(f):
    pix, mask = render(f)
    # which cells does the emblem cover (before sparks and stars)?
    covered = [[pix[2*y][x] is not None or pix[2*y+1][x] is not None for x in range(W)] for y in range(H)]
    cells = to_cells(pix)
    for (x, y, p) in STARS:
        if not covered[y][x]:
            ch, fg = TWINKLE[(f + p) % 6]
            cells[y][x] = (ch, fg, 0)
    # the orbit itself, a faint ring of dots: the far half hides behind the emblem
    for deg in range(0, 360, 4):
        phi = math.radians(deg)
        sx = int(round(CX + 27 * math.cos(phi)))
        sy = int((CY + 6 * math.sin(phi)) // 2)
        front = math.sin(phi) > 0
        if covered[sy][sx]: continue
        cells[sy][sx] = ('·', 0x9 if front else 0x1, 0)
    # sparks: four on a tilted orbit, each 15 degrees further per frame
    for k in range(4):
        for back, (ch, fg) in ((12, ('·', 0x5)), (6, ('∙', 0xD)), (0, ('☼', 0xF))):
            phi = math.radians(15 * f + 90 * k + 20 - back)
            sx = int(round(CX + 27 * math.cos(phi)))
            sy = int((CY + 6 * math.sin(phi)) // 2)
            front = math.sin(phi) > 0
            if not (0 <= sx < W and 0 <= sy < H): continue
            if covered[sy][sx] and not front: continue
            if not front:
                fg = {0xF: 0x7, 0xD: 0x5, 0x5: 0x1}[fg]
            och, ofg, obg = cells[sy][sx]
            bgc = (ofg & 7) if och == '█' else obg
            if fg & 7 == bgc: continue
            cells[sy][sx] = (ch, fg, bgc)
    # frame lines and captions
    for x in range(W):
        cells[0][x] = ('▀', 0x1, 0)
        cells[24][x] = ('▄', 0x1, 0)
    put_text(cells, 3, 0, ' the cathode kids present ', 0x9)
    put_text(cells, 58, 0, ' issue five ', 0xB)
    put_text(cells, 24, 24, ' the diskmag from the basement ', 0x3)
    return cells

def write(cells, path, f):
    # In the form artpack's writer gives, notes no wider than a SAUCE comment line (64).
    out = ["# Opening animation, frame %d of 6: the emblem turns by 30 degrees" % (f + 1),
           "# a frame (half a turn over the cycle), the sparks orbit by 15",
           "# degrees, the shine moves 3 columns across the logo and the stars",
           "# twinkle in six phases. Drawn by frames.py in this folder.",
           "# The caption's issue number is a field, filled from ../issue.txt.",
           "screen", "size 80x25", "drawn name GLOWTUBE", "field w number:words", "--- text"]
    for row in cells:
        line = ''.join(ch for ch, _, _ in row)
        for ch in line: assert ch in CP and ch != '\t', ch
        out.append(line.rstrip())
    out.append("--- fg")
    for row in cells: out.append(''.join('%X' % fg for _, fg, _ in row))
    out.append("--- bg")
    bg = [''.join('%d' % bg for _, _, bg in row).rstrip('0') for row in cells]
    while bg and not bg[-1]: bg.pop()
    out += bg
    # the caption's word "five" is the issue number's field
    out.append("--- fields")
    out.append('.' * (58 + len(' issue ')) + 'wwww')
    open(path, 'w', encoding='utf-8').write('\n'.join(out) + '\n')

def ansi(cells):
    m = [0,4,2,6,1,5,3,7]
    s = []
    for row in cells:
        for ch, fg, bg in row:
            s.append('\x1b[%d;%d;%dm%s' % (1 if fg >= 8 else 22, 30 + m[fg & 7], 40 + m[bg], ch))
        s.append('\x1b[0m\n')
    return ''.join(s)

if __name__ == '__main__':
    outdir = sys.argv[1]
    for f in range(6):
        cells = frame(f)
        write(cells, '%s/frame%d.art' % (outdir, f + 1), f)
        if len(sys.argv) > 2 and sys.argv[2] == '--ansi': print(ansi(cells))
