#!/usr/bin/env python3
"""Judges the name and the order of an imported set from the rules alone, without the program's code.

Reads a JSON document {"sets": [{"names": [...], "roots": [...]}, ...]} from the file named by the
first argument and prints {"sets": [{"stems": [...], "base": "...", "order": [...]}, ...]}:

- stems: the stem of every name without its extension (the text up to the last '.');
- base: the preset base name of the set (no folder fallback: the sets carry no files);
- order: the indices of the set's samples after a stable sort by root note (0..127 ascending,
  anything else after them), equal roots by file name in natural order.

The rules, as the import states them:

stem(name):
  1. t = name trimmed; empty gives "".
  2. s = t with '_' and '-' made spaces, double spaces collapsed until none is left.
  3. w = s before its first space (all of s without one), trimmed. When w is a dynamics word
     (pp p mp mf f ff, any case) the trimmed rest of s after its first space replaces t, unless
     that rest is empty.
  4. Four expressions, each match removed, in order:
       [_\\-\\s]+(?:V|VEL|VELOCITY)[_\\-\\s]?\\d{1,3}<end>.*$   (case ignored)
       [_\\-\\s]+[A-Ga-g](?:#|b)?-?\\d{1,2}<end>.*$
       [_\\-\\s]+\\d{1,3}<end>.*$
       [_\\-\\s]+$
     where <end> is the word boundary after the number. The examples ("Cello_Sus_V127_C3_01" gives
     "Cello_Sus") end the number before a '_' too, so <end> is read as "no letter or digit follows".
  5. r = the trimmed result without a trailing "_consolidated", "-consolidated" or " consolidated";
     non-empty r is the stem.
  6. Else the first piece of name split at '-', '_' and ' ' that is not empty trimmed and not a
     dynamics word, trimmed and without the consolidated suffix; else "".

base(names):
  stems of the non-empty ones; none gives "preset". p = the first stem, cut to the longest common
  prefix (characters compared ignoring case, characters taken from p) with every further stem
  while p is not empty; trimmed; trailing '-', '_', ' ' removed one by one. Fewer than 2
  characters: the trimmed first stem (or "preset" when empty); else p.

natural order: case ignored; a run of digits compares by its value; a character that is neither
a letter nor a digit sorts before letters and digits; otherwise characters compare by code point.
"""
import functools
import json
import re
import sys

DYNAMICS = {"pp", "p", "mp", "mf", "f", "ff"}
END = r"(?![A-Za-z0-9])"
EXPRESSIONS = [
    re.compile(r"[_\-\s]+(?:V|VEL|VELOCITY)[_\-\s]?\d{1,3}" + END + r".*\Z", re.IGNORECASE | re.ASCII | re.DOTALL),
    re.compile(r"[_\-\s]+[A-Ga-g](?:#|b)?-?\d{1,2}" + END + r".*\Z", re.ASCII | re.DOTALL),
    re.compile(r"[_\-\s]+\d{1,3}" + END + r".*\Z", re.ASCII | re.DOTALL),
    re.compile(r"[_\-\s]+\Z", re.ASCII),
]
SPACES = " \t\n\r\v\f"


def trim(text):
    return text.strip(SPACES)


def is_dynamics(text):
    return trim(text).lower() in DYNAMICS


def without_consolidated(name):
    s = trim(name)
    for needle in ("_consolidated", "-consolidated", " consolidated"):
        if s.endswith(needle):
            return s[:-len(needle)]
    return s


def stem(name):
    t = trim(name)
    if not t:
        return ""
    s = t.replace("_", " ").replace("-", " ")
    while "  " in s:
        s = s.replace("  ", " ")
    space = s.find(" ")
    w = trim(s[:space] if space >= 0 else s)
    if is_dynamics(w):
        rest = trim(s[space + 1:]) if space >= 0 else ""
        if rest:
            t = rest
    for expression in EXPRESSIONS:
        t = expression.sub("", t)
    r = without_consolidated(trim(t))
    if r:
        return r
    for piece in re.split(r"[-_ ]", name):
        if trim(piece) and not is_dynamics(piece):
            return without_consolidated(trim(piece))
    return ""


def without_extension(file_name):
    return file_name[:file_name.rfind(".")] if "." in file_name else file_name


def fold(c):
    lower = c.lower()
    return lower if len(lower) == 1 else c


def base_name(names):
    if not names:
        return "preset"
    stems = [x for x in (stem(trim(without_extension(n))) for n in names) if x]
    if not stems:
        return "preset"
    p = stems[0]
    for other in stems[1:]:
        if not p:
            break
        n = 0
        while n < len(p) and n < len(other) and fold(p[n]) == fold(other[n]):
            n += 1
        p = p[:n]
    p = trim(p)
    while p and p[-1] in "-_ ":
        p = p[:-1]
    if len(p) < 2:
        first = trim(stems[0])
        return first if first else "preset"
    return p


def natural_tokens(name):
    tokens = []
    i = 0
    while i < len(name):
        c = name[i]
        if "0" <= c <= "9":
            j = i
            while j < len(name) and "0" <= name[j] <= "9":
                j += 1
            tokens.append((1, int(name[i:j])))
            i = j
            continue
        upper = c.upper()
        code = ord(upper) if len(upper) == 1 else ord(c)
        tokens.append((2 if c.isalnum() else 0, code))
        i += 1
    return tokens


def natural_compare(a, b):
    ta, tb = natural_tokens(a), natural_tokens(b)
    return (ta > tb) - (ta < tb)


def order(names, roots):
    def key(i):
        r = roots[i]
        return r if 0 <= r <= 127 else 256

    def compare(i, j):
        if key(i) != key(j):
            return -1 if key(i) < key(j) else 1
        return natural_compare(names[i], names[j])

    # sorted() is stable, so equal names keep their list order.
    return sorted(range(len(names)), key=functools.cmp_to_key(compare))


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    out = []
    for s in doc["sets"]:
        names = s["names"]
        out.append({
            "stems": [stem(trim(without_extension(n))) for n in names],
            "base": base_name(names),
            "order": order(names, s["roots"]),
        })
    json.dump({"sets": out}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
