#!/usr/bin/env python3
"""Sets of mono and stereo WAV files named by the left/right suffix patterns, written at random
(fixed seeds), and an independent judge of how the program pairs them into stereo samples.

    stereo_pairs.py make DIR SEED N     writes N sets into DIR/0 .. DIR/N-1 (each with manifest.txt:
                                        the load order), set i seeded with SEED + i
    stereo_pairs.py ANSWERS             judges the program's list after pairing

Answer rows, per set: first "#pairs DIR MERGED" (MERGED: the count the program returned); then one
row per sample of the paired list, in order, tab-separated: the source file's name, then
    name=FILENAME len= ch= loop=S,E|- dump=PATH (planar float32)
The judge loads the files with audio_files.py's reader and the loader's loop rule, then pairs them
by the pairing rules: the suffix table, the stems, the mono test (one channel, or two channels
equal within 1e-5 at every compared frame, at least 8 frames), rates within 0.5 Hz, the merge
(shorter length, the loops clamped and intersected, the left file's stem and extension as name).
"""

import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio_files  # noqa: E402

SUFFIXES = [("-left", 0), ("-right", 1), ("_left", 0), ("_right", 1), (".left", 0), (".right", 1), (" left", 0),
            (" right", 1), (" (l)", 0), (" (r)", 1), (" l", 0), (" r", 1), ("_l", 0), ("_r", 1), (".l", 0), (".r", 1),
            ("-l", 0), ("-r", 1)]

STEMS = ["Pad C3", "Pad_C3", "Strings A2", "kick", "Piano-F#4", "Choir Aah", "Bass.E1", "x", "Pad C3 -", "Lead v2 rr1"]


def side_of(name):
    t = name.strip()
    if not t:
        return -1
    for suffix, side in SUFFIXES:
        if t.endswith(suffix):
            return side
    return -1


def strip_suffix(name, side):
    t = name.strip()
    if side < 0:
        return t
    low = t.lower()
    for suffix, s in SUFFIXES:
        if s == side and low.endswith(suffix):
            return t[: len(t) - len(suffix)].rstrip()
    return t


def random_case(rng, text):
    return "".join(c.upper() if rng.random() < 0.5 else c for c in text)


def write_wav(rng, path, channels, frames, rate, loop, same_channels):
    ints = audio_files.random_ints(rng, frames, 16) if channels == 1 else []
    if channels == 2:
        for _ in range(frames):
            a = rng.randint(-32768, 32767)
            ints += [a, a if same_channels else rng.randint(-32768, 32767)]
    data = struct.pack("<%dh" % len(ints), *ints)
    block = 2 * channels
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * block, block, 16)
    body = b"WAVE" + audio_files.riff_chunk(b"fmt ", fmt)
    if loop:
        body += audio_files.riff_chunk(b"smpl", struct.pack("<9I", 0, 0, 0, 60, 0, 0, 0, 1, 0)
                                       + struct.pack("<6I", 0, 0, loop[0], loop[1] - 1, 0, 0))
    body += audio_files.riff_chunk(b"data", data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def make_set(folder, seed):
    rng = random.Random(seed)
    names = []
    used = set()

    def add(stem, suffix, **kw):
        name = stem + suffix + rng.choice([".wav", ".wav", ".WAV"])
        if name.lower() in used:
            return
        used.add(name.lower())
        frames = kw.get("frames", rng.choice([rng.randint(1, 12), rng.randint(200, 3000), rng.randint(2000, 5000)]))
        loop = None
        if rng.random() < 0.6 and frames > 10:
            s = rng.randint(0, frames - 4)
            loop = (s, rng.randint(s + 1, frames + 300))
        write_wav(rng, os.path.join(folder, name), kw.get("channels", 1), frames, kw.get("rate", 44100), loop,
                  kw.get("same", True))
        names.append(name)

    for _ in range(rng.randint(6, 12)):
        stem = random_case(rng, rng.choice(STEMS)) if rng.random() < 0.3 else rng.choice(STEMS)
        left = rng.choice([s for s, side in SUFFIXES if side == 0])
        right = rng.choice([s for s, side in SUFFIXES if side == 1])
        frames = rng.randint(200, 4000)
        kind = rng.choice(["pair", "pair", "pair", "lengths", "rates", "same-side", "lonely", "stereo", "dual", "three", "tiny"])
        if kind == "pair":
            add(stem, random_case(rng, left) if rng.random() < 0.3 else left, frames=frames)
            add(stem, right, frames=frames)
        elif kind == "lengths":
            add(stem, left, frames=frames)
            add(stem, right, frames=frames + rng.randint(-150, 150))
        elif kind == "rates":
            add(stem, left, rate=44100)
            add(stem, right, rate=rng.choice([44100, 44101, 48000]))
        elif kind == "same-side":
            add(stem, left)
            add(stem, rng.choice([s for s, side in SUFFIXES if side == 0 and s != left]))
        elif kind == "lonely":
            add(stem, rng.choice([left, right]))
        elif kind == "stereo":
            add(stem, left, channels=2, same=False, frames=frames)
            add(stem, right, frames=frames)
        elif kind == "dual":
            add(stem, left, channels=2, same=True, frames=frames)
            add(stem, right, frames=frames)
        elif kind == "three":
            add(stem, left, frames=frames)
            add(stem, right, frames=frames)
            add(stem, rng.choice([s for s, side in SUFFIXES if side == 1 and s != right]), frames=frames)
        else:
            add(stem, left, frames=rng.randint(1, 9))
            add(stem, right, frames=rng.randint(1, 9))
    add("", "-L")
    add("", "-R")
    rng.shuffle(names)
    with open(os.path.join(folder, "manifest.txt"), "w") as f:
        f.write("\n".join(names) + "\n")


# ----------------------------------------------------------------------------------------------


class Sample:
    def __init__(self, name, channels, loop, rate):
        self.name = name
        self.file_name = name
        self.channels = channels  # list of channel value lists
        self.count = len(channels)
        self.rate = rate
        self.loop = loop  # (start, end) or None

    @property
    def frames(self):
        return len(self.channels[0]) if self.channels else 0


def load(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        ex = audio_files.read_wav(f.read())
    loop, _ = audio_files.expected_load(ex, name, "wav")
    channels = ex.samples if ex.channels != 1 or ex.frames == 0 else [ex.samples[0], list(ex.samples[0])]
    return Sample(name, [list(c) for c in channels], loop, ex.rate)


def dual_mono(s):
    n = s.frames
    if s.count != 2 or n < 8:
        return False
    step = max(1, n // 2048)
    limit = audio_files.f32(1e-5)
    return all(abs(audio_files.f32(s.channels[0][k] - s.channels[1][k])) <= limit for k in range(0, n, step))


def collapse(s):
    if s.count == 2 and dual_mono(s):
        s.channels = [s.channels[0]]
        s.count = 1


def clamp_loop(length, s):
    if s.loop is None or s.loop[1] <= s.loop[0]:
        return
    start = 0 if s.loop[0] < 0 else min(s.loop[0], length - 2)
    end = start + 2 if s.loop[1] < start + 2 else min(s.loop[1], length)
    s.loop = (start, end) if end > start + 1 else None


def stem_name(name):
    base = name.rsplit(".", 1)[0] if "." in name[1:] else name
    return base.strip()


def can_pair(a, b):
    if abs(a.rate - b.rate) > 0.5:
        return False
    if not ((a.count == 1 or dual_mono(a)) and (b.count == 1 or dual_mono(b))):
        return False
    na, nb = stem_name(a.name), stem_name(b.name)
    sa, sb = side_of(na.lower()), side_of(nb.lower())
    if sa < 0 or sb < 0 or sa == sb:
        return False
    ta, tb = strip_suffix(na, sa).lower(), strip_suffix(nb, sb).lower()
    return ta != "" and ta == tb


def merge_all(samples):
    removed = [False] * len(samples)
    merged = 0
    for i in range(len(samples)):
        if removed[i]:
            continue
        for j in range(i + 1, len(samples)):
            if removed[j] or not can_pair(samples[i], samples[j]):
                continue
            i_left = side_of(stem_name(samples[i].name).lower()) == 0
            left, right = (samples[i], samples[j]) if i_left else (samples[j], samples[i])
            collapse(left)
            collapse(right)
            n = min(left.frames, right.frames)
            if n < 2:
                continue
            left.channels = [left.channels[0][:n], right.channels[0][:n]]
            left.count = 2
            clamp_loop(n, left)
            clamp_loop(n, right)
            if left.loop and right.loop:
                s, e = max(left.loop[0], right.loop[0]), min(left.loop[1], right.loop[1])
                if s + 2 < e:
                    left.loop = (s, e)
            elif right.loop:
                left.loop = right.loop
                clamp_loop(n, left)
            ext = "." + left.name.rsplit(".", 1)[1]
            left.file_name = strip_suffix(stem_name(left.name), 0) + ext
            removed[j if i_left else i] = True
            merged += 1
            break
    return [s for k, s in enumerate(samples) if not removed[k]], merged


def main():
    if sys.argv[1] == "make":
        # make DIR SEED COUNT: COUNT sets in DIR/0, DIR/1, ...; the set i is seeded with SEED + i
        for i in range(int(sys.argv[4])):
            os.makedirs(os.path.join(sys.argv[2], str(i)))
            make_set(os.path.join(sys.argv[2], str(i)), int(sys.argv[3]) + i)
        return 0
    with open(sys.argv[1], encoding="utf-8") as f:
        rows = [line.rstrip("\n") for line in f if line.strip()]
    starts = [i for i, r in enumerate(rows) if r.startswith("#pairs")] + [len(rows)]
    problems = []
    for a, b in zip(starts, starts[1:]):
        problems += judge_set(rows[a:b])
    for p in problems:
        print(p)
    return 1 if problems else 0


def judge_set(rows):
    _, folder, merged_by_program = rows[0].split("\t")
    with open(os.path.join(folder, "manifest.txt"), encoding="utf-8") as f:
        names = [line.rstrip("\n") for line in f if line.strip()]
    expected, merged = merge_all([load(folder, n) for n in names])
    problems = []
    if str(merged) != merged_by_program:
        problems.append("merged %s pairs, expected %d" % (merged_by_program, merged))
    answers = [dict([("source", r.split("\t")[0])] + [x.split("=", 1) for x in r.split("\t")[1:]]) for r in rows[1:]]
    if len(answers) != len(expected):
        problems.append("%d samples after pairing, expected %d" % (len(answers), len(expected)))
    for a, s in zip(answers, expected):
        want = {"source": s.name, "name": s.file_name, "len": str(s.frames), "ch": str(s.count),
                "loop": "%d,%d" % s.loop if s.loop else "-"}
        for key, value in want.items():
            if a.get(key) != value:
                problems.append("%s: %s is %s, expected %s" % (s.name, key, a.get(key), value))
        dump = b""
        if os.path.exists(a.get("dump", "")):
            with open(a["dump"], "rb") as f:
                dump = f.read()
        if dump != b"".join(audio_files.f32_bits(v) for ch in s.channels for v in ch):
            problems.append("%s: samples differ" % s.name)
    if problems:
        problems.append("in %s: %d files, %d pairs expected" % (folder, len(names), merged))
    return problems


if __name__ == "__main__":
    sys.exit(main())
