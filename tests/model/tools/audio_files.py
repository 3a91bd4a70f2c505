#!/usr/bin/env python3
"""Families of audio files with random parameters (fixed seeds), and an independent judge of what
the program reads from them.

The writers build WAV, AIFF/AIFC and (through the system's `flac` encoder) FLAC files byte by byte
from the formats' own descriptions; the judge reads the same files again with its own parsers and
works out, from the rules of the sample model alone, what the program must report: frames,
channels, rate, bit depth, every sample value to the last bit, the file loop, the root note.

    audio_files.py make DIR SEED COUNT    writes the family into DIR (and DIR/manifest.txt)
    audio_files.py ANSWERS                judges the program's answers (first row: "#files DIR")

Answer rows (tab-separated): the file's name, then key=value fields:
    load=ok|fail len= ch= rate= bits= loop=S,E|- root=N|- dump=PATH (planar float32, little-endian)
    decode=ok|fail dch= dlen=     (decodeAudioFile with keepMono set)
    apply=S,E|-                   (applyFileLoopMetadata, slice start 0, on the loaded sample
                                   with its loop cleared)
    slice=N sliced=S,E|-          (the same on a sample that starts N frames into the file)
    mem=ok|fail mlen= mdump=PATH  (decodeAudioData of the file's bytes, mono made two channels)
Exit 0 when every row agrees, 1 otherwise (one line per disagreement).

What the platform's readers report (JUCE 7.0.5, the readers the program is bound to), as the judge
models it:
  - integer PCM becomes value / 2^(bits-1) exactly; 8-bit WAV is unsigned, 8-bit AIFF signed;
    float data is passed through, and the program replaces NaN and infinities by 0;
  - WAV: the "smpl" chunk gives MidiUnityNote (the whole 32-bit field), NumSampleLoops and
    Loop<i>Start/Loop<i>End (end inclusive) for the loops its size holds; "inst" gives
    MidiUnityNote as a signed byte; a later chunk's key replaces an earlier one's; the walk stops
    at the RIFF size; 64-bit float data cannot be converted, so the program refuses such files;
  - a chunk of any kind and size, empty ones included, never ends the walk early;
  - AIFF: MARK gives Cue<i>Identifier/Cue<i>Offset, INST gives MidiUnityNote (signed byte),
    Loop0Type and the marker identifiers; the frame count is the COMM count limited by the SSND
    chunk; AIFC files stop the walk at the first other chunk once FVER, COMM and SSND were seen;
  - FLAC: no metadata reaches the program.
The program's own documented guards: a file loop keeps at least 3 frames; a damaged or
over-counted metadata chunk (a smpl whose loop count needs more bytes than it has, a smpl too
short for its fixed fields, an empty inst chunk, a chunk header cut off by the end of the file) is
kept from the reader and the program's own smpl reader stands in for it; audio cut off by a short
file is read as far as the file holds it; a FLAC stream holds only its whole frames.
"""

import math
import os
import random
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import name_tokens  # noqa: E402  (the note grammar, shared with the name-token judge)

# ----------------------------------------------------------------------------------------------
# Sample values


def f32(x):
    """x rounded to float32, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.pack("<f", x)


def int_sample_value(v, bits):
    return f32(float(v) / float(1 << (bits - 1)))


def finite_or_zero(x):
    return 0.0 if (math.isnan(x) or math.isinf(x)) else x


def random_ints(rng, n, bits):
    lo, hi = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    out = []
    for _ in range(n):
        r = rng.random()
        out.append(lo if r < 0.05 else hi if r < 0.1 else 0 if r < 0.13 else rng.randint(lo, hi))
    return out


def random_floats(rng, n, wide):
    out = []
    for _ in range(n):
        r = rng.random()
        if r < 0.02:
            out.append(float("nan"))
        elif r < 0.04:
            out.append(float("inf") if rng.random() < 0.5 else float("-inf"))
        elif r < 0.06:
            out.append(-0.0)
        elif r < 0.08:
            out.append(1e-40 if not wide else 1e-310)  # subnormal
        else:
            out.append(rng.uniform(-1.5, 1.5))
    return [x if wide else (x if (math.isnan(x) or math.isinf(x)) else f32(x)) for x in out]


# ----------------------------------------------------------------------------------------------
# WAV writer


def riff_chunk(cid, body, pad=True):
    out = cid + struct.pack("<I", len(body)) + body
    if pad and len(body) % 2:
        out += b"\0"
    return out


PCM_GUID = struct.pack("<IHH", 1, 0, 0x10) + bytes([0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
FLOAT_GUID = struct.pack("<IHH", 3, 0, 0x10) + bytes([0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])

WAV_KINDS = [
    ("pcm", 8), ("pcm", 16), ("pcm", 16), ("pcm", 24), ("pcm", 24), ("pcm", 32),
    ("float", 32), ("float", 32), ("float", 64), ("ext-pcm", 16), ("ext-pcm", 24), ("ext-pcm", 32),
    ("ext-float", 32),
]

NOTE_WORDS = ["C3", "c#4", "Db2", "A-1", "G8", "Bb1", "60", "E2"]


def random_stem(rng, prefix, i):
    stem = "%s%03d" % (prefix, i)
    if rng.random() < 0.5:
        stem += rng.choice(["_", " ", "-"]) + rng.choice(NOTE_WORDS)
    return stem


def smpl_body(rng, frames):
    declared = rng.choice([0, 1, 1, 1, 2, 3])
    held = declared if rng.random() < 0.8 else rng.choice([0, 1, 2, 3])
    unity = rng.choice([rng.randint(24, 100), rng.randint(0, 127), 200, 0x100 + rng.randint(0, 127), 127, 0])
    fields = [rng.randint(0, 70000), rng.randint(0, 9), rng.randint(1, 100000), unity, rng.choice([0, 0x80000000]),
              rng.choice([0, 24, 25, 29, 30]), rng.randint(0, 1 << 24), declared, rng.choice([0, 0, 4, 18])]
    body = struct.pack("<9I", *fields)
    for _ in range(held):
        r = rng.random()
        if r < 0.55 and frames > 4:
            s = rng.randint(0, frames - 1)
            e = rng.randint(s, frames + 50)
        elif r < 0.7:
            s = rng.randint(0, frames + 100)
            e = rng.randint(max(0, s - 10), s + 3)  # short, equal or inverted
        else:
            s = rng.randint(0, frames + 3000)
            e = rng.randint(0, frames + 3000)
        body += struct.pack("<6I", rng.randint(0, 9), rng.choice([0, 1, 2, 32]), s, e, rng.choice([0, 7]), rng.randint(0, 3))
    body += bytes(rng.randint(0, 255) for _ in range(rng.choice([0, 0, 0, 1, 3, 4])))
    return body


def inst_body(rng):
    base = rng.choice([rng.randint(24, 100), rng.randint(0, 127), rng.randint(128, 255)])
    return bytes([base, rng.randint(0, 255), rng.randint(0, 255), 0, 127, 1, 127])


def list_info_body(rng):
    body = b"INFO"
    for cid in (b"INAM", b"ICMT"):
        text = "".join(rng.choice("abc xyz LoopStart RootNote 123") for _ in range(rng.randint(0, 12))).encode() + b"\0"
        body += riff_chunk(cid, text)
    return body


def wav_extra_chunk(rng, frames):
    kind = rng.choice(["smpl", "smpl", "inst", "LIST", "junk", "odd", "empty"])
    if kind == "smpl":
        body = smpl_body(rng, frames)
        if rng.random() < 0.1:
            return "short-smpl", riff_chunk(b"smpl", body[: rng.randint(0, 35)])
        return "smpl", riff_chunk(b"smpl", body)
    if kind == "inst":
        body = inst_body(rng)
        if rng.random() < 0.15:
            return "short-inst", riff_chunk(b"inst", body[: rng.randint(0, 6)])
        return "inst", riff_chunk(b"inst", body)
    if kind == "LIST":
        return "LIST", riff_chunk(b"LIST", list_info_body(rng))
    size = 0 if kind == "empty" else rng.randint(0, 40) | (1 if kind == "odd" else 0)
    return kind, riff_chunk(rng.choice([b"junk", b"JUNK", b"abcd", b"PAD "]), bytes(rng.randint(0, 255) for _ in range(size)))


def make_wav(rng, path, frames=None, channels=None, kind=None):
    kind = kind or rng.choice(WAV_KINDS)
    form, bits = kind
    channels = channels or rng.choice([1, 1, 2, 2, 2, 3])
    rate = rng.choice([8000, 22050, 44100, 44100, 48000, 96000, rng.randint(4000, 192000)])
    if frames is None:
        frames = 0 if rng.random() < 0.07 else rng.choice([rng.randint(1, 7), rng.randint(8, 400), rng.randint(400, 2500)])
    n = frames * channels
    if form in ("pcm", "ext-pcm"):
        ints = random_ints(rng, n, bits)
        if bits == 8:
            data = bytes(v + 128 for v in ints)
        elif bits == 16:
            data = struct.pack("<%dh" % n, *ints)
        elif bits == 24:
            data = b"".join(struct.pack("<i", v)[:3] for v in ints)
        else:
            data = struct.pack("<%di" % n, *ints)
    else:
        values = random_floats(rng, n, bits == 64)
        data = struct.pack("<%d%s" % (n, "d" if bits == 64 else "f"), *values)
    block = channels * bits // 8
    if form.startswith("ext"):
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits, 22, bits,
                          [0, 4, 3, 7][min(channels, 3)]) + (PCM_GUID if form == "ext-pcm" else FLOAT_GUID)
    else:
        fmt = struct.pack("<HHIIHH", 1 if form == "pcm" else 3, channels, rate, rate * block, block, bits)
        if form == "float" or rng.random() < 0.2:
            fmt += struct.pack("<H", 0)  # cbSize
    before = [wav_extra_chunk(rng, frames) for _ in range(rng.choice([0, 1, 1, 2, 3]))]
    after = [wav_extra_chunk(rng, frames) for _ in range(rng.choice([0, 0, 1, 2]))]
    damage = rng.choice(["none"] * 7 + ["truncated", "oversized", "huge", "short-riff", "cut-early"])
    r = rng.random()
    if r < 0.03:
        fmt = fmt[:16] if not form.startswith("ext") else fmt[:18]  # an extensible format chunk cut short
    elif r < 0.05 and form.startswith("ext"):
        fmt = fmt[:24] + struct.pack("<IHH", 0x55, 0, 0x10) + fmt[32:]  # a sub-format no reader knows
    elif r < 0.07:
        fmt = struct.pack("<H", rng.choice([2, 0x11, 0x55])) + fmt[2:]  # compressed formats
    elif r < 0.08:
        fmt = fmt[:14] + struct.pack("<H", rng.choice([12, 20, 40])) + fmt[16:]  # odd bit depths
    body = b"WAVE" + riff_chunk(b"fmt ", fmt) + b"".join(c for _, c in before)
    data_chunk = riff_chunk(b"data", data)
    if damage in ("oversized", "huge"):
        claimed = 0xFFFFFFFF if damage == "huge" else len(data) + rng.randint(1, 5000)
        body += b"data" + struct.pack("<I", claimed) + data
        riff = b"RIFF" + struct.pack("<I", len(body)) + body
    elif damage == "short-riff":
        body += data_chunk
        riff = b"RIFF" + struct.pack("<I", len(body)) + body + b"".join(c for _, c in after)
    else:
        body += data_chunk + b"".join(c for _, c in after)
        riff = b"RIFF" + struct.pack("<I", len(body)) + body
        data_offset = riff.index(data_chunk) + 8
        if damage == "truncated" and len(data) > 0:
            riff = riff[: data_offset + rng.randint(0, len(data) - 1)]
        elif damage == "cut-early":
            fmt_end = 12 + 8 + len(fmt) + (len(fmt) & 1)
            riff = riff[: rng.randint(fmt_end, data_offset - 1)]  # cut before the audio starts
    with open(path, "wb") as f:
        f.write(riff)
    return "wav %s%d ch%d fr%d %s chunks=%s|%s" % (form, bits, channels, frames, damage,
                                                   ",".join(k for k, _ in before), ",".join(k for k, _ in after))


# ----------------------------------------------------------------------------------------------
# AIFF writer


def ieee_extended(rate):
    """80-bit extended of a positive integer rate."""
    exponent = 16383 + int(math.floor(math.log2(rate)))
    mantissa = rate << (63 - int(math.floor(math.log2(rate))))
    return struct.pack(">HQ", exponent, mantissa)


def iff_chunk(cid, body):
    out = cid + struct.pack(">I", len(body)) + body
    if len(body) % 2:
        out += b"\0"
    return out


def pascal(text):
    raw = bytes([len(text)]) + text
    return raw + (b"\0" if len(raw) % 2 else b"")


def make_aiff(rng, path, aifc):
    comp = rng.choice(["NONE", "twos", "sowt", "sowt", "fl32"]) if aifc else "NONE"
    bits = 32 if comp == "fl32" else rng.choice([8, 16, 16, 24, 32])
    channels = rng.choice([1, 1, 2, 2])
    rate = rng.choice([22050, 44100, 48000, rng.randint(4000, 96000)])
    frames = 0 if rng.random() < 0.07 else rng.choice([rng.randint(1, 7), rng.randint(8, 2500)])
    n = frames * channels
    little = comp == "sowt"
    if comp == "fl32":
        data = struct.pack(">%df" % n, *random_floats(rng, n, False))
    else:
        ints = random_ints(rng, n, bits)
        e = "<" if little else ">"
        if bits == 8:
            data = struct.pack("%db" % n, *ints)
        elif bits == 16:
            data = struct.pack(e + "%dh" % n, *ints)
        elif bits == 24:
            data = b"".join(struct.pack("<i", v)[:3] if little else struct.pack(">i", v)[1:] for v in ints)
        else:
            data = struct.pack(e + "%di" % n, *ints)
    comm_frames = frames if rng.random() < 0.85 else frames + rng.randint(1, 100)
    comm = struct.pack(">hIh", channels, comm_frames, bits) + ieee_extended(rate)
    if aifc:
        comm += comp.encode() + pascal(rng.choice([b"", b"x", b"not compressed"]))
    offset = rng.choice([0, 0, 0, 4, 5])
    ssnd = struct.pack(">II", offset, 0) + bytes(offset) + data

    markers = []
    ids = [rng.randint(1, 6) for _ in range(rng.choice([0, 1, 2, 2, 3, 4]))]
    for mid in ids:
        pos = rng.choice([rng.randint(0, max(1, frames)), rng.randint(0, frames + 200), 0xFFFFFFF0])
        markers.append((mid, pos, bytes(rng.choice(b"abcLoop ") for _ in range(rng.randint(0, 5)))))
    mark = struct.pack(">H", len(markers)) + b"".join(struct.pack(">HI", m, p) + pascal(t) for m, p, t in markers)

    def loop():
        return (rng.choice([0, 1, 1, 2]), rng.randint(0, 6), rng.randint(0, 6))

    base = rng.choice([rng.randint(24, 100), rng.randint(0, 127), 200])
    inst = bytes([base, 0, 0, 127, 1, 127]) + struct.pack(">h", rng.randint(-10, 10))
    inst += struct.pack(">3H", *loop())
    if rng.random() < 0.8:
        inst += struct.pack(">3H", *loop())

    chunks = [("COMM", iff_chunk(b"COMM", comm))]
    if aifc:
        chunks.insert(0, ("FVER", iff_chunk(b"FVER", struct.pack(">I", 0xA2805140))))
    extras = []
    if markers or rng.random() < 0.5:
        extras.append(("MARK", iff_chunk(b"MARK", mark)))
    if rng.random() < 0.8:
        extras.append(("INST", iff_chunk(b"INST", inst)))
    for _ in range(rng.choice([0, 1, 2])):
        extras.append(("ANNO", iff_chunk(rng.choice([b"ANNO", b"NAME", b"APPL"]),
                                         bytes(rng.choice(b"abc ") for _ in range(rng.randint(0, 9))))))
    rng.shuffle(extras)
    split = rng.randint(0, len(extras))
    chunks += extras[:split] + [("SSND", iff_chunk(b"SSND", ssnd))] + extras[split:]
    body = (b"AIFC" if aifc else b"AIFF") + b"".join(c for _, c in chunks)
    out = b"FORM" + struct.pack(">I", len(body)) + body
    damage = "none"
    r = rng.random()
    if r < 0.15 and len(data) > 0:
        damage = "truncated"
        start = out.index(b"SSND") + 16 + offset
        out = out[: start + rng.randint(0, len(data) - 1)]
    elif r < 0.2:
        damage = "cut-early"  # cut anywhere after the COMM chunk and before the sound starts
        comm_end = out.index(b"COMM") + 8 + len(comm) + (len(comm) & 1)
        out = out[: rng.randint(comm_end, out.index(b"SSND") + 15 + offset)]
    elif r < 0.23 and aifc:
        damage = "compressed"
        out = out.replace(comp.encode(), rng.choice([b"ima4", b"ulaw", b"ACE2"]), 1)
    with open(path, "wb") as f:
        f.write(out)
    return "%s %s%d ch%d fr%d comm%d %s chunks=%s" % ("aifc" if aifc else "aiff", comp, bits, channels, frames, comm_frames,
                                                     damage, ",".join(k for k, _ in chunks))


# ----------------------------------------------------------------------------------------------
# FLAC (from WAVs written here, through the system's encoder)


def make_flac(rng, folder, stem):
    bits = rng.choice([8, 16, 16, 24, 24])
    channels = rng.choice([1, 2])
    cut_short = rng.random() < 0.2
    frames = rng.randint(1, 20000) if cut_short else rng.randint(1, 3000)
    source = os.path.join(folder, stem + ".source.wav.ref")
    with_smpl = rng.random() < 0.5
    # the reference WAV carries a smpl chunk and a note in its INFO list when asked to: the encoder
    # keeps them as foreign metadata (APPLICATION blocks), which no reader hands to the program
    make_plain_wav(rng, source, bits, channels, frames, with_smpl)
    target = os.path.join(folder, stem + ".flac")
    args = ["flac", "-s", "-f", "--no-seektable" if rng.random() < 0.3 else "--seekpoint=1s"]
    if with_smpl:
        args.append("--keep-foreign-metadata")
    if rng.random() < 0.5:
        args += ["-T", "LOOPSTART=%d" % rng.randint(0, frames), "-T", "LOOPEND=%d" % frames, "-T", "ROOTNOTE=%d" % rng.randint(0, 127)]
    if rng.random() < 0.5:
        args.append("--padding=%d" % rng.choice([0, 17, 4096]))
    subprocess.run(args + ["-o", target, source], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cut = ""
    if cut_short:
        # cut the stream inside its audio frames; the encoder's own analysis tells where each frame
        # lies, so the frames that are still whole are known without decoding
        analysis = target + ".ana"
        subprocess.run(["flac", "-a", "-s", "-o", analysis, target], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        spans = []
        with open(analysis) as f:
            for line in f:
                if line.startswith("frame="):
                    fields = dict(x.split("=", 1) for x in line.split("\t"))
                    spans.append((int(fields["offset"]), int(fields["bits"]) // 8, int(fields["blocksize"])))
        os.remove(analysis)
        with open(target, "rb") as f:
            blob = f.read()
        size = rng.randint(spans[0][0] + 1, len(blob) - 1)
        whole = sum(n for offset, length, n in spans if offset + length <= size)
        with open(target, "wb") as f:
            f.write(blob[:size])
        with open(target + ".frames", "w") as f:
            f.write(str(whole))
        cut = " cut to %d bytes (%d whole frames)" % (size, whole)
    return "flac %d-bit ch%d fr%d smpl=%s%s" % (bits, channels, frames, with_smpl, cut)


def make_plain_wav(rng, path, bits, channels, frames, with_smpl):
    ints = random_ints(rng, frames * channels, bits)
    if bits == 8:
        data = bytes(v + 128 for v in ints)
    elif bits == 16:
        data = struct.pack("<%dh" % len(ints), *ints)
    else:
        data = b"".join(struct.pack("<i", v)[:3] for v in ints)
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 1, channels, 44100, 44100 * block, block, bits)
    body = b"WAVE" + riff_chunk(b"fmt ", fmt)
    if with_smpl:
        body += riff_chunk(b"smpl", struct.pack("<9I", 0, 0, 22675, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 0, frames - 1, 0, 0))
    body += riff_chunk(b"data", data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def make_family(folder, seed, count):
    rng = random.Random(seed)
    lines = []
    have_flac = shutil.which("flac") is not None
    for i in range(count):
        r = rng.random()
        if r < 0.55:
            name = random_stem(rng, "w", i) + ".wav"
            lines.append(name + "\t" + make_wav(rng, os.path.join(folder, name)))
        elif r < 0.85:
            aifc = rng.random() < 0.5
            name = random_stem(rng, "a", i) + rng.choice([".aif", ".aiff"])
            lines.append(name + "\t" + make_aiff(rng, os.path.join(folder, name), aifc))
        elif have_flac:
            stem = random_stem(rng, "f", i)
            lines.append(stem + ".flac\t" + make_flac(rng, folder, stem))
    with open(os.path.join(folder, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


# ----------------------------------------------------------------------------------------------
# Independent reading


class Expect:
    def __init__(self):
        self.readable = True
        self.rate = 0
        self.channels = 0
        self.bits = 0
        self.frames = 0            # frames the program must hold
        self.reported_frames = 0   # frames the format's header reports (the reader's length)
        self.samples = []          # per channel, float values
        self.metadata = {}         # what the platform reader reports (key -> text)
        self.dropped = False       # a damaged metadata chunk was kept from the reader
        self.raw_smpl_loop = None  # the program's own smpl reader
        self.raw_smpl_note = None
        self.aiff_markers = None   # (start, end, base note) of the raw marker reader


def u32le(b, o):
    return struct.unpack_from("<I", b, o)[0]


def read_wav(blob):
    ex = Expect()
    size = len(blob)
    if size < 12 or blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        ex.readable = False
        return ex
    riff_end = 8 + u32le(blob, 4)
    pos = 12
    fmt = None
    data = None  # (offset, declared size)
    metadata = {}
    while pos < riff_end and pos + 8 <= size:
        cid = blob[pos:pos + 4]
        length = u32le(blob, pos + 4)
        body = pos + 8
        nxt = body + length + (length & 1)
        fits = body + length <= size
        if cid == b"fmt ":
            fmt = blob[body:body + length]
        elif cid == b"data":
            data = (body, length)
            if not fits:
                break
        elif not fits:
            # a metadata chunk cut off by the end of the file is kept from the reader
            ex.dropped = ex.dropped or cid in (b"LIST", b"smpl", b"cue ", b"bext", b"inst", b"INST", b"iXML", b"axml",
                                               b"acid", b"Trkn")
            break
        elif cid == b"smpl":
            chunk = blob[body:body + length]
            declared = u32le(chunk, 28) if length >= 32 else 0
            if length < 36 or 36 + declared * 24 > length:
                ex.dropped = True  # too short for its fields or its loops: kept from the reader
            else:
                padded = chunk + bytes(max(0, 60 - len(chunk)))
                names = ["Manufacturer", "Product", "SamplePeriod", "MidiUnityNote", "MidiPitchFraction", "SmpteFormat",
                         "SmpteOffset", "NumSampleLoops", "SamplerData"]
                for k, name in enumerate(names):
                    metadata[name] = str(u32le(padded, 4 * k))
                for i in range(declared):
                    if 36 + 24 * (i + 1) > length:
                        break
                    base = 36 + 24 * i
                    for k, name in enumerate(["Identifier", "Type", "Start", "End", "Fraction", "PlayCount"]):
                        metadata["Loop%d%s" % (i, name)] = str(u32le(chunk, base + 4 * k))
        elif cid in (b"inst", b"INST"):
            if length == 0:
                ex.dropped = True  # an empty instrument chunk names no note: kept from the reader
            else:
                chunk = blob[body:body + length] + bytes(7)
                metadata["MidiUnityNote"] = str(struct.unpack("b", chunk[:1])[0])
        pos = nxt
    ex.metadata = metadata
    if fmt is None or len(fmt) < 16:
        ex.readable = False
        return ex
    tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", fmt, 0)
    is_float = tag == 3
    ok = tag in (1, 3)
    if tag == 0xFFFE:
        ok = len(fmt) >= 40 and fmt[24:40] in (PCM_GUID, FLOAT_GUID)
        is_float = fmt[24:40] == FLOAT_GUID
    if not ok or channels == 0 or bits not in (8, 16, 24, 32) or (is_float and bits != 32):
        ex.readable = False  # 64-bit float among them: the platform reader cannot convert it
        return ex
    ex.rate, ex.channels, ex.bits = rate, channels, bits
    block = channels * bits // 8
    offset, declared = data if data else (0, 0)  # no data chunk: a file without frames
    held = max(0, min(offset + declared, size) - offset)
    ex.reported_frames = declared // block
    ex.frames = min(declared, held) // block
    ex.samples = decode_pcm(blob[offset:offset + ex.frames * block], channels, bits, is_float, little=True, unsigned8=True)
    ex.raw_smpl_loop, ex.raw_smpl_note = raw_smpl(blob)
    return ex


def raw_smpl(blob):
    """The first smpl loop and unity note by the raw readers' rules (chunk walk to the end of the
    file, regardless of the RIFF size)."""
    loop = None
    note = None
    loop_decided = False
    pos = 12
    size = len(blob)
    while pos + 8 <= size:
        cid = blob[pos:pos + 4]
        length = u32le(blob, pos + 4)
        body = pos + 8
        if body + length > size:
            break
        if cid == b"smpl":
            if note is None and length >= 20:
                note = min(127, blob[body + 12])
            if not loop_decided and length >= 44:
                count = u32le(blob, body + 28)
                if count >= 1 and length >= 52:
                    s, e = u32le(blob, body + 44), u32le(blob, body + 48)
                    loop_decided = True
                    # the program keeps a file loop only when it has at least 3 frames
                    loop = (s, e + 1) if s < e and e + 1 > s + 2 else None
        pos = body + length + (length & 1)
    return loop, note


def decode_pcm(raw, channels, bits, is_float, little, unsigned8):
    n = len(raw) // (bits // 8)
    e = "<" if little else ">"
    if is_float:
        values = [finite_or_zero(v) for v in struct.unpack(e + "%df" % n, raw)]
    elif bits == 8:
        values = [int_sample_value((b - 128) if unsigned8 else (b - 256 if b > 127 else b), 8) for b in raw]
    elif bits == 16:
        values = [int_sample_value(v, 16) for v in struct.unpack(e + "%dh" % n, raw)]
    elif bits == 24:
        values = []
        for k in range(n):
            three = raw[3 * k:3 * k + 3]
            word = three if little else three[::-1]
            v = word[0] | (word[1] << 8) | (word[2] << 16)
            values.append(int_sample_value(v - (1 << 24) if v & 0x800000 else v, 24))
    else:
        values = [int_sample_value(v, 32) for v in struct.unpack(e + "%di" % n, raw)]
    return [values[c::channels] for c in range(channels)]


def extended_rate(b):
    exponent = struct.unpack(">H", b[:2])[0]
    mantissa = struct.unpack(">Q", b[2:10])[0]
    return int(mantissa >> (16383 + 63 - exponent))


def read_aiff(blob):
    ex = Expect()
    size = len(blob)
    if size < 12 or blob[:4] != b"FORM" or blob[8:12] not in (b"AIFF", b"AIFC"):
        ex.readable = False
        return ex
    form_end = 8 + struct.unpack(">I", blob[4:8])[0]
    pos = 12
    comm = None
    ssnd = None
    metadata = {}
    got = set()
    while pos < form_end and pos + 8 <= size:
        cid = blob[pos:pos + 4]
        length = struct.unpack(">I", blob[pos + 4:pos + 8])[0]
        body = pos + 8
        chunk = blob[body:body + length]
        if body + length > size and cid != b"SSND":
            break  # a chunk cut off by the end of the file is kept from the reader, and ends the walk
        if cid == b"SSND" and body + 4 > size:
            ex.readable = False  # a sound chunk whose offset cannot be read: the file is refused
            return ex
        if cid == b"FVER":
            got.add("ver")
        elif cid == b"COMM":
            got.add("type")
            comm = chunk
        elif cid == b"SSND":
            got.add("data")
            ssnd = (body, length)
        elif cid == b"MARK":
            count = struct.unpack(">H", chunk[:2])[0]
            q = 2
            for i in range(count):
                mid, mpos = struct.unpack_from(">HI", chunk, q)
                text = chunk[q + 6]
                q += 7 + text + (0 if text % 2 else 1)
                metadata.setdefault("Cue%dIdentifier" % i, str(mid))
                metadata.setdefault("Cue%dOffset" % i, str(mpos))
        elif cid == b"INST":
            inst = chunk + bytes(max(0, 20 - len(chunk)))
            metadata.setdefault("MidiUnityNote", str(struct.unpack("b", inst[:1])[0]))
            sustain = struct.unpack_from(">3H", inst, 8)
            metadata.setdefault("Loop0Type", str(sustain[0]))
            metadata.setdefault("Loop0StartIdentifier", str(sustain[1]))
            metadata.setdefault("Loop0EndIdentifier", str(sustain[2]))
        elif got == {"ver", "data", "type"}:
            break  # the platform reader stops at the first other chunk once it has all three
        if body + length > size:
            break
        pos = body + length + (length & 1)
    ex.metadata = metadata
    if comm is None:
        ex.readable = False
        return ex
    channels, comm_frames, bits = struct.unpack(">hIh", comm[:8])
    rate = extended_rate(comm[8:18])
    comp = comm[18:22] if len(comm) > 18 else b"NONE"
    if comp not in (b"NONE", b"twos", b"sowt", b"fl32", b"FL32") or bits not in (8, 16, 24, 32):
        ex.readable = False
        return ex
    is_float = comp in (b"fl32", b"FL32")
    ex.rate, ex.channels, ex.bits = rate, channels, bits
    block = channels * bits // 8
    if ssnd is None:  # no sound chunk: a file without frames
        ex.aiff_markers = raw_aiff_markers(blob)
        ex.reported_frames = comm_frames
        return ex
    ssnd_body, ssnd_length = ssnd
    offset = struct.unpack(">I", blob[ssnd_body:ssnd_body + 4])[0]
    data_start = ssnd_body + 8 + offset
    reported = min(comm_frames, ssnd_length // block)
    held = max(0, min(ssnd_body + ssnd_length, size) - data_start)
    ex.reported_frames = reported
    ex.frames = min(reported, held // block)
    ex.samples = decode_pcm(blob[data_start:data_start + ex.frames * block], channels, bits, is_float,
                            little=comp == b"sowt", unsigned8=False)
    ex.aiff_markers = raw_aiff_markers(blob)
    return ex


def raw_aiff_markers(blob):
    """readAiffLoopMarkers from its own description: start, exclusive end, base note."""
    size = len(blob)
    pos = 12
    marks = {}
    modes = {0: (0, 0, 0), 1: (0, 0, 0)}
    base = None
    while pos + 8 <= size:
        cid = blob[pos:pos + 4]
        length = struct.unpack(">I", blob[pos + 4:pos + 8])[0]
        body = pos + 8
        if body + length > size:
            break
        chunk = blob[body:body + length]
        if cid == b"MARK" and length >= 2:
            count = struct.unpack(">H", chunk[:2])[0]
            q = 2
            for _ in range(count):
                if q + 7 > length:
                    break
                mid, mpos = struct.unpack_from(">Hi", chunk, q)
                text = chunk[q + 6]
                marks[mid] = mpos
                q += 7 + text + (0 if text % 2 else 1)
        elif cid == b"INST":
            if length >= 1:
                base = min(127, chunk[0])
            if length < 8:
                break
            if length >= 14:
                modes[0] = struct.unpack_from(">3H", chunk, 8)
            if length >= 20:
                modes[1] = struct.unpack_from(">3H", chunk, 14)
        pos = body + length + (length & 1)
    for which in (0, 1):
        mode, b, e = modes[which]
        if mode != 0 and b in marks and e in marks:
            # a marker lies between two frames, just before the frame of its position: the loop
            # from marker b to marker e covers frames b .. e-1 (the program keeps this reading
            # rather than starting one frame early); it keeps a loop of at least 3 frames
            start, end = max(0, marks[b]), max(0, marks[e])
            return ((start, end) if end > start + 2 else None), base
    return None, base


def read_flac(path, folder):
    ex = Expect()
    ref = path[: -len(".flac")] + ".source.wav.ref"
    with open(ref, "rb") as f:
        source = read_wav(f.read())
    ex.rate, ex.channels, ex.bits = source.rate, source.channels, source.bits
    ex.frames = ex.reported_frames = source.frames
    ex.samples = source.samples
    if os.path.exists(path + ".frames"):  # a stream cut inside its audio holds only its whole frames
        with open(path + ".frames") as f:
            ex.frames = int(f.read())
        ex.samples = [c[:ex.frames] for c in source.samples]
    return ex


# ----------------------------------------------------------------------------------------------
# The rules of the sample model over what was read


def leading_integer(text):
    return name_tokens.leading_integer(text)


def key_value(metadata, key):
    for k, v in metadata.items():
        if k.lower() == key.lower():
            return v
    return None


def first_parsed(metadata, keys):
    for key in keys:
        v = key_value(metadata, key)
        if v is not None and leading_integer(v) is not None:
            return leading_integer(v)
    return None


def position_by_words(metadata, word):
    for k, v in metadata.items():
        low = k.lower()
        if "loop" in low and word in low and not any(x in low for x in ("identifier", "type", "count", "fraction")):
            if leading_integer(v) is not None:
                return leading_integer(v)
    return None


def marker_position(metadata, key):
    wanted = first_parsed(metadata, [key])
    if wanted is None:
        return None
    for i in range(512):
        ident = key_value(metadata, "Cue%dIdentifier" % i)
        if ident is None:
            return None
        if leading_integer(ident) == wanted:
            off = key_value(metadata, "Cue%dOffset" % i)
            if off is not None and leading_integer(off) is not None:
                return leading_integer(off)
    return None


def file_loop(ex, fmt, raw_wav):
    md = ex.metadata
    start = first_parsed(md, ["Loop0Start", "LoopStart", "smplLoopStart", "aiffLoopStart"])
    if start is None:
        start = position_by_words(md, "start")
    end = first_parsed(md, ["Loop0End"])
    if end is not None:
        end += 1
    else:
        end = first_parsed(md, ["LoopEnd", "smplLoopEnd", "aiffLoopEnd"])
        if end is None:
            end = position_by_words(md, "end")
    if fmt in ("aif", "aiff"):
        mode = first_parsed(md, ["Loop0Type"])
        if mode not in (None, 0) and start is None and end is None:
            s, e = marker_position(md, "Loop0StartIdentifier"), marker_position(md, "Loop0EndIdentifier")
            if s is not None and e is not None:
                start, end = s, e
        markers = ex.aiff_markers[0] if ex.aiff_markers else None
        if markers and markers[0] < markers[1]:
            start, end = markers
    if raw_wav and fmt == "wav" and (start is None or end is None) and ex.raw_smpl_loop:
        start, end = ex.raw_smpl_loop
    if end is not None and end <= max(0, start if start is not None else 0) + 2:
        start = end = None
    return start, end


def expected_load(ex, name, fmt):
    start, end = file_loop(ex, fmt, ex.dropped)
    length = ex.frames
    ls = le = 0
    if start is not None:
        ls = min(max(start, 0), max(0, length - 1))
    if end is not None:
        le = min(max(end, 0), length)
    has = le > ls + 2
    if not has:
        ls = le = 0
    root = first_parsed(ex.metadata, ["MidiUnityNote", "midiUnityNote", "RootNote", "rootNote"])
    if root is None:
        root = by_words(ex.metadata, "unity", "note")
    if root is None:
        root = by_words(ex.metadata, "root", "note")
    if root is None and fmt in ("aif", "aiff") and ex.aiff_markers:
        root = ex.aiff_markers[1]
    if root is None and fmt == "wav":
        root = ex.raw_smpl_note
    if root is None:
        stem = name.rsplit(".", 1)[0].strip()
        root = name_tokens.parse_note(stem, True)
    if root is not None:
        root = min(127, max(0, root))
    return (ls, le) if has else None, root


def by_words(metadata, a, b):
    for k, v in metadata.items():
        low = k.lower()
        if a in low and b in low and leading_integer(v) is not None:
            return leading_integer(v)
    return None


def expected_apply(ex, fmt, slice_start=0, length=None):
    """applyFileLoopMetadata on a sample of `length` frames (the frames read) whose audio starts
    slice_start frames into the file; L is the length the reader reports."""
    length = ex.frames if length is None else length
    start, end = file_loop(ex, fmt, True)
    if start is None or end is None or ex.reported_frames <= 2 or length <= 2:
        return None
    L = ex.reported_frames
    s = 0 if start < 0 else min(start, max(0, L - 1))
    e = 0 if end < 0 else min(end, L)
    if e <= s + 1:
        return None
    s2, e2 = max(0, s - slice_start), min(length, e - slice_start)
    if e2 <= s2 + 2 or s2 >= length:
        return None
    return s2, e2


def judge_file(folder, name, answer):
    path = os.path.join(folder, name)
    fmt = name.rsplit(".", 1)[1].lower()
    with open(path, "rb") as f:
        blob = f.read()
    if fmt == "wav":
        ex = read_wav(blob)
    elif fmt in ("aif", "aiff"):
        ex = read_aiff(blob)
    else:
        ex = read_flac(path, folder)
    problems = []

    def check(key, want):
        got = answer.get(key)
        if got != want:
            problems.append("%s: %s is %s, expected %s" % (name, key, got, want))

    if not ex.readable:
        check("load", "fail")
        check("decode", "fail")
        check("mem", "fail")
        return problems
    check("load", "ok")
    if answer.get("load") != "ok":
        return problems
    out_channels = 2 if ex.channels == 1 and ex.frames >= 1 else ex.channels
    check("len", str(ex.frames))
    check("ch", str(out_channels))
    check("rate", str(ex.rate))
    check("bits", str(ex.bits))
    loop, root = expected_load(ex, name, fmt)
    check("loop", "%d,%d" % loop if loop else "-")
    check("root", str(root) if root is not None else "-")
    apply = expected_apply(ex, fmt)
    check("apply", "%d,%d" % apply if apply else "-")
    sl = int(answer.get("slice", "0"))
    sliced = expected_apply(ex, fmt, sl, max(0, ex.frames - sl))
    check("sliced", "%d,%d" % sliced if sliced else "-")
    if ex.frames == 0:
        check("decode", "fail")
        check("mem", "fail")
    else:
        check("decode", "ok")
        check("dch", str(ex.channels))
        check("dlen", str(ex.frames))
        check("mem", "ok")
        check("mlen", str(ex.frames))
    dump = b""
    if os.path.exists(answer["dump"]):  # an empty dump leaves no file
        with open(answer["dump"], "rb") as f:
            dump = f.read()
    channels = ex.samples if ex.channels != 1 or ex.frames == 0 else [ex.samples[0], ex.samples[0]]
    want = b"".join(f32_bits(v) for ch in channels for v in ch)
    if dump != want:
        first = next((i for i in range(min(len(dump), len(want))) if dump[i] != want[i]), min(len(dump), len(want)))
        problems.append("%s: samples differ from byte %d of %d (program %d bytes)" % (name, first, len(want), len(dump)))
    if "mdump" in answer:
        with open(answer["mdump"], "rb") as f:
            if f.read() != want:
                problems.append("%s: samples decoded from memory differ" % name)
    return problems


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "make":
        make_family(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return 0
    with open(sys.argv[1], encoding="utf-8") as f:
        rows = [line.rstrip("\n") for line in f if line.strip()]
    folder = rows[0].split("\t", 1)[1]
    problems = []
    for row in rows[1:]:
        fields = row.split("\t")
        answer = dict(x.split("=", 1) for x in fields[1:])
        try:
            problems += judge_file(folder, fields[0], answer)
        except Exception as e:  # a file the judge cannot read is a fault of the judge: say so
            problems.append("%s: judge failed: %r" % (fields[0], e))
    for p in problems:
        print(p)
    print("%d files, %d disagreements" % (len(rows) - 1, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
