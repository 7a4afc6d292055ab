#!/usr/bin/env python3
"""Compares qmllint's findings (its --json files) with the findings known in the QML today.

  qmllint-known.py KNOWN JSON...            fails on every finding not in KNOWN
  qmllint-known.py --write KNOWN JSON...    writes the findings as KNOWN

A finding is its file, its message and the text of its line (not the line's number, so that
edits elsewhere in the file keep it known); a finding that is gone is reported, to be taken
out of KNOWN.
"""
import collections
import json
import os
import sys


def source_root(name):
    """The checkout that holds the file (its findings are named from there)."""
    folder = os.path.dirname(os.path.abspath(name))
    while folder != os.path.dirname(folder):
        if os.path.exists(os.path.join(folder, ".git")):
            return folder
        folder = os.path.dirname(folder)
    return os.getcwd()


def findings(paths):
    found = collections.Counter()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        for entry in data.get("files", []):
            name = entry["filename"]
            try:
                with open(name, encoding="utf-8") as src:
                    lines = src.read().split("\n")
            except OSError:
                lines = []
            for w in entry.get("warnings", []):
                if w.get("type") not in ("warning", "critical"):
                    continue
                line = w.get("line") or 0
                text = lines[line - 1].strip() if 0 < line <= len(lines) else ""
                found[f"{os.path.relpath(name, source_root(name))}\t{w['message']}\t{text}"] += 1
    return found


def main():
    args = sys.argv[1:]
    write = args[:1] == ["--write"]
    if write:
        args = args[1:]
    known_path, reports = args[0], args[1:]
    now = findings(reports)
    if write:
        with open(known_path, "w", encoding="utf-8") as f:
            for key in sorted(now.elements()):
                f.write(key + "\n")
        return 0
    known = collections.Counter()
    with open(known_path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                known[line.rstrip("\n")] += 1
    new = now - known
    gone = known - now
    if gone:
        print(f"qmllint: {sum(gone.values())} findings of {known_path} are gone; "
              "scripts/qmllint-known.py --write lists the ones left", file=sys.stderr)
    for key in sorted(new.elements()):
        print("qmllint: " + key.replace("\t", ": "), file=sys.stderr)
    return 1 if new else 0


sys.exit(main())
