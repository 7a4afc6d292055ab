#!/usr/bin/python3
"""Builds the emoji catalogue emoji.json from maintained emoji data installed from npm.

The packages are installed into the build folder at build time (never committed):
emojibase-data gives the Unicode emoji set of its version with the Unicode short names, the
order and the groups, and GitHub's short codes; the CLDR English annotations (the plain and the
derived ones, the latter for keycaps, flags and joined sequences) give the keywords. The
catalogue holds the set without skin-tone variants, in the package's order, in eight groups
(smileys and people together, the components left out, and the sea food of the food group
among the sea animals, right after them):

    {"version":"15.1","groups":[[key,title,[[emoji,name,[short codes],keywords],...]],...]}

Short codes are GitHub's first, those that begin with a letter before the others ("thumbsup"
before "+1"), then the short name made into a code ("grinning_face", "keycap"), at most five,
each used once in the whole document. Keywords are the annotation's words, lower-cased, without
the words of the name itself, sorted, without repeats.
Also writes emoji_data.cpp, which compiles the document into the program with .incbin.
"""

import argparse
import json
import os
import re
import sys
import unicodedata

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
# Subgroups drawn with another group's: the sea food goes right after the sea animals.
MOVED_SUBGROUPS = {"food-marine": "animal-marine"}
SHORT_CODE = re.compile(r"[a-z0-9_+\-]+")
MAX_SHORT_CODES = 5
SELECTOR = "\uFE0F"


def as_list(value):
    if value is None:
        return []
    return [value] if isinstance(value, str) else list(value)


def emoji_text(entry):
    # The package adds U+FE0F to emoji that are drawn as emoji anyway (type 1); their fully
    # qualified form is the bare code point sequence of the hexcode.
    if entry.get("type") == 1:
        return "".join(chr(int(part, 16)) for part in entry["hexcode"].split("-"))
    return entry["emoji"]


def name_code(name):
    # "flag: Côte d’Ivoire" -> "flag_cote_d_ivoire", "keycap: #" -> "keycap".
    plain = unicodedata.normalize("NFKD", name)
    plain = "".join(c for c in plain if not unicodedata.combining(c))
    return re.sub(r"[^a-z0-9+\-]+", "_", plain.lower()).strip("_")


def keywords(name, annotations):
    # The annotations are keyed by the emoji without presentation selectors; each keyword may
    # be several words ("thumbs up"). The name's own words are left out: search finds the name.
    own = set(name.lower().split())
    words = set()
    for keyword in annotations:
        words.update(keyword.lower().split())
    return " ".join(sorted(words - own))


def word_first(codes):
    # GitHub lists "+1" before "thumbsup": a code made of a word is offered first.
    return sorted(codes, key=lambda code: not code[:1].isalpha())


def catalogue_order(entries, subgroups):
    # The package's order, with each moved subgroup taken out and put right after the subgroup
    # it is drawn with (the moved entries then count in that subgroup's group).
    keys = {s["order"]: s["key"] for s in subgroups}
    by_key = {key: order for order, key in keys.items()}
    moved = {}
    kept = []
    for entry in entries:
        key = keys.get(entry.get("subgroup"))
        if key in MOVED_SUBGROUPS:
            moved.setdefault(by_key[MOVED_SUBGROUPS[key]], []).append(entry)
        else:
            kept.append(entry)
    out = []
    for i, entry in enumerate(kept):
        out.append(entry)
        after = entry.get("subgroup")
        ends = i + 1 == len(kept) or kept[i + 1].get("subgroup") != after
        if ends and after in moved:
            out.extend(dict(e, group=entry["group"]) for e in moved.pop(after))
    if moved:
        sys.exit("a moved subgroup's place is not in the emoji data")
    return out


def read_json(*parts):
    with open(os.path.join(*parts), encoding="utf-8") as f:
        return json.load(f)


def read_annotations(plain_dir, derived_dir):
    plain = read_json(plain_dir, "annotations", "en", "annotations.json")
    derived = read_json(derived_dir, "annotationsDerived", "en", "annotations.json")
    table = {}
    for emoji, entry in derived["annotationsDerived"]["annotations"].items():
        table[emoji] = entry.get("default", [])
    for emoji, entry in plain["annotations"]["annotations"].items():
        table[emoji] = entry.get("default", [])
    return table


def build(package, annotations):
    data = read_json(package, "en", "data.json")
    github = read_json(package, "en", "shortcodes", "github.json")
    version = read_json(package, "package.json")["version"]

    subgroups = read_json(package, "en", "messages.json")["subgroups"]
    ordered = catalogue_order(
        sorted((e for e in data if e.get("group") is not None), key=lambda e: e["order"]),
        subgroups)
    used = set()
    groups = []
    for key, title, members in GROUPS:
        items = []
        for entry in ordered:
            if entry["group"] not in members:
                continue
            text = emoji_text(entry)
            name = entry["label"]
            codes = []
            for code in word_first(as_list(github.get(entry["hexcode"]))) + [name_code(name)]:
                if SHORT_CODE.fullmatch(code) and code not in used and code not in codes:
                    codes.append(code)
            codes = codes[:MAX_SHORT_CODES]
            if not codes:
                # Only when both were taken by earlier emoji: the name's code, numbered.
                base = name_code(name) or "emoji"
                number = 2
                while f"{base}_{number}" in used:
                    number += 1
                codes = [f"{base}_{number}"]
            used.update(codes)
            words = keywords(name, annotations.get(text.replace(SELECTOR, ""), []))
            items.append([text, name, codes, words])
        groups.append([key, title, items])
    unicode_version = max(e.get("version", 0) for e in data)
    return version, {"version": str(unicode_version), "groups": groups}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True, help="the installed emojibase-data folder")
    parser.add_argument("--annotations", required=True,
                        help="the installed cldr-annotations-full folder")
    parser.add_argument("--derived", required=True,
                        help="the installed cldr-annotations-derived-full folder")
    parser.add_argument("--out", required=True, help="the folder for emoji.json and emoji_data.cpp")
    args = parser.parse_args()
    version, document = build(args.package, read_annotations(args.annotations, args.derived))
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
