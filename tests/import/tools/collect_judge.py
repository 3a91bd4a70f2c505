#!/usr/bin/env python3
"""Judges which files a dropped set of files and folders brings into the import, from the rules
alone, without the program's code.

Usage: collect_judge.py CASES.json, where CASES.json holds {"drops": [[item, ...], ...]} with each
item's path as the hex of its bytes (a path need not be UTF-8).

Prints {"drops": [{"files": [...], "leftOut": [...]}, ...]}, one per drop:
- files: every accepted file, in the order the import takes them. A dropped folder is searched
  through all its subfolders (links followed); a dropped file is kept when accepted. A file is
  accepted when its extension, the text from the last '.' of its own name, is one of .wav .aif
  .aiff .flac .caf .sfz .exs .elmulti in any letter case. With more than one file they are sorted
  by full path, compared ignoring case the way the program's file ordering does (each character
  taken in upper case, then by code point); equal paths keep their order.
- leftOut: names that are not UTF-8 met on the way (a folder's, with a trailing "/"; a file's only
  when its name would be accepted), read as Latin-1: they cannot be opened as the program's text.
  A dropped item whose path is not UTF-8 is left out by its own name (read as UTF-8 when it is).
"""
import json
import os
import sys

ACCEPTED = {".wav", ".aif", ".aiff", ".flac", ".caf", ".sfz", ".exs", ".elmulti"}


def accepted(name):
    dot = name.rfind(".")
    return dot >= 0 and name[dot:].lower() in ACCEPTED


def is_utf8(raw):
    try:
        raw.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def upper_key(path):
    key = []
    for c in path:
        u = c.upper()
        key.append(ord(u) if len(u) == 1 else ord(c))
    return key


def walk(folder, trail, files, left_out):
    st = os.stat(folder)
    ident = (st.st_dev, st.st_ino)
    if ident in trail:
        return
    trail.append(ident)
    for raw in os.listdir(folder):
        child = os.path.join(folder, raw)
        try:
            is_dir = os.path.isdir(child)
            os.stat(child)
        except OSError:
            continue
        if not is_utf8(raw):
            shown = raw.decode("latin-1")
            if is_dir:
                left_out.append(shown + "/")
            elif accepted(shown):
                left_out.append(shown)
            continue
        if is_dir:
            walk(child, trail, files, left_out)
        elif accepted(raw.decode("utf-8")):
            files.append(child.decode("utf-8"))
    trail.pop()


def judge(items):
    files, left_out = [], []
    for raw in items:
        if not is_utf8(raw):
            if os.path.exists(raw):
                base = os.path.basename(raw.rstrip(b"/"))
                name = base.decode("utf-8") if is_utf8(base) else base.decode("latin-1")
                if os.path.isdir(raw):
                    left_out.append(name + "/")
                elif accepted(name):
                    left_out.append(name)
            continue
        if os.path.isdir(raw):
            walk(raw, [], files, left_out)
        elif accepted(os.path.basename(raw).decode("utf-8")):
            files.append(raw.decode("utf-8"))
    files.sort(key=upper_key)
    return {"files": files, "leftOut": left_out}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    out = [judge([bytes.fromhex(item) for item in drop]) for drop in doc["drops"]]
    json.dump({"drops": out}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
