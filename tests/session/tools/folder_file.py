#!/usr/bin/env python3
"""Reads and writes the last-folder files (profile-browser-path.txt, session-browser-path.txt,
export-path.txt) from the file format's own words: the folder's full path as UTF-8 text, without
byte-order mark and without a line end.

Usage:
  folder_file.py read FILE...        prints a JSON list with one object per file: bom, utf8,
                                     lineEnd, text, and isFolder (the stored bytes name an
                                     existing folder).
  folder_file.py write SPECS         SPECS is a JSON file holding a list of objects: "file" (where
                                     to write), "text" (the path, written as given), "encoding"
                                     ("utf-8" by default; "utf-16", "latin-1" ...), "bom" (a UTF-8
                                     byte-order mark first) and "suffix" (text after the path, such
                                     as a line end).
"""
import json
import os
import sys


def read(path):
    raw = open(path, "rb").read()
    facts = {"bom": raw.startswith(b"\xef\xbb\xbf")}
    try:
        text = raw.decode("utf-8")
        facts["utf8"] = True
    except UnicodeDecodeError:
        facts["utf8"] = False
        text = ""
    facts["lineEnd"] = text.endswith("\n") or text.endswith("\r")
    facts["text"] = text
    facts["isFolder"] = facts["utf8"] and os.path.isdir(raw)
    return facts


def write(spec):
    data = (spec["text"] + spec.get("suffix", "")).encode(spec.get("encoding", "utf-8"))
    if spec.get("bom"):
        data = b"\xef\xbb\xbf" + data
    with open(spec["file"], "wb") as f:
        f.write(data)


def main():
    if sys.argv[1] == "read":
        sys.stdout.write(json.dumps([read(path) for path in sys.argv[2:]], ensure_ascii=False))
    else:
        with open(sys.argv[2], encoding="utf-8") as f:
            for spec in json.load(f):
                write(spec)


if __name__ == "__main__":
    main()
