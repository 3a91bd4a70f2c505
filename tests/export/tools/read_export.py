#!/usr/bin/env python3
"""Reads an unpacked export folder the way a sampler would, without any of the program's code.

Prints one JSON document: every WAV file with its format and smpl loop, and every zone the
mapping file of the target defines (file, key and velocity range, loop, round-robin cycle).
Loops are given as [start, end] with the end inclusive, as every mapping format carries them.
"""
import json
import os
import re
import struct
import sys
import tomllib
import xml.etree.ElementTree as ET


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return {"error": "not a RIFF WAVE file"}
    info = {"loop": None, "size": len(data)}
    pos = 12
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, ch, rate, _, align, bits = struct.unpack("<HHIIHH", body[:16])
            info.update(format=tag, channels=ch, rate=rate, bits=bits, align=align)
        elif cid == b"data":
            info["dataOffset"] = pos + 8
            info["dataBytes"] = size
        elif cid == b"smpl":
            info["unityNote"] = struct.unpack("<I", body[12:16])[0]
            loops = struct.unpack("<I", body[28:32])[0]
            if loops > 0:
                start, end = struct.unpack("<II", body[44:52])
                info["loop"] = [start, end]
        pos += 8 + size + (size & 1)
    if "align" in info and info["align"]:
        info["frames"] = info.get("dataBytes", 0) // info["align"]
    return info


def rel(base, folder, name):
    return os.path.normpath(os.path.relpath(os.path.join(folder, name), base))


def read_sfz(base, path):
    zones = []
    folder = os.path.dirname(path)
    text = open(path, encoding="utf-8").read()
    group, region, header = {}, None, None

    def close():
        if region is not None:
            z = dict(group)
            z.update(region)
            zones.append(z)

    for raw in text.split("\n"):
        line = raw.split("//")[0].strip()
        if not line:
            continue
        for token in re.findall(r"<[a-z]+>|[a-z_]+=[^=]*?(?=\s+[a-z_]+=|$)", line):
            if token.startswith("<"):
                close()
                region = None
                if token == "<group>":
                    group = {}
                    header = "group"
                elif token == "<region>":
                    region = {}
                    header = "region"
                continue
            key, value = token.split("=", 1)
            (region if header == "region" else group)[key] = value.strip()
    close()
    out = []
    for z in zones:
        loop = None
        if "loop_start" in z and "loop_end" in z:
            loop = [int(z["loop_start"]), int(z["loop_end"])]
        seq = None
        if "seq_length" in z:
            seq = [int(z["seq_length"]), int(z.get("seq_position", 1))]
        out.append({"file": rel(base, folder, z["sample"]), "lokey": int(z.get("lokey", 0)),
                    "hikey": int(z.get("hikey", 127)), "lovel": int(z.get("lovel", 1)),
                    "hivel": int(z.get("hivel", 127)), "root": int(z.get("pitch_keycenter", 60)),
                    "loop": loop, "seq": seq,
                    "oneShot": z.get("loop_mode") == "one_shot"})
    return out


def read_decent(base, path, problems):
    folder = os.path.dirname(path)
    root = ET.parse(path).getroot()
    ui = root.find("ui")
    if ui is not None and ui.get("bgImage") and not os.path.isfile(os.path.join(folder, ui.get("bgImage"))):
        problems.append("background image missing: " + ui.get("bgImage"))
    out = []
    for group in root.iter("group"):
        for s in group.iter("sample"):
            loop = None
            if s.get("loopEnabled") == "true":
                loop = [int(s.get("loopStart")), int(s.get("loopEnd"))]
            seq = None
            if s.get("seqLength"):
                seq = [int(s.get("seqLength")), int(s.get("seqPosition"))]
            out.append({"file": rel(base, folder, s.get("path")), "lokey": int(s.get("loNote", 0)),
                        "hikey": int(s.get("hiNote", 127)),
                        "lovel": int(s.get("loVel", group.get("loVel", 1))),
                        "hivel": int(s.get("hiVel", group.get("hiVel", 127))),
                        "root": int(s.get("rootNote")), "loop": loop, "seq": seq})
    return out


def read_bento(base, path):
    folder = os.path.dirname(path)
    out = []
    for cell in ET.parse(path).getroot().iter("cell"):
        if cell.get("type") != "samasst":
            continue
        p = cell.find("params")
        samlen = int(p.get("samlen"))
        start, end = int(p.get("loopstart")), int(p.get("loopend"))
        loop = None if (start == 0 and end == samlen) else [start, end]
        out.append({"file": rel(base, folder, p.get("filename")), "lokey": int(p.get("keyrangebottom")),
                    "hikey": int(p.get("keyrangetop")), "lovel": int(p.get("velrangebottom")),
                    "hivel": int(p.get("velrangetop")), "root": int(p.get("rootnote")), "loop": loop, "seq": None})
    return out


def read_opxy(base, path):
    folder = os.path.dirname(path)
    doc = json.load(open(path, encoding="utf-8"))
    out = []
    for r in doc["regions"]:
        loop = [r["loop.start"], r["loop.end"]] if r.get("loop.enabled") else None
        out.append({"file": rel(base, folder, r["sample"]), "lokey": r["lokey"], "hikey": r["hikey"],
                    "lovel": 1, "hivel": 127, "root": r["pitch.keycenter"], "loop": loop, "seq": None})
    return out


def elmulti_velocity_ranges(layers):
    """A layer's velocity (0..1, times 127.5 a MIDI velocity) is the loudest note-on it takes: it
    plays from just above the next softer layer's velocity up to its own, the softest from 1 and
    the loudest up to 127."""
    tops = [max(1, min(127, round(float(layer.get("velocity", 1.0)) * 127.5))) for layer in layers]
    ranges = []
    for top in tops:
        below = [t for t in tops if t < top]
        low = max(below) + 1 if below else 1
        high = 127 if top == max(tops) else top
        ranges.append((low, high))
    return ranges


def read_elmulti(base, path):
    folder = os.path.dirname(path)
    doc = tomllib.loads(open(path, encoding="utf-8").read())
    out = []
    for zone in doc.get("key-zones", []):
        layers = zone.get("velocity-layers", [])
        for layer, (lovel, hivel) in zip(layers, elmulti_velocity_ranges(layers)):
            slots = layer.get("sample-slots", [])
            for i, slot in enumerate(slots):
                loop = None
                if "loop-start" in slot and "loop-end" in slot:
                    loop = [slot["loop-start"], slot["loop-end"]]
                out.append({"file": rel(base, folder, slot["sample"]), "lokey": zone["pitch"], "hikey": zone["pitch"],
                            "velocity": layer.get("velocity"), "lovel": lovel, "hivel": hivel, "root": zone["pitch"],
                            "loop": loop, "seq": [len(slots), i + 1] if len(slots) > 1 else None,
                            "trim": [slot.get("trim-start"), slot.get("trim-end")]})
    return out


def read_exs(base, path):
    folder = os.path.dirname(path)
    data = open(path, "rb").read()
    pos, zones, samples = 0, [], []
    while pos + 84 <= len(data):
        kind = data[pos + 3] & 0x0F
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 84:pos + 84 + size]
        if kind == 1:
            flags, root = body[0], body[1]
            lokey, hikey, lovel, hivel = body[6], body[7], body[9], body[10]
            loop_start, loop_end = struct.unpack("<ii", body[20:28])
            looped = body[33] == 1
            group, sample = struct.unpack("<ii", body[88:96])
            zones.append({"root": root, "lokey": lokey, "hikey": hikey, "lovel": lovel, "hivel": hivel,
                          "loop": [loop_start, loop_end - 1] if looped else None, "group": group, "sampleIndex": sample})
        elif kind == 3:
            name = body[336:336 + 256].split(b"\0")[0].decode("ascii")
            samples.append(name)
        pos += 84 + size
    for z in zones:
        z["file"] = rel(base, folder, samples[z["sampleIndex"]])
        z["seq"] = None
    groups = sorted({z["group"] for z in zones})
    if len(groups) > 1:
        for z in zones:
            z["seq"] = [len(groups), z["group"] + 1]
    return zones


def main():
    base, target = sys.argv[1], sys.argv[2]
    wavs, mappings, problems = {}, [], []
    for folder, _, files in os.walk(base):
        for name in files:
            full = os.path.join(folder, name)
            if name.lower().endswith(".wav"):
                wavs[os.path.relpath(full, base)] = read_wav(full)
            elif os.path.splitext(name)[1].lower() in (".sfz", ".dspreset", ".xml", ".json", ".elmulti", ".exs"):
                mappings.append(full)
    zones = []
    for m in mappings:
        ext = os.path.splitext(m)[1].lower()
        if ext == ".sfz":
            zones += read_sfz(base, m)
        elif ext == ".dspreset":
            zones += read_decent(base, m, problems)
        elif ext == ".xml":
            zones += read_bento(base, m)
        elif ext == ".json":
            zones += read_opxy(base, m)
        elif ext == ".elmulti":
            zones += read_elmulti(base, m)
        elif ext == ".exs":
            zones += read_exs(base, m)
    print(json.dumps({"target": target, "wavs": wavs, "zones": zones, "mappings": [os.path.relpath(m, base) for m in mappings],
                      "problems": problems}))


if __name__ == "__main__":
    main()
