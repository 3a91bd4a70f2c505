#!/usr/bin/env python3
"""An independent reader of sample-name tokens (note, velocity, round robin, dynamics mark, grouping
stem, consolidated suffix), written from the grammar alone, to judge the program's answers.

Input (argv[1]): UTF-8 lines of tab-separated fields: the name, then the program's answers in the
order of FIELDS below; "-" stands for "none". Prints one line per disagreement and exits 1 when
there is any, 0 otherwise.
"""

import re
import sys

ROUND_ROBIN_SEPARATORS = "_\t -."
BLANKS = " \t"
MARKS = ("pp", "p", "mp", "mf", "f", "ff")


def is_ascii_digit(c):
    return "0" <= c <= "9"


def is_ascii_letter(c):
    return ("a" <= c <= "z") or ("A" <= c <= "Z")


def digit_run(text, i):
    """Length of the run of ASCII digits starting at i."""
    n = 0
    while i + n < len(text) and is_ascii_digit(text[i + n]):
        n += 1
    return n


def leading_integer(text):
    t = text.strip()
    if not t:
        return None
    i = 0
    sign = 1
    if t[0] in "+-":
        sign = -1 if t[0] == "-" else 1
        i = 1
    n = digit_run(t, i)
    value = sign * int(t[i:i + n]) if n else 0
    if value == 0 and not t.startswith("0"):
        return None
    return max(-2**31, min(2**31 - 1, value))


PITCH_CLASSES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def note_name_token(token, middle_c_is_3):
    u = token.upper()
    if len(u) < 2 or u[0] not in PITCH_CLASSES:
        return None
    pitch = PITCH_CLASSES[u[0]]
    rest = u[1:]
    if u[1] == "#":
        pitch += 1
        rest = u[2:]
    elif u[1] == "B":
        pitch -= 1
        rest = u[2:]
    octave = leading_integer(rest)
    if octave is None:
        return None
    note = (pitch % 12) + 12 * (octave + 1 + (1 if middle_c_is_3 else 0))
    return note if 0 <= note <= 127 else None


def split_tokens(text, separators):
    tokens = [text]
    for s in separators:
        tokens = [part for t in tokens for part in t.split(s)]
    return [t.strip() for t in tokens if t.strip()]


def parse_note(name, middle_c_is_3):
    t = name.strip()
    if not t:
        return None
    tokens = split_tokens(t, "_")
    if len(tokens) >= 3:
        n, low, high = (leading_integer(x) for x in tokens[-3:])
        if n is not None and low == 0 and high == 127 and 0 <= n <= 127:
            return n
    v = leading_integer(t)
    if v is not None and 0 <= v <= 127:
        return v
    for token in reversed(split_tokens(t, " _-")):
        note = note_name_token(token, middle_c_is_3)
        if note is not None:
            return note
    return None


def round_robin_token(low, p):
    """(value, end) of a round-robin token at p of the lower-cased text, or None."""
    if low[p:p + 2] != "rr" or p > len(low) - 3:
        return None
    if p > 0 and low[p - 1] not in ROUND_ROBIN_SEPARATORS:
        return None
    q = p + 2
    while q < len(low) and low[q] in BLANKS:
        q += 1
    n = digit_run(low, q)
    if not 1 <= n <= 3:
        return None
    value = int(low[q:q + n])
    end = q + n
    while end < len(low) and low[end] in BLANKS:
        end += 1
    if end < len(low) and low[end] not in "_-.":
        return None
    return value, end


def parse_round_robin(name):
    low = name.strip().lower()
    for p in range(len(low) - 3, -1, -1):
        token = round_robin_token(low, p)
        if token and 1 <= token[0] <= 999:
            return token[0]
    return None


def remove_last_round_robin(text):
    low = text.lower()
    if len(low) < 3:
        return text
    for p in range(len(low) - 3, -1, -1):
        token = round_robin_token(low, p)
        if token:
            start = p - 1 if p > 0 and low[p - 1] in ROUND_ROBIN_SEPARATORS else p
            result = text[:start].rstrip() + text[token[1]:].lstrip()
            while "  " in result:
                result = result.replace("  ", " ")
            return result
    return text


def layer_before_round_robin(name):
    t = name.strip()
    if not t or parse_round_robin(t) is None:
        return False
    return re.search(r"(?:^|[\s_-])v([1-4])(?=[\s_-]+rr\d)", t.lower()) is not None


def trailing_v_number(text):
    """(value, index of the v) when the text ends in v or V and one to three ASCII digits."""
    n = 0
    while n < len(text) and is_ascii_digit(text[len(text) - 1 - n]):
        n += 1
    if not 1 <= n <= 3 or len(text) < n + 1 or text[len(text) - 1 - n] not in "vV":
        return None
    return int(text[len(text) - n:]), len(text) - 1 - n


def word_version_suffix(text):
    found = trailing_v_number(text)
    if not found or not 1 <= found[0] <= 24:
        return False
    i = found[1]
    if i == 0 or text[i - 1] not in BLANKS:
        return False
    i -= 1
    while i > 0 and text[i - 1] in BLANKS:
        i -= 1
    letters = 0
    while i - 1 - letters >= 0 and is_ascii_letter(text[i - 1 - letters]):
        letters += 1
    return letters >= 3


def note_layer_suffix(text):
    found = trailing_v_number(text)
    if not found or not 1 <= found[0] <= 32:
        return False
    i = found[1]
    if i == 0 or text[i - 1] not in " -._":
        return False
    before = text[:i - 1].strip()
    return bool(before) and parse_note(before, True) is not None


PATTERNS = (
    (re.compile(rb"(?:^|[^A-Za-z0-9])([Vv])([0-9]{1,3})(?![0-9])"), 2),
    (re.compile(rb"([0-9])([Vv])([0-9]{1,3})(?![0-9])"), 3),
    (re.compile(rb"(?:^|[^A-Za-z])([Vv][Ee][Ll])(?:[.\s_-]+)?([0-9]{1,3})(?![0-9])"), 2),
)


def velocity_by_patterns(text):
    result = None
    data = text.encode("utf-8")
    for pattern, group in PATTERNS:
        for m in pattern.finditer(data):
            value = int(m.group(group))
            if 1 <= value <= 127:
                result = value
    return result


def v_token_at(text, p):
    """Length of the digits of a "v" velocity token at p (any value), or 0."""
    if text[p] not in "vV":
        return 0
    if p > 0 and not (text[p - 1].isdigit() or not text[p - 1].isalnum()):
        return 0
    n = digit_run(text, p + 1)
    return n if 1 <= n <= 3 else 0


def vel_token_at(text, p):
    """End (after the last digit) of a "vel" velocity token at p, or 0."""
    if text[p:p + 3].lower() != "vel":
        return 0
    if p > 0 and text[p - 1].isalpha():
        return 0
    q = p + 3
    while q < len(text) and text[q] in " -_":
        q += 1
    n = digit_run(text, q)
    return q + n if 1 <= n <= 3 else 0


def parse_velocity(name):
    t = name.strip()
    if not t or word_version_suffix(t) or note_layer_suffix(t):
        return None
    if parse_round_robin(t) is not None:
        u = remove_last_round_robin(t)
        if u != t and (word_version_suffix(u) or note_layer_suffix(u)):
            return None
    found = trailing_v_number(t)
    if found and 1 <= found[0] <= 127 and (found[1] == 0 or not is_ascii_letter(t[found[1] - 1])):
        return found[0]
    result = None
    for i in range(len(t) - 1):
        if t[i] in "-._" and t[i + 1] in "vV":
            n = digit_run(t, i + 2)
            if 1 <= n <= 3 and 1 <= int(t[i + 2:i + 2 + n]) <= 127:
                result = int(t[i + 2:i + 2 + n])
    if result is not None:
        return result
    result = velocity_by_patterns(t)
    if result is not None:
        return result
    for p in range(len(t)):
        n = v_token_at(t, p)
        if n and 1 <= int(t[p + 1:p + 1 + n]) <= 127:
            result = int(t[p + 1:p + 1 + n])
    for p in range(len(t)):
        end = vel_token_at(t, p)
        if end:
            n = 0
            while is_ascii_digit(t[end - 1 - n]):
                n += 1
            if 1 <= int(t[end - n:end]) <= 127:
                result = int(t[end - n:end])
    return result


def dynamics_layer(name):
    t = name.strip()
    if not t:
        return None
    s = t.replace("_", " ").replace("-", " ")
    while "  " in s:
        s = s.replace("  ", " ")
    first = s.split(" ")[0].strip().lower()
    if first in MARKS:
        return first
    if parse_round_robin(name) is None:
        return None
    tokens = split_tokens(t, "_")
    if len(tokens) < 2 or not re.fullmatch(r"rr[0-9]{1,3}", tokens[-1].lower()):
        return None
    mark = tokens[-2].lower().strip()
    return mark if mark in ("p", "mf", "f") else None


def grouping_stem(name):
    c = name.strip()
    for _ in range(32):
        d = remove_last_round_robin(c)
        if d == c:
            break
        c = d
    v = c.strip().lower()
    if not v:
        return ""
    for _ in range(32):
        best = None
        for p in range(len(v)):
            n = v_token_at(v, p)
            if n:
                best = (p, p + 1 + n)
                break
            end = vel_token_at(v, p)
            if end:
                best = (p, end)
                break
        if best is None:
            break
        v = v[:best[0]] + v[best[1]:]
        v = v.lstrip(" -_").rstrip("_- ")
        while "  " in v:
            v = v.replace("  ", " ")
    return v.strip()


def strip_consolidated(name):
    n = name.strip()
    for _ in range(8):
        low = n.lower()
        at = -1
        for suffix in ("_consolidated", "-consolidated", " consolidated"):
            at = low.find(suffix)
            if at >= 0:
                break
        if at < 0:
            break
        n = n[:at] + n[at + 13:]
    while n and n[-1] in "_ -":
        n = n[:-1]
    return n.strip()


def text_of(value):
    if value is None:
        return "-"
    if isinstance(value, bool):
        return "1" if value else "0"
    return str(value)


FIELDS = (
    ("note (middle C is C3)", lambda n: parse_note(n, True)),
    ("note (middle C is C4)", lambda n: parse_note(n, False)),
    ("round robin", parse_round_robin),
    ("without last round robin", lambda n: remove_last_round_robin(n.strip())),
    ("layer before round robin", layer_before_round_robin),
    ("word version suffix", lambda n: word_version_suffix(n.strip())),
    ("note layer suffix", lambda n: note_layer_suffix(n.strip())),
    ("velocity by patterns", lambda n: velocity_by_patterns(n.strip())),
    ("velocity", parse_velocity),
    ("dynamics layer", dynamics_layer),
    ("grouping stem", grouping_stem),
    ("without consolidated", strip_consolidated),
)


def main():
    disagreements = 0
    with open(sys.argv[1], encoding="utf-8", newline="\n") as rows:
        for line in rows:
            fields = line.rstrip("\n").split("\t")
            name, answers = fields[0], fields[1:]
            for (what, reference), answer in zip(FIELDS, answers):
                expected = text_of(reference(name))
                if expected != answer:
                    disagreements += 1
                    print("%r %s: program %r, reader %r" % (name, what, answer, expected))
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
