#!/usr/bin/env python3
"""An independent reader of ".elmulti" mappings, written from the format's rules alone, to judge
the program's parser.

Input (argv[1]): UTF-8 lines, each a JSON object with the mapping file's path ("file") and the
program's answer: either "error" (its text) or "name" and "slots" (lists of sample, pitch, trim
start, trim end, velocity, strategy, round-robin index; null for none). Prints one line per
disagreement and exits 1 when there is any, 0 otherwise.
"""

import json
import math
import re
import sys

SLOTS = "[[key-zones.velocity-layers.sample-slots]]"
LAYERS = "[[key-zones.velocity-layers]]"
INT64_MAX = 2**63 - 1
DECIMAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


def trimmed(text):
    return text.strip(" \t\r\n\f\v")


def string_value(value):
    t = trimmed(value)
    if t and t[0] in "'\"" and t[-1] == t[0]:
        t = t[1:-1] if len(t) >= 2 else ""
    return trimmed(t)


def integer_value(value):
    t = trimmed(value)
    n = 0
    while n < len(t) and t[n] in "+-0123456789":
        n += 1
    if n == 0:
        return None
    run = t[:n]
    sign = -1 if run[0] == "-" else 1
    digits = run[1:] if run[0] in "+-" else run
    m = 0
    while m < len(digits) and digits[m].isdigit():
        m += 1
    value = sign * int(digits[:m]) if m else 0
    return max(-INT64_MAX - 1, min(INT64_MAX, value))


def decimal_value(value):
    m = DECIMAL.match(value)
    if not m:
        return 0.0
    return float(m.group(0))


def round_half_away(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def file_name(path):
    return path.replace("/", "\\").rsplit("\\", 1)[-1]


def parse(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    name_of_file = file_name(path)
    if not trimmed(text):
        return {"error": "ELMULTI file is empty: " + name_of_file}
    lines = re.split(r"\r\n|\r|\n", text)

    name = ""
    pitch = 60
    velocity = None
    strategy = 0
    in_layer = in_slot = False
    pending = {"sample": "", "trimStart": 0, "trimEnd": None}
    has_data = False
    slots = []

    def commit():
        nonlocal pending, has_data
        if not has_data or not trimmed(pending["sample"]):
            return
        slots.append([pending["sample"], max(0, min(127, pitch)), max(0, pending["trimStart"]),
                      None if pending["trimEnd"] is None else max(0, pending["trimEnd"]), velocity, strategy, None])
        pending = {"sample": "", "trimStart": 0, "trimEnd": None}
        has_data = False

    for raw in lines:
        line = trimmed(raw)
        if not line or line.startswith("#"):
            continue
        if line.startswith("[["):
            commit()
            header = line.lower()
            if header.startswith(SLOTS):
                in_slot, in_layer = True, False
            elif header.startswith(LAYERS):
                in_layer, in_slot, velocity, strategy = True, False, None, 0
            else:
                in_layer, in_slot, strategy = False, False, 0
            continue
        eq = line.find("=")
        if eq < 1:
            continue
        key = trimmed(line[:eq]).lower()
        value = trimmed(line[eq + 1:])
        if key == "name":
            name = string_value(value)
        elif key == "pitch":
            v = integer_value(value)
            if v is not None:
                pitch = max(0, min(127, v))
        elif key == "velocity" and in_layer and not in_slot:
            x = decimal_value(string_value(value))
            if x > 0:
                velocity = 127 if math.isinf(x) else max(1, min(127, round_half_away(x * 127.5)))
        elif key == "strategy" and in_layer and not in_slot:
            s = string_value(value).lower()
            for c in " '\t\"":
                s = s.replace(c, "")
            if "randomnorepeat" in s:
                strategy = 2
            elif "forward" in s:
                strategy = 1
        elif in_slot and key == "sample":
            pending["sample"] = string_value(value)
            has_data = True
        elif in_slot and key in ("trim-start", "trim-end"):
            v = integer_value(value)
            if v is not None:
                pending["trimStart" if key == "trim-start" else "trimEnd"] = v if v >= 1 else 0
                has_data = True
    commit()

    i = 0
    while i < len(slots):
        j = i + 1
        while j < len(slots) and slots[j][1] == slots[i][1] and slots[j][0] == slots[i][0] and slots[j][4] == slots[i][4]:
            j += 1
        if slots[i][5] == 2 or (slots[i][5] == 0 and j - i > 1):
            for k in range(i, j):
                slots[k][6] = k - i + 1
        i = j

    if not slots:
        return {"error": "No sample slots found in " + name_of_file}
    if not trimmed(name):
        stem = name_of_file.rsplit(".", 1)[0] if "." in name_of_file else name_of_file
        name = trimmed(stem)
    return {"name": name, "slots": slots}


def main():
    disagreements = 0
    with open(sys.argv[1], encoding="utf-8") as rows:
        for line in rows:
            answer = json.loads(line)
            path = answer.pop("file")
            expected = parse(path)
            if expected != answer:
                disagreements += 1
                print("%s\n  program %s\n  reader  %s" % (file_name(path), json.dumps(answer), json.dumps(expected)))
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
