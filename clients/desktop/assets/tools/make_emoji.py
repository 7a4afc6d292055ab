#!/usr/bin/python3
"""Builds the emoji catalogue emoji.json from the emojibase-data npm package.

The package is installed into the build folder at build time (never committed). The catalogue
holds the Unicode emoji set of the package's version without skin-tone variants, in the
package's order, in eight groups (smileys and people together, the components left out):

    {"version":"15.1","groups":[[key,title,[[emoji,name,[short codes],keywords],…]],…]}

Short codes are GitHub's first, then emojibase's own, at most five, each used once in the whole
document; keywords are the package's tags cut into lower-case words, sorted, without repeats.
Also writes emoji_data.cpp, which compiles the document into the program with .incbin.
"""

import argparse
import json
import os
import re
import sys

GROUPS = [
    ("people", "Smileys & People", (0, 1)),
    ("nature", "Animals & Nature", (3,)),
    ("food", "Food & Drink", (4,)),
    ("travel", "Travel & Places", (5,)),
    ("activity", "Activity", (6,)),
    ("objects", "Objects", (7,)),
    ("symbols", "Symbols", (8,)),
    ("flags", "Flags", (9,)),
]
SHORT_CODE = re.compile(r"[a-z0-9_+\-]+")


def as_list(value):
    if value is None:
        return []
    return [value] if isinstance(value, str) else list(value)


def keywords(tags):
    words = set()
    for tag in tags or []:
        for word in tag.lower().split():
            word = word.strip(":,;.!?\"()")
            if word:
                words.add(word)
    return " ".join(sorted(words))


def emoji_text(entry):
    # The package adds U+FE0F to emoji that are drawn as emoji anyway (type 1); their fully
    # qualified form is the bare code point sequence of the hexcode.
    if entry.get("type") == 1:
        return "".join(chr(int(part, 16)) for part in entry["hexcode"].split("-"))
    return entry["emoji"]


def slug(label):
    return re.sub(r"[^a-z0-9+\-]+", "_", label.lower()).strip("_") or "emoji"


def build(package):
    with open(os.path.join(package, "en", "data.json"), encoding="utf-8") as f:
        data = json.load(f)
    with open(os.path.join(package, "en", "shortcodes", "github.json"), encoding="utf-8") as f:
        github = json.load(f)
    with open(os.path.join(package, "en", "shortcodes", "emojibase.json"), encoding="utf-8") as f:
        emojibase = json.load(f)
    with open(os.path.join(package, "package.json"), encoding="utf-8") as f:
        version = json.load(f)["version"]

    ordered = sorted((e for e in data if e.get("group") is not None), key=lambda e: e["order"])
    used = set()
    groups = []
    for key, title, members in GROUPS:
        items = []
        for entry in ordered:
            if entry["group"] not in members:
                continue
            codes = []
            for code in as_list(github.get(entry["hexcode"])) + as_list(
                emojibase.get(entry["hexcode"])
            ):
                if SHORT_CODE.fullmatch(code) and code not in used and code not in codes:
                    codes.append(code)
            codes = codes[:5]
            if not codes:
                code = slug(entry["label"])
                while code in used:
                    code += "_"
                codes = [code]
            used.update(codes)
            items.append([emoji_text(entry), entry["label"], codes, keywords(entry.get("tags"))])
        groups.append([key, title, items])
    unicode_version = max(e.get("version", 0) for e in data)
    return version, {"version": str(unicode_version), "groups": groups}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True, help="the installed emojibase-data folder")
    parser.add_argument("--out", required=True, help="the folder for emoji.json and emoji_data.cpp")
    args = parser.parse_args()
    version, document = build(args.package)
    if document["version"] != "15.1":
        sys.exit(f"emojibase-data {version} holds Emoji {document['version']}, not 15.1")
    os.makedirs(args.out, exist_ok=True)
    json_path = os.path.join(args.out, "emoji.json")
    text = json.dumps(document, ensure_ascii=False, separators=(",", ":")) + "\n"
    with open(json_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    cpp = os.path.join(args.out, "emoji_data.cpp")
    with open(cpp, "w", encoding="utf-8") as f:
        f.write(
            "// Made by make_emoji.py: the emoji catalogue compiled in.\n"
            "#include <cstddef>\n"
            "#include <string_view>\n"
            "extern \"C\" const char dwen_emoji_json[];\n"
            "extern \"C\" const char dwen_emoji_json_end[];\n"
            "__asm__(\".section .rodata\\n.global dwen_emoji_json\\n.global dwen_emoji_json_end\\n"
            "dwen_emoji_json:\\n.incbin \\\"" + json_path + "\\\"\\ndwen_emoji_json_end:\\n"
            ".previous\\n\");\n"
            "namespace dwen::emoji_picker {\n"
            "std::string_view emoji_document() {\n"
            "  return {dwen_emoji_json, static_cast<std::size_t>(dwen_emoji_json_end - "
            "dwen_emoji_json)};\n"
            "}\n"
            "}  // namespace dwen::emoji_picker\n"
        )


if __name__ == "__main__":
    main()
