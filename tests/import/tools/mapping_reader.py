#!/usr/bin/env python3
"""An independent reader of the mapping files the import takes (SFZ text and EXS chunk files),
written from the formats' rules alone, to judge the program's readers.

Input (argv[1]): UTF-8 lines, each a JSON object:
  {"kind": "sfz", "file": path, "answer": {"error": text} or {"regions": [...]}}
  {"kind": "exs", "file": path, "answer": {"error": text} or {"zones": [...]}}
  {"kind": "groupkey", "name": group name, "answer": articulation key}
The program's regions and zones carry the fields named in SFZ_FIELDS and EXS_FIELDS (null where a
value is absent). Prints one line per disagreement and exits 1 when there is any, 0 otherwise.

SFZ rules: lines end at CR, LF or CR LF; a line is cut at its first ';', then at its first '//'.
An "#include" line (after that cut, any case) is replaced by the lines of the named file, found
beside the file that names it; twelve levels of nesting are read, a thirteenth fails. Headers are
written <name>; region and group open their scopes, global empties all of them (keeping its
default_path), other headers change nothing. Opcodes (name=value; a value runs up to the next
"name=") go to the open region, else the open group, else the global scope; a region sees its own
opcodes, then its group's, then the global ones. Note values: a leading integer (0..127) or a note
name with middle C = c4 = 60.

Sorting of SFZ regions: the label is the region's label (lower case, '_' and '-' as spaces, runs
of spaces as one), else a code from the sample's file name (sus, stc, piz, trm, hrm, mar, leg,
spc); a label "articulation (variant) sub" splits at its first '(' and last ')'; an empty variant
is the loop class (one_shot short, other loop modes looped, none or no_loop long); the
sub-articulation key is the label's tail, else the keyswitches ("last_36|range_24_35"), else the
name code. A region without an articulation is listed as sustain without a variant, and a region
without an articulation or key under the sub-articulation "default".

EXS rules: 84-byte chunk headers 01 01 00 type, size, id, -, "TBOS", name[64]; zone (type 1),
group (type 2) and sample (type 3) payloads as the import reads them; little endian.
"""

import json
import os
import re
import sys

SFZ_FIELDS = ["sample", "label", "swLokey", "swHikey", "swLast", "swDown", "swUp", "key", "pitchKeycenter",
              "lokey", "hikey", "lovel", "hivel", "loopStart", "loopEnd", "loopMode", "seqPosition",
              "seqLength", "transpose", "tune", "defaultPath",
              # how the import sorts the region: its label, articulation and variant, its
              # sub-articulation key, and the entries of the choosers that list it
              "regionLabel", "articulation", "variant", "subArticulationKey", "placeArticulation",
              "placeVariant", "placeSubArticulation"]
EXS_FIELDS = ["sample", "rootNote", "keyLow", "keyHigh", "velocityLow", "velocityHigh", "velocityRangeOn",
              "loopOn", "loopStart", "loopEnd", "sliceStart", "sliceEnd", "groupIndex", "rawSampleStart",
              "rawSampleEnd", "rawSliceLength", "rawLoopStart", "rawLoopEnd", "groupName", "exportVelocity"]

SPACE = " \t\r\n\v\f"
NOTE_NAMES = {"c": 0, "d": 2, "e": 4, "f": 5, "g": 7, "a": 9, "b": 11}


class MappingError(Exception):
    pass


# ---- SFZ -------------------------------------------------------------------------------------

def decode_text(data):
    """UTF-8 where well-formed, every other byte as Latin-1."""
    out, i = [], 0
    while i < len(data):
        for n in (4, 3, 2, 1):
            chunk = data[i:i + n]
            if len(chunk) == n:
                try:
                    out.append(chunk.decode("utf-8"))
                    i += n
                    break
                except UnicodeDecodeError:
                    continue
        else:
            out.append(chr(data[i]))
            i += 1
    return "".join(out)


def strip_comments(line):
    line = line.split(";", 1)[0]
    return line.split("//", 1)[0]


def unquote(text):
    t = text.strip(SPACE)
    if len(t) >= 2 and t[0] in "\"'" and t[-1] == t[0]:
        t = t[1:-1].strip(SPACE)
    return t


def normalize_path(path):
    p = path.strip(SPACE)
    if len(p) >= 2 and p[0] in "\"'" and p[-1] == p[0]:
        p = p[1:-1]
    p = p.replace("\\", "/")
    while "//" in p:
        p = p.replace("//", "/")
    return p


def split_lines(text):
    return re.split(r"\r\n|\r|\n", text)


def expand_includes(path, text, depth):
    if depth >= 13:
        raise MappingError("SFZ #include nesting too deep (max 12).")
    out = []
    for line in split_lines(text):
        t = strip_comments(line).strip(SPACE)
        if not t.lower().startswith("#include"):
            out.append(line)
            continue
        target = unquote(t[8:])
        if not target:
            out.append(line)
            continue
        normalised = normalize_path(target)
        candidate = os.path.join(os.path.dirname(path), normalised)
        if not normalised or not os.path.isfile(candidate):
            raise MappingError("SFZ #include not found: %s (from %s)" % (normalised, os.path.basename(path)))
        with open(candidate, "rb") as f:
            inner = decode_text(f.read())
        out.extend(split_lines(expand_includes(candidate, inner, depth + 1)))
    return "\n".join(out)


def leading_integer(t):
    m = re.match(r"[+-]?[0-9]*", t)
    run = m.group(0)
    digits = run.lstrip("+-")
    if not digits:
        return 0
    value = int(digits)
    return -value if run.startswith("-") else value


def starts_zero_or_sign(t):
    return t[:1] in ("0", "+", "-")


def sfz_note(text):
    t = unquote(text)
    if not t:
        return None
    n = leading_integer(t)
    if n != 0:
        return max(0, min(127, n))
    if starts_zero_or_sign(t):
        return 0
    m = re.fullmatch(r"([a-gA-G])([#b]?)(-?[0-9]+)", t)
    if not m:
        return None
    note = (int(m.group(3)) + 1) * 12 + NOTE_NAMES[m.group(1).lower()] + {"": 0, "#": 1, "b": -1}[m.group(2)]
    return note if 0 <= note <= 127 else None


def sfz_int(text, low, high):
    t = unquote(text)
    if not t:
        return None
    n = leading_integer(t)
    if n == 0 and not starts_zero_or_sign(t):
        return None
    return max(low, min(high, max(-1000000, min(1000000, n))))


def sfz_int64(text):
    t = unquote(text)
    n = leading_integer(t)
    if n == 0 and not t.startswith("0"):
        return None
    return max(0, n)


NAME_CHAR = re.compile(r"[A-Za-z0-9_-]")


def read_opcodes(text, scope):
    i, n = 0, len(text)
    while True:
        while i < n and text[i] in SPACE:
            i += 1
        if i >= n:
            return
        start = i
        while i < n and NAME_CHAR.match(text[i]):
            i += 1
        if i >= n:
            return
        if i > start and text[i] == "=":
            name = text[start:i].lower()
            value_start = i + 1
            end = n
            k = value_start
            while k < n:
                if text[k] not in SPACE:
                    k += 1
                    continue
                m = k + 1
                while m < n and text[m] in SPACE:
                    m += 1
                name_start = m
                while m < n and NAME_CHAR.match(text[m]):
                    m += 1
                if m > name_start and m < n and text[m] == "=":
                    end = k + 1
                    break
                k = m
            scope[name] = text[value_start:end].strip(SPACE)
            i = end
            continue
        while i < n and text[i] not in SPACE:
            i += 1


class SfzWalker:
    def __init__(self):
        self.glob, self.group, self.region = {}, {}, {}
        self.group_open = self.region_open = False
        self.regions = []

    def scope(self):
        if self.region_open:
            return self.region
        return self.group if self.group_open else self.glob

    def chain(self):
        return [self.region, self.group if self.group_open else None, self.glob]

    def lookup(self, name):
        for s in self.chain():
            if s is not None and name in s:
                return s[name]
        return None

    def emit(self):
        if not self.region_open:
            return
        sample = self.lookup("sample")
        if sample is None or not sample.strip(SPACE):
            return
        get = self.lookup
        r = {"sample": sample.strip(SPACE)}
        r["label"] = (get("sw_label") if get("sw_label") is not None else (get("group_label") or "")).strip(SPACE)

        def note(name):
            v = get(name)
            return None if v is None else sfz_note(v)

        def integer(name, low, high):
            v = get(name)
            return None if v is None else sfz_int(v, low, high)

        def frames(name):
            v = get(name)
            return None if v is None else sfz_int64(v)

        for field, opcode in (("swLokey", "sw_lokey"), ("swHikey", "sw_hikey"), ("swLast", "sw_last"),
                              ("swDown", "sw_down"), ("swUp", "sw_up"), ("key", "key"),
                              ("pitchKeycenter", "pitch_keycenter"), ("lokey", "lokey"), ("hikey", "hikey")):
            r[field] = note(opcode)
        r["lovel"] = integer("lovel", 0, 127)
        r["hivel"] = integer("hivel", 0, 127)
        r["loopStart"] = frames("loop_start")
        r["loopEnd"] = frames("loop_end")
        r["loopMode"] = (get("loop_mode") or "").strip(SPACE).lower()
        r["seqPosition"] = integer("seq_position", -1000000, 1000000)
        r["seqLength"] = integer("seq_length", -1000000, 1000000)
        r["transpose"] = integer("transpose", -127, 127)
        r["tune"] = integer("tune", -2400, 2400)
        r["defaultPath"] = ""
        for s in self.chain():
            if s is not None and (s.get("default_path") or "").strip(SPACE):
                r["defaultPath"] = normalize_path(s["default_path"].strip(SPACE))
                break
        r.update(sort_region(r))
        self.regions.append(r)

    def header(self, name):
        if name == "region":
            self.emit()
            self.region = {}
            self.region_open = True
        elif name == "group":
            self.emit()
            self.group, self.region = {}, {}
            self.region_open, self.group_open = False, True
        elif name == "global":
            self.emit()
            kept = (self.glob.get("default_path") or "").strip(SPACE)
            self.glob, self.group, self.region = {}, {}, {}
            self.region_open = self.group_open = False
            if kept:
                self.glob["default_path"] = kept

    def line(self, raw):
        text = strip_comments(raw).strip(SPACE)
        if not text:
            return
        pos = 0
        while True:
            lt = text.find("<", pos)
            if lt < 0:
                break
            before = text[pos:lt].strip(SPACE)
            if before:
                read_opcodes(before, self.scope())
            gt = text.find(">", lt + 1)
            if gt < 0:
                break
            name = strip_comments(text[lt + 1:gt]).strip(SPACE).lower()
            name = re.split(r"[ \t]", name, 1)[0]
            pos = gt + 1
            self.header(name)
        read_opcodes(text[pos:], self.scope())


def read_sfz(path):
    if not path or not os.path.isfile(path):
        raise MappingError("SFZ file not found: " + path)
    name = os.path.basename(path)
    with open(path, "rb") as f:
        data = f.read()
    if b"\0" in data:
        raise MappingError("SFZ file is not a text file: " + name)
    text = decode_text(data)
    if not text.strip(SPACE):
        raise MappingError("SFZ file is empty: " + name)
    expanded = expand_includes(path, text, 0)
    if not expanded.strip(SPACE):
        raise MappingError("SFZ file is empty after #include expansion: " + name)
    walker = SfzWalker()
    for line in split_lines(expanded):
        walker.line(line)
    walker.emit()
    if not walker.regions:
        raise MappingError("No <region> entries found in " + name)
    return walker.regions


# ---- EXS -------------------------------------------------------------------------------------

def u32(data, at):
    if at + 4 > len(data):
        return 0
    return int.from_bytes(data[at:at + 4], "little")


def s32(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def chunk_string(data, start, limit):
    if start >= len(data):
        return ""
    raw = data[start:min(len(data), start + limit)].split(b"\0", 1)[0]
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def note_from_sample_name(sample):
    name = normalize_path(sample).rsplit("/", 1)[-1]
    if name.rfind(".") > 0:
        name = name[:name.rfind(".")]
    name = re.sub(r"(?i)[ _.-](l|r|left|right)$", "", name).strip()
    for token in reversed(re.split(r"[ _.-]+", name)):
        m = re.fullmatch(r"([A-Ga-g])(#|b)?(-?[0-9])", token)
        if m:
            note = (int(m.group(3)) + 2) * 12 + NOTE_NAMES[m.group(1).lower()] + {None: 0, "#": 1, "b": -1}[m.group(2)]
            return max(0, min(127, note))
    return None


def read_exs(path):
    if not path or not os.path.isfile(path):
        raise MappingError("EXS file not found: " + path)
    name = os.path.basename(path)
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 128:
        raise MappingError("EXS file unreadable or empty: " + name)
    names, names_by_id, groups, records = [], {}, {}, []
    o = 0
    while o + 84 <= len(data):
        if data[o:o + 3] != b"\x01\x01\x00" or data[o + 16:o + 20] != b"TBOS":
            o += 1
            continue
        m = u32(data, o + 4)
        if o + 84 + m > len(data):
            break
        chunk_id = u32(data, o + 8)
        p = o + 84
        kind = data[o + 3] & 0x0F
        if kind == 1 and m >= 96:
            root, low, high = data[p + 1], data[p + 6], data[p + 7]
            z = {"rootNote": min(root, 127), "keyLow": min(low, 127), "keyHigh": min(high, 127)}
            if m >= 128 and root == 0 and low == 0 and high == 0:
                z["rootNote"] = z["keyLow"] = z["keyHigh"] = min(data[p + 13], 127)
            if m < 132:
                z["velocityRangeOn"] = bool(data[p] & 0x08)
                z["velocityLow"], z["velocityHigh"] = min(data[p + 9], 127), min(data[p + 10], 127)
            else:
                z["velocityRangeOn"], z["velocityLow"], z["velocityHigh"] = False, 0, 127
            start, end = u32(data, p + 12), u32(data, p + 16)
            length = u32(data, p + 120) if m >= 124 else 0
            z["sliceStart"] = start
            if length == 0:
                z["sliceEnd"] = end if end > start else start
            elif end > start:
                z["sliceEnd"] = min(end, start + length)
            else:
                z["sliceEnd"] = start + length
            z["rawSampleStart"], z["rawSampleEnd"], z["rawSliceLength"] = s32(start), s32(end), s32(length)
            z["rawLoopStart"], z["rawLoopEnd"] = s32(u32(data, p + 20)), s32(u32(data, p + 24))
            z["loopOn"] = bool(data[p + 33] & 0x01)
            forwards = z["loopOn"] and z["rawLoopEnd"] > z["rawLoopStart"]
            z["loopStart"] = z["rawLoopStart"] if forwards else 0
            z["loopEnd"] = z["rawLoopEnd"] if forwards else 0
            z["groupIndex"] = s32(u32(data, p + 88))
            records.append((z, chunk_id, u32(data, p + 92), u32(data, p + 104) if m >= 108 else 0))
        elif kind == 2 and m >= 7:
            low, high = min(data[p + 5], 127), min(data[p + 6], 127)
            groups[chunk_id] = (low, high, chunk_string(data, o + 20, 64))
        elif kind == 3:
            sample = chunk_string(data, p + 336, 256) or chunk_string(data, o + 20, 64).strip()
            names.append(sample)
            if sample:
                names_by_id[chunk_id] = sample
        o += 84 + m

    def at(index):
        return names[index] if index < len(names) else ""

    zones = []
    for z, zid, index, alternative in records:
        if zid < len(names):
            sample = at(zid)
            if (index != 0 and index != zid and at(index)) or not sample:
                sample = at(index)
        else:
            sample = at(index) or at(alternative)
        sample = sample or at(index) or names_by_id.get(zid) or names_by_id.get(index) or ""
        if not sample:
            continue
        z["sample"] = sample
        if z["rootNote"] == 0 and z["keyLow"] == 0 and z["keyHigh"] == 0:
            note = note_from_sample_name(sample)
            if note is not None:
                z["rootNote"] = z["keyLow"] = z["keyHigh"] = note
        z["groupName"] = ""
        group = groups.get(z["groupIndex"] & 0xFFFFFFFF)
        if group is not None:
            low, high, group_name = group
            z["groupName"] = group_name.strip()
            # A group's range narrows a zone's own one, or gives the zone one.
            if high >= low and not (low <= 0 and high >= 127):
                lo, hi = max(z["velocityLow"], low), min(z["velocityHigh"], high)
                if z["velocityRangeOn"] and lo <= hi:
                    z["velocityLow"], z["velocityHigh"] = lo, hi
                else:
                    z["velocityRangeOn"], z["velocityLow"], z["velocityHigh"] = True, low, high
        if not z["velocityRangeOn"] and z["velocityLow"] <= 0 and z["velocityHigh"] >= 127:
            z["exportVelocity"] = -1
        else:
            z["exportVelocity"] = max(1, min(127, z["velocityHigh"]))
        zones.append(z)
    if not zones:
        raise MappingError("No usable zones found in EXS file: " + name)
    return zones


DASHES = "-\u2013\u2014"


def group_key(name):
    name = name.strip()
    if not name:
        return "(no group)"
    colon = name.find(":")
    if colon > 0 and len(name[:colon].strip()) > 1:
        name = name[:colon].strip()
    # "01 - ", "A1: ", "2.1 - " numbering
    m = re.match(r"(?:[^\W\d_](?=\d))?\d+(?:\.\d+)?[ \t]*[%s:][ \t]*" % DASHES, name)
    if m:
        name = name[m.end():]
    # velocity-layer words "v2", "V12"
    name = re.sub(r"(?:^|(?<=[ \t_-]))[vV]\d+(?:[-_]|(?=[ .])|$)", "", name)
    # a trailing "1-4" range after a word
    m = re.search(r"\d+[ \t]*[%s]\d+[ \t]*$" % DASHES, name)
    if m and any(c.isalpha() for c in name[:m.start()]):
        name = name[:m.start()].rstrip(" \t\r\n")
    while "  " in name:
        name = name.replace("  ", " ")
    name = name.strip()
    return name or "(no group)"


# ---- SFZ sorting -----------------------------------------------------------------------------

CODES = [("sus", ["sus"]), ("stc", ["stc"]), ("piz", ["piz"]), ("trm", ["trm", "trem"]), ("hrm", ["hrm", "harm"]),
         ("mar", ["marc"]), ("leg", ["leg"]), ("spc", ["spicc"])]


def collapse(text):
    while "  " in text:
        text = text.replace("  ", " ")
    return text


def name_code(region):
    path = normalize_path(region["sample"])
    name = path.rsplit("/", 1)[-1] or path
    dot = name.rfind(".")
    if dot >= 0:
        name = name[:dot]
    name = name.lower()
    if not name:
        return ""
    words = [w for w in collapse(name.replace("_", " ").replace("-", " ")).split(" ") if w]
    for code, fragments in CODES:
        if code in words or any(f in name for f in fragments):
            return code
    return ""


def loop_class(region):
    mode = region["loopMode"]
    if "no_loop" in mode:
        return "long"
    if "one_shot" in mode:
        return "short"
    return "looped" if "loop" in mode else "long"


def region_label(region):
    label = region["label"].strip(SPACE)
    if label:
        return collapse(label.lower().replace("_", " ").replace("-", " "))
    return name_code(region)


def split_label(label):
    t = label.strip(SPACE)
    o, c = t.find("("), t.rfind(")")
    if 0 <= o < c:
        return t[:o].strip(SPACE).lower(), t[o + 1:c].strip(SPACE).lower(), t[c + 1:].strip(SPACE).lower()
    return t.lower(), "", ""


def sort_region(region):
    label = region_label(region)
    art, variant, sub = split_label(label) if label.strip(SPACE) else ("", "", "")
    if label.strip(SPACE) and not variant:
        variant = loop_class(region)
    out = {"regionLabel": label, "articulation": art, "variant": variant if label.strip(SPACE) else ""}
    if not art.strip(SPACE):
        sub = ""
    if sub.strip(SPACE):
        key = sub.lower()
    else:
        parts = []
        for field, word in (("swLast", "last_"), ("swDown", "down_"), ("swUp", "up_")):
            if region[field] is not None:
                parts.append(word + str(region[field]))
        if region["swLokey"] is not None and region["swHikey"] is not None:
            parts.append("range_%d_%d" % (region["swLokey"], region["swHikey"]))
        key = "|".join(parts).lower() if parts else name_code(region).strip().lower()
    out["subArticulationKey"] = key
    if art:
        out["placeArticulation"], out["placeVariant"] = art, variant
        out["placeSubArticulation"] = key.strip() or "default"
    else:
        out["placeArticulation"], out["placeVariant"], out["placeSubArticulation"] = "", "", "default"
    return out


# ---- comparison ------------------------------------------------------------------------------

def compare(where, mine, theirs, fields, problems):
    if len(mine) != len(theirs):
        problems.append("%s: %d entries read here, %d by the program" % (where, len(mine), len(theirs)))
        return
    for i, (a, b) in enumerate(zip(mine, theirs)):
        for f in fields:
            if a.get(f) != b.get(f):
                problems.append("%s #%d %s: here %r, program %r" % (where, i, f, a.get(f), b.get(f)))


def main():
    problems = []
    with open(sys.argv[1], encoding="utf-8") as f:
        rows = [json.loads(line) for line in f if line.strip()]
    for row in rows:
        kind, answer = row["kind"], row["answer"]
        if kind == "groupkey":
            mine = group_key(row["name"])
            if mine != answer:
                problems.append("group %r: here %r, program %r" % (row["name"], mine, answer))
            continue
        where = row["file"]
        try:
            mine = read_sfz(where) if kind == "sfz" else read_exs(where)
            error = None
        except MappingError as e:
            mine, error = [], str(e)
        if error is not None or "error" in answer:
            if error != answer.get("error"):
                problems.append("%s: error here %r, program %r" % (where, error, answer.get("error")))
            continue
        if kind == "sfz":
            compare(where, mine, answer["regions"], SFZ_FIELDS, problems)
        else:
            compare(where, mine, answer["zones"], EXS_FIELDS, problems)
    for p in problems:
        print(p)
    print("%d rows read, %d disagreements" % (len(rows), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
