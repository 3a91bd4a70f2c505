#!/usr/bin/env python3
"""Instruments written at random (fixed seeds) as sets of small WAV files whose names and folders
imply velocity layers, dynamics marks and round robins, some with one root note stored in every
file; and an independent judge of how the program groups them and whether it warns about the
root notes.

    sample_groups.py make DIR SEED N    writes N sets into DIR/0 .. DIR/N-1 (each with manifest.txt:
                                        the load order), set i seeded with SEED + i
    sample_groups.py ANSWERS            judges the program's answers

Answer rows, per set: first "#groups DIR RR VL WARN" (the list's round-robin and velocity-layer
answers and the root-note warning, each 0 or 1); then one row per sample in list order,
tab-separated: the path relative to DIR, then root= rr= vel= vl= rrl= dyn= export=.
The program's side: every file loaded, the velocity read from each name, then the list
normalised; the questions are asked of the normalised list.
The judge works from the rules alone, with the name grammar of name_tokens.py.
"""

import os
import random
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import name_tokens as nt  # noqa: E402

MARK_VELOCITY = {"pp": 26, "p": 42, "mp": 62, "mf": 82, "f": 112, "ff": 124}
NOTE_NAMES = ["c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"]

INSTRUMENTS = ["Piano", "Pad", "Strings", "Keys", "Choir Aah", "Fx", "Grand Piano"]
NOTES = ["C3", "D3", "c#4", "A2", "60", "C4", "E2"]
SEPARATORS = ["_", " ", "-"]


# ----------------------------------------------------------------------------------------------
# Writer


def write_wav(path, unity):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = struct.pack("<16h", *[(i * 997) % 2000 - 1000 for i in range(16)])
    fmt = struct.pack("<HHIIHH", 1, 1, 44100, 88200, 2, 16)
    body = b"WAVE" + struct.pack("<4sI", b"fmt ", 16) + fmt
    if unity is not None:
        smpl = struct.pack("<9I", 0, 0, 22675, unity, 0, 0, 0, 0, 0)
        body += struct.pack("<4sI", b"smpl", len(smpl)) + smpl
    body += struct.pack("<4sI", b"data", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def make_set(folder, seed):
    rng = random.Random(seed)
    files = []
    sep = rng.choice(SEPARATORS)
    inst = rng.choice(INSTRUMENTS)
    notes = rng.sample(NOTES, rng.randint(1, 3))
    scheme = rng.choice(["layers", "tokens", "takes", "marks", "layer-rr", "versions", "mixed", "roots", "roots"])
    shared_root = rng.choice([None, 60, 48]) if scheme != "roots" else rng.choice([60, 62])

    def name(*parts):
        return sep.join(p for p in parts if p)

    if scheme == "layers":
        vels = rng.sample(["v20", "v64", "v100", "v127", "vel90", "V40", "v1", "v2", "v3"], rng.randint(2, 4))
        files = [name(inst, n, v) for n in notes for v in vels]
    elif scheme == "tokens":
        files = [name(inst, n, rng.choice(["", "v100"]), "rr%d" % k) for n in notes for k in range(1, rng.randint(2, 4))]
    elif scheme == "takes":
        takes = rng.sample(["Take1", "Take2", "take3", "B"], rng.randint(2, 3))
        files = [os.path.join(t, name(inst, n, rng.choice(["", "", "mf", "v2"]))) for n in notes for t in takes]
    elif scheme == "marks":
        marks = rng.sample(["pp", "p", "mp", "mf", "f", "ff"], rng.randint(2, 3))
        lead = rng.random() < 0.5
        files = [name(m, inst, n) if lead else name(inst, n, m, "rr1") for n in notes for m in marks]
    elif scheme == "layer-rr":
        files = [name(inst, n, "v%d" % v, "rr%d" % k) for n in notes for v in range(1, rng.randint(2, 4))
                 for k in range(1, rng.randint(2, 3))]
    elif scheme == "versions":
        files = [name(inst, n) + " v%d" % v for n in notes for v in range(1, rng.randint(3, 5))]
        if rng.random() < 0.5:
            files = [os.path.join(t, f) for f in files for t in ("Take1", "Take2")]
    elif scheme == "roots":
        files = [name(inst, rng.choice(NOTES), rng.choice(["", "", "v100", "rr1"])) for _ in range(rng.randint(2, 4))]
    else:
        for _ in range(rng.randint(2, 7)):
            parts = [inst, rng.choice(notes + [""]), rng.choice(["", "v64", "v100", "v2", "mf", "pp", "vel 64"]),
                     rng.choice(["", "rr1", "rr2", "RR 3", "rr0"])]
            f = name(*parts)
            if rng.random() < 0.3:
                f = os.path.join(rng.choice(["Take1", "Take2"]), f)
            files.append(f)
    unique = []
    for f in files:
        if f.lower() not in [u.lower() for u in unique]:
            unique.append(f)
    rng.shuffle(unique)
    for f in unique:
        unity = shared_root if shared_root is not None and rng.random() < 0.95 else None
        write_wav(os.path.join(folder, f + ".wav"), unity)
    with open(os.path.join(folder, "manifest.txt"), "w") as out:
        out.write("\n".join(f + ".wav" for f in unique) + "\n")
    return scheme


# ----------------------------------------------------------------------------------------------
# Judge


def note_name_lower(n):
    return NOTE_NAMES[n % 12] + str(n // 12 - 2) if 0 <= n <= 127 else ""


def without_extension(file_name):
    dot = file_name.rfind(".")
    return (file_name[:dot] if dot > 0 else file_name).strip()


def remove_layer_before_round_robin(name):
    t = name.strip()
    if not t or nt.parse_round_robin(t) is None:
        return t
    t = re.sub(r"(^|[\s_-])v([1-4])(?=[\s_-]+rr\d)", r"\1", t.lower())
    while "  " in t:
        t = t.replace("  ", " ", 1)
    return t.strip()


def sanitize(text):
    for c in '\\/:*?"<>|':
        text = text.replace(c, "_")
    for c in "\t\n\r":
        text = text.replace(c, " ")
    while "  " in text:
        text = text.replace("  ", " ")
    return text.strip()


class Sample:
    def __init__(self, path, unity):
        self.path = path
        file_name = os.path.basename(path)
        base = without_extension(file_name)
        self.source = base
        name_note = nt.parse_note(base, True)
        self.root = unity if unity is not None else name_note
        if self.root is not None:
            self.root = max(0, min(127, self.root))
        export = nt.strip_consolidated(remove_layer_before_round_robin(base))
        if unity is not None and (name_note is None or name_note != self.root):
            if note_name_lower(self.root):
                export += " " + note_name_lower(self.root)
        self.export = export
        self.rr = nt.parse_round_robin(base) or -1
        self.dyn = nt.dynamics_layer(base) or ""
        v = nt.parse_velocity(base)
        if v is None and self.dyn:
            v = MARK_VELOCITY.get(self.dyn.lower())
        self.vel = v if v is not None else -1
        self.vl = False
        self.rrl = False

    def token_names(self):
        return [self.source] if self.source else []

    def display(self):
        return self.export if self.export else self.source

    def valid_root(self):
        return self.root is not None and 0 <= self.root <= 127

    def effective_rr(self):
        return self.rr if self.rr >= 1 else None


def name_velocity(s):
    for n in s.token_names():
        v = nt.parse_velocity(n)
        if v is not None:
            return v
    return None


def has_rr_and_velocity(s):
    return any(nt.parse_round_robin(n) is not None and nt.parse_velocity(n) is not None for n in s.token_names())


def groups(samples, members, key):
    out = {}
    for i in members:
        out.setdefault(key(samples[i]), []).append(i)
    return [g for g in out.values() if len(g) >= 2]


def number_by_file(samples, group):
    paths = sorted(set(samples[i].path for i in group))
    if len(paths) < 2:
        return
    for i in group:
        samples[i].rr = paths.index(samples[i].path) + 1
        samples[i].rrl = True


def distinct_rr(samples, group):
    return len(set(samples[i].rr for i in group if samples[i].rr > 0))


def normalize(samples):
    for s in samples:
        v = name_velocity(s)
        if v is not None:
            s.vel = v
        s.rr = -1
        for n in s.token_names():
            if nt.parse_round_robin(n) is not None:
                s.rr = nt.parse_round_robin(n)
                break
        s.dyn = ""
        for n in s.token_names():
            if nt.dynamics_layer(n):
                s.dyn = nt.dynamics_layer(n)
                break
        if s.dyn and name_velocity(s) is None and s.dyn.lower() in MARK_VELOCITY:
            s.vel = MARK_VELOCITY[s.dyn.lower()]
        s.rrl = False
    everyone = range(len(samples))
    stem_members = [i for i in everyone if samples[i].valid_root() and samples[i].source and nt.grouping_stem(samples[i].source)]
    for g in groups(samples, stem_members, lambda s: (s.root, nt.grouping_stem(s.source))):
        if distinct_rr(samples, g) >= 2:
            continue
        vels = [samples[i].vel for i in g if 1 <= samples[i].vel <= 127]
        if vels and max(vels) - min(vels) > 40:
            if not all(nt.word_version_suffix(samples[i].source) or nt.note_layer_suffix(samples[i].source) for i in g):
                continue
        number_by_file(samples, g)
    root_groups = groups(samples, [i for i in everyone if samples[i].valid_root()], lambda s: s.root)
    stem_groups = groups(samples, [i for i in everyone if nt.grouping_stem(samples[i].display())],
                         lambda s: nt.grouping_stem(s.display()))
    for g in root_groups + stem_groups:
        flagged = [i for i in g if 1 <= samples[i].vel <= 127]
        if len(flagged) >= 2 and len(set(samples[i].vel for i in flagged)) >= 2:
            for i in flagged:
                samples[i].vl = True
    for g in stem_groups:
        if distinct_rr(samples, g) >= 2:
            for i in g:
                if samples[i].rr > 0:
                    samples[i].rrl = True
    for g in root_groups + stem_groups:
        if any(has_rr_and_velocity(samples[i]) for i in g):
            continue
        if not (any(samples[i].rrl for i in g) or len(set(samples[i].effective_rr() for i in g) - {None}) >= 2):
            continue
        values = sorted(set(samples[i].vel for i in g if samples[i].vl and 1 <= samples[i].vel <= 24))
        if len(values) >= 2 and values[-1] <= 16 and all(b == a + 1 for a, b in zip(values, values[1:])):
            for i in g:
                if samples[i].vl and 1 <= samples[i].vel <= 16:
                    samples[i].vl = False
                    samples[i].vel = 100
    for s in samples:
        if s.rr <= 0 or not s.rrl or not s.valid_root() or has_rr_and_velocity(s):
            continue
        stem = nt.grouping_stem(s.source)
        if not stem:
            continue
        text = sanitize(stem.replace(" ", "_").replace("\t", "_"))
        if s.dyn:
            text += "_" + s.dyn.lower()
        s.export = text + "_rr%d" % s.rr


def sample_name_velocity(s):
    v = nt.parse_velocity(s.source) if s.source else None
    if v is not None:
        return v
    if s.export.strip() and not s.rrl:
        v = nt.parse_velocity(s.export.strip())
        if v is not None:
            return v
    if not s.vl and nt.layer_before_round_robin(s.source):
        return None
    return s.vel if 1 <= s.vel <= 127 else None


def has_rr_groups(samples):
    if any(s.rrl for s in samples):
        return True
    for g in groups(samples, [i for i in range(len(samples)) if nt.grouping_stem(samples[i].display())],
                    lambda s: nt.grouping_stem(s.display())):
        if len(set(samples[i].effective_rr() for i in g) - {None}) >= 2:
            return True
    return False


def has_vl_groups(samples):
    if any(s.vl for s in samples):
        return True
    by_root = {}
    by_stem = {}
    for s in samples:
        if s.valid_root():
            by_root.setdefault(s.root, []).append(s)
        elif nt.grouping_stem(s.source):
            by_stem.setdefault(nt.grouping_stem(s.source), []).append(s)
    for members in list(by_root.values()) + list(by_stem.values()):
        if len(members) >= 2 and sum(1 for s in members if sample_name_velocity(s) is not None) >= 2:
            return True
    return False


def conflict(samples):
    if len(samples) < 2:
        return False
    r = samples[0].root
    if not samples[0].valid_root() or any(s.root != r for s in samples):
        return False
    if has_vl_groups(samples) or has_rr_groups(samples):
        return False
    notes = [nt.parse_note(s.source, True) for s in samples if s.source]
    notes = [n for n in notes if n is not None]
    return len(notes) >= 2 and (len(set(notes)) >= 2 or notes[0] != r)


def unity_of(path):
    with open(path, "rb") as f:
        blob = f.read()
    at = blob.find(b"smpl")
    return struct.unpack_from("<I", blob, at + 8 + 12)[0] if at >= 0 else None


def judge_set(rows):
    _, folder, rr, vl, warn = rows[0].split("\t")
    answers = [r.split("\t") for r in rows[1:]]
    samples = [Sample(os.path.join(folder, a[0]), unity_of(os.path.join(folder, a[0]))) for a in answers]
    normalize(samples)
    problems = []
    for label, got, want in (("round robins", rr, has_rr_groups(samples)), ("velocity layers", vl, has_vl_groups(samples)),
                             ("root-note warning", warn, conflict(samples))):
        if got != ("1" if want else "0"):
            problems.append("%s: %s, expected %s" % (label, got, int(want)))
    for a, s in zip(answers, samples):
        got = dict(x.split("=", 1) for x in a[1:])
        want = {"root": str(s.root) if s.valid_root() else "-1", "rr": str(s.rr), "vel": str(s.vel), "vl": str(int(s.vl)),
                "rrl": str(int(s.rrl)), "dyn": s.dyn, "export": s.export}
        for key, value in want.items():
            if got.get(key) != value:
                problems.append("%s: %s is %r, expected %r" % (a[0], key, got.get(key), value))
    if problems:
        problems.append("in %s: %s" % (folder, ", ".join(a[0] for a in answers)))
    return problems


def main():
    if sys.argv[1] == "make":
        # make DIR SEED COUNT: COUNT sets in DIR/0, DIR/1, ...; the set i is seeded with SEED + i
        for i in range(int(sys.argv[4])):
            make_set(os.path.join(sys.argv[2], str(i)), int(sys.argv[3]) + i)
        return 0
    with open(sys.argv[1], encoding="utf-8") as f:
        rows = [line.rstrip("\n") for line in f if line.strip()]
    starts = [i for i, r in enumerate(rows) if r.startswith("#groups")] + [len(rows)]
    problems = []
    for a, b in zip(starts, starts[1:]):
        problems += judge_set(rows[a:b])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
