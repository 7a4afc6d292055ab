#!/usr/bin/python3
"""Builds the embedded asset folder and the C++ table that compiles it into the program.

Inputs come from Debian packages (Inter faces, the colour emoji font), the npm line icon set
installed into the build folder, and the drawings kept in this repository (window icons, the
application icon and mark as SVG). Output: <out>/files/<path> for every embedded file, and
<out>/assets_table.cpp holding the sorted table, whose contents are pulled in with .incbin so
that no multi-megabyte array passes through the compiler.
"""

import argparse
import hashlib
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

# Our icon names and the drawing of the npm set that shows each meaning. "+fill" marks the
# filled variants, drawn as the outline with its inside filled.
LINE_ICONS = {
    "about": "badge-info",
    "account": "circle-user",
    "activity": "activity",
    "admin": "user-cog",
    "alert": "triangle-alert",
    "all": "layers",
    "archive": "archive",
    "at": "at-sign",
    "attach": "paperclip",
    "back": "arrow-left",
    "bell-off": "bell-off",
    "bell": "bell",
    "bold": "bold",
    "bookmark-filled": "bookmark+fill",
    "bookmark": "bookmark",
    "camera": "camera",
    "cards": "square-stack",
    "chevron-down": "chevron-down",
    "chevron-right": "chevron-right",
    "clock": "clock",
    "close": "x",
    "code": "code",
    "codeblock": "square-code",
    "delete": "trash-2",
    "devices": "monitor-smartphone",
    "done": "circle-check",
    "download": "download",
    "edit": "pencil",
    "emoji-add": "smile-plus",
    "emoji": "smile",
    "external": "external-link",
    "file": "file",
    "hash": "hash",
    "image": "image",
    "info": "info",
    "italic": "italic",
    "key": "key-round",
    "link": "link",
    "list": "list",
    "loading": "loader-circle",
    "lock": "lock",
    "menu": "menu",
    "message": "message-square",
    "moon": "moon",
    "more": "ellipsis",
    "next": "arrow-right",
    "open": "folder-open",
    "people": "users",
    "pin": "pin",
    "play": "play",
    "plus": "plus",
    "quote": "quote",
    "refresh": "refresh-cw",
    "search": "search",
    "security": "fingerprint",
    "send": "send",
    "settings": "settings",
    "shield-check": "shield-check",
    "shield": "shield",
    "sign-out": "log-out",
    "sliders": "sliders-horizontal",
    "sort": "arrow-down-up",
    "star-filled": "star+fill",
    "star": "star",
    "strike": "strikethrough",
    "sun": "sun",
    "thread": "messages-square",
    "tick": "check",
    "unpin": "pin-off",
    "unread": "message-square-dot",
    "upload": "upload",
    "video": "video",
    "volume": "volume-2",
}

WINDOW_ICONS = ["window-close", "window-maximize", "window-minimize", "window-restore"]

INTER_FACES = ["Bold", "BoldItalic", "ExtraBold", "Italic", "Medium", "Regular", "SemiBold"]

# The soft shadows under raised panels, as (corner radius, blur radius) of the panel's rounded
# rectangle: the me menu's pair (16 px corners; a wide 15 px blur, a close 6 px one) and the
# message hover bar's (10 px corners; 3 px and 2 px). Each is drawn stretched along its straight
# middle (BorderImage in qml/shell/ShadowPair.qml), so that it draws the same on every scene
# graph, the raster one included.
SHADOWS = [(16, 15), (16, 6), (10, 3), (10, 2)]

EMOJI_FAMILY = "Dwen Emoji"
EMOJI_SELECTOR = 0xFE0F

LINE_STROKE = "1.7"


def restroke(svg: str, fill: bool) -> str:
    # The set draws with stroke 2 in currentColor; ours is a black 1.7 stroke that the UI
    # recolours when it draws the icon.
    svg = svg.replace('stroke-width="2"', f'stroke-width="{LINE_STROKE}"')
    svg = svg.replace("currentColor", "#000000")
    svg = re.sub(r'\sclass="[^"]*"', "", svg)
    if fill:
        svg = svg.replace('fill="none"', 'fill="#000000"', 1)
    return svg


def rename_emoji_font(source: str, target: str) -> None:
    from fontTools.ttLib import TTFont

    # Only the name and character map tables are read and rewritten; the colour bitmap tables
    # are copied unparsed.
    font = TTFont(source, lazy=True)
    map_emoji_selector(font)
    names = font["name"]
    postscript = EMOJI_FAMILY.replace(" ", "")
    for record in list(names.names):
        if record.nameID in (1, 3, 4, 16, 21):
            record.string = EMOJI_FAMILY
        elif record.nameID == 6:
            record.string = postscript
        elif record.nameID in (17, 22):
            record.string = "Regular"
    font.save(target)
    font.close()


def map_emoji_selector(font) -> None:
    # The font has no glyph for the emoji presentation selector U+FE0F, which stands inside most
    # emoji sequences (keycaps, the rainbow flag, many joined ones). The text system then draws
    # that one character with another font, the sequence is cut into pieces and never reaches
    # the font's ligatures whole. Mapping the selector to the font's empty, zero-width glyph of
    # the joiner U+200D keeps the sequence in this font; the shaper skips the selector inside a
    # ligature and hides it elsewhere, as it does for any default-ignorable character.
    best = font.getBestCmap()
    joiner = best.get(0x200D)
    if joiner is None:
        raise SystemExit("make_assets: the emoji font has no glyph for U+200D")
    if EMOJI_SELECTOR in best:
        return
    for table in font["cmap"].tables:
        if table.isUnicode() and table.format in (4, 12):
            table.cmap[EMOJI_SELECTOR] = joiner


def rounded_coverage(size: int, inset: int, corner: int) -> list:
    # How much of each pixel a rounded square covers (16 samples a pixel): the square fills the
    # image but for `inset` on every side.
    steps = 4
    lo, hi = inset, size - inset
    centres = (lo + corner, hi - corner)

    def inside(x: float, y: float) -> bool:
        if not (lo <= x <= hi and lo <= y <= hi):
            return False
        cx = min(max(x, centres[0]), centres[1])
        cy = min(max(y, centres[0]), centres[1])
        return (x - cx) ** 2 + (y - cy) ** 2 <= corner * corner

    cover = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(steps):
                for sx in range(steps):
                    hits += inside(px + (sx + 0.5) / steps, py + (sy + 0.5) / steps)
            row.append(hits / (steps * steps))
        cover.append(row)
    return cover


def blurred(cover: list, radius: int) -> list:
    # The Gaussian of the graphical effects' drop shadow: its deviation (radius + 1) / 3.3333,
    # cut off at the radius and normalised, one direction after the other.
    deviation = max(0.1, (radius + 1) / 3.3333)
    kernel = [math.exp(-(i * i) / (2 * deviation * deviation)) for i in range(-radius, radius + 1)]
    total = sum(kernel)
    kernel = [k / total for k in kernel]
    size = len(cover)

    def one_way(rows: list) -> list:
        out = []
        for row in rows:
            line = []
            for x in range(size):
                value = 0.0
                for i, k in enumerate(kernel):
                    at = x + i - radius
                    if 0 <= at < size:
                        value += k * row[at]
                line.append(value)
            out.append(line)
        return out

    across = one_way(cover)
    columns = [list(c) for c in zip(*across)]
    return [list(r) for r in zip(*one_way(columns))]


def write_png(path: str, alpha: list) -> None:
    # Grey and alpha, 8 bits: black at the shadow's strength.
    size = len(alpha)
    raw = bytearray()
    for row in alpha:
        raw.append(0)
        for a in row:
            raw += bytes((0, max(0, min(255, round(a * 255)))))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 4, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def make_shadow(path: str, corner: int, blur: int) -> None:
    # The blur reaches blur + 1 pixels beyond the rectangle (from a pixel's centre), so the
    # image's edge pixels are empty; its corners take that reach, the corner radius and the
    # reach again inwards from each side of the image, which has one stretchable row and column
    # between them.
    reach = blur + 1
    border = corner + 2 * reach
    size = 2 * border + 1
    write_png(path, blurred(rounded_coverage(size, reach, corner), blur))


def write_table(out_dir: str, files: dict, epoch: int) -> None:
    paths = sorted(files, key=lambda p: p.encode("utf-8"))
    lines = [
        "// Generated by make_assets.py; do not edit.",
        "#include \"shell/assets.hpp\"",
        "",
        "#include <array>",
        "",
    ]
    asm = ['__asm__(".section .rodata.dwen_assets,\\"a\\",@progbits\\n"']
    for i, path in enumerate(paths):
        full = os.path.abspath(files[path]).replace("\\", "\\\\").replace('"', '\\"')
        asm.append(f'        ".balign 16\\n"')
        asm.append(f'        "dwen_asset_{i}:\\n"')
        asm.append(f'        ".incbin \\"{full}\\"\\n"')
    asm.append('        ".byte 0\\n"')
    asm.append('        ".previous\\n");')
    lines.extend(asm)
    lines.append("")
    lines.append("extern \"C\" {")
    for i, _ in enumerate(paths):
        lines.append(f"extern const unsigned char dwen_asset_{i}[] __asm__(\"dwen_asset_{i}\");")
    lines.append("}")
    lines.append("")
    lines.append("namespace dwen::assets {")
    lines.append("namespace {")
    lines.append(f"constexpr std::uint64_t made_at = {epoch}u;")
    lines.append(f"const std::array<EmbeddedFile, {len(paths)}> embedded_table{{{{")
    for i, path in enumerate(paths):
        with open(files[path], "rb") as f:
            data = f.read()
        digest = ", ".join(f"0x{b:02x}" for b in hashlib.sha256(data).digest())
        lines.append(
            f"    {{\"{path}\", made_at, made_at, {{{{{digest}}}}}, "
            f"{{reinterpret_cast<const std::byte *>(dwen_asset_{i}), {len(data)}u}}}},"
        )
    lines.append("}};")
    lines.append(f"const std::array<std::string_view, {len(paths)}> embedded_paths{{{{")
    for path in paths:
        lines.append(f"    \"{path}\",")
    lines.append("}};")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("std::span<const EmbeddedFile> table() { return embedded_table; }")
    lines.append("std::span<const std::string_view> paths() { return embedded_paths; }")
    lines.append("}  // namespace dwen::assets")
    text = "\n".join(lines) + "\n"
    target = os.path.join(out_dir, "assets_table.cpp")
    # Rewrite only on change, so that an unchanged table is not compiled again.
    if os.path.exists(target):
        with open(target, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--source", required=True, help="clients/desktop/assets")
    parser.add_argument("--icons", required=True, help="the npm set's icons folder")
    parser.add_argument("--inter", required=True)
    parser.add_argument("--emoji", required=True)
    parser.add_argument("--rsvg", required=True)
    args = parser.parse_args()

    files_dir = os.path.join(args.out, "files")
    for sub in ("fonts", "icons", "img"):
        os.makedirs(os.path.join(files_dir, sub), exist_ok=True)
    files = {}

    for name, drawing in LINE_ICONS.items():
        fill = drawing.endswith("+fill")
        drawing = drawing.removesuffix("+fill")
        with open(os.path.join(args.icons, drawing + ".svg"), encoding="utf-8") as f:
            svg = restroke(f.read(), fill)
        target = os.path.join(files_dir, "icons", name + ".svg")
        with open(target, "w", encoding="utf-8") as f:
            f.write(svg)
        files[f"icons/{name}.svg"] = target

    for name in WINDOW_ICONS:
        target = os.path.join(files_dir, "icons", name + ".svg")
        shutil.copyfile(os.path.join(args.source, "icons", name + ".svg"), target)
        files[f"icons/{name}.svg"] = target

    for name, size in (("icon-512", 512), ("mark", 128)):
        source = os.path.join(args.source, "img", ("icon" if name == "icon-512" else name) + ".svg")
        target = os.path.join(files_dir, "img", name + ".png")
        subprocess.run([args.rsvg, "-w", str(size), "-h", str(size), "-f", "png", "-o", target,
                        source], check=True)
        files[f"img/{name}.png"] = target

    for corner, blur in SHADOWS:
        name = f"img/shadow-{corner}-{blur}.png"
        target = os.path.join(files_dir, name)
        if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(__file__):
            make_shadow(target, corner, blur)
        files[name] = target

    for face in INTER_FACES:
        target = os.path.join(files_dir, "fonts", f"Inter-{face}.ttf")
        shutil.copyfile(os.path.join(args.inter, f"Inter-{face}.otf"), target)
        files[f"fonts/Inter-{face}.ttf"] = target

    emoji_target = os.path.join(files_dir, "fonts", "DwenEmoji.ttf")
    # Made again when the Debian font or this script changed since.
    made_from = max(os.path.getmtime(args.emoji), os.path.getmtime(__file__))
    if not os.path.exists(emoji_target) or os.path.getmtime(emoji_target) < made_from:
        rename_emoji_font(args.emoji, emoji_target)
    files["fonts/DwenEmoji.ttf"] = emoji_target

    if len(files) != 91 or len(LINE_ICONS) != 73:
        print(f"make_assets: {len(files)} files, {len(LINE_ICONS)} line icons", file=sys.stderr)
        return 1

    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or time.time())
    write_table(args.out, files, epoch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
