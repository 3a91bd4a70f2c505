#!/usr/bin/env python3
"""Reads and writes profiles (".profile") from the file format's own words, with none of the
program's code: UTF-8 JSON without byte-order mark and without a final line end, all on one line
with one space after every comma and colon; the root keys formatVersion, appVersion, savedAt
(ISO 8601 local time with milliseconds and its UTC offset), editor and, when there is one,
autosampler.

Usage:
  profile_facts.py read FILE...      prints a JSON list with each file's facts as one object:
      bom, utf8, oneLine, finalLineEnd, spacing (one space after every comma and colon outside
      strings, no other white space there), rootKeys, editorKeys, savedAtForm, savedAtAgeSeconds
      (how long ago the stored time was, from its own offset), document.
  profile_facts.py write SPECS       writes profiles as another program may: SPECS is a JSON file
      holding a list of objects, each with "file" (where to write), "document" (the JSON value)
      or "raw" (the text), and optional "bom" (true),
      "indent" (pretty-printed), "newline" (line end of the pretty form), "asciiEscapes"
      (characters beyond ASCII written as \\u escapes, non-BMP ones as surrogate pairs) and
      "encoding" ("utf-8" by default).
"""
import datetime
import json
import re
import sys


def spacing_facts(text):
    """True when, outside strings, every ',' and ':' is followed by exactly one space and no other
    white space appears."""
    i, n, in_string = 0, len(text), False
    while i < n:
        c = text[i]
        if in_string:
            if c == "\\":
                i += 2
                continue
            if c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in ",:":
            if i + 1 >= n or text[i + 1] != " " or (i + 2 < n and text[i + 2] in " \t\r\n"):
                return False
            i += 2
            continue
        elif c in " \t\r\n":
            return False
        i += 1
    return True


def read(path):
    raw = open(path, "rb").read()
    facts = {"bom": raw.startswith(b"\xef\xbb\xbf")}
    try:
        text = raw.decode("utf-8")
        facts["utf8"] = True
    except UnicodeDecodeError:
        facts["utf8"] = False
        return facts
    facts["oneLine"] = "\n" not in text and "\r" not in text
    facts["finalLineEnd"] = text.endswith("\n") or text.endswith("\r")
    facts["spacing"] = spacing_facts(text)
    doc = json.loads(text)
    facts["rootKeys"] = list(doc.keys())
    facts["editorKeys"] = list(doc.get("editor", {}).keys())
    saved = doc.get("savedAt", "")
    form = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2})"
    facts["savedAtForm"] = bool(re.fullmatch(form, saved))
    if facts["savedAtForm"]:
        stamp = datetime.datetime.strptime(saved.replace("Z", "+00:00"), "%Y-%m-%dT%H:%M:%S.%f%z")
        facts["savedAtAgeSeconds"] = (datetime.datetime.now(datetime.timezone.utc) - stamp).total_seconds()
    facts["document"] = doc
    return facts


def write(spec):
    path = spec["file"]
    if spec.get("raw") is not None:
        text = spec["raw"]
    else:
        indent = spec.get("indent")
        text = json.dumps(spec["document"], ensure_ascii=spec.get("asciiEscapes", False), indent=indent)
        if indent is not None:
            text = text.replace("\n", spec.get("newline", "\n")) + spec.get("newline", "\n")
    data = text.encode(spec.get("encoding", "utf-8"), "surrogatepass")
    if spec.get("bom"):
        data = b"\xef\xbb\xbf" + data
    with open(path, "wb") as f:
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
