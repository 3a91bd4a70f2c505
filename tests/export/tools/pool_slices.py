#!/usr/bin/env python3
"""Cuts a pooled Tonverk+ archive into its slices the way a sampler plays them, without any of the
program's code.

Usage: pool_slices.py ARCHIVE.zip [--against REFERENCE.zip] [SOURCE.wav ...]

Prints one JSON document. "slots": one per sample slot of the archive's .elmulti, keyed "pitch/rank"
(rank: the slot's layer among the zone's layers from the softest, 0 first), with the layer velocity
(0..1 as written), the loop (first and last frame counted from the slice's start; null without
one), trim-start, trim-end (null when left out: the slice then runs to the end of the pooled WAV),
the slice's frame count and channel count and the SHA-1 of its PCM bytes. With --against, each slot
also gets "maxDiff": the largest difference, in steps of the PCM, between its samples and those of
the slot with the same key in the reference archive (null when the key is missing there or the
frame or channel counts differ). "sources": frame count and SHA-1 of the PCM of each WAV given.
"""
import hashlib
import json
import struct
import sys
import tomllib
import zipfile


def wav_pcm(data):
    """(channels, bytes per sample, PCM bytes) of a RIFF WAVE file."""
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF WAVE file")
    pos, fmt, pcm = 12, None, None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            channels, _, _, _, bits = struct.unpack("<HIIHH", body[2:16])
            fmt = (channels, bits // 8)
        elif cid == b"data":
            pcm = body
        pos += 8 + size + (size & 1)
    if fmt is None or pcm is None:
        raise ValueError("no fmt or data chunk")
    return fmt[0], fmt[1], pcm


def samples_of(width, pcm):
    return [int.from_bytes(pcm[i:i + width], "little", signed=True) for i in range(0, len(pcm), width)]


def read_slots(path):
    archive = zipfile.ZipFile(path)
    names = archive.namelist()
    mapping = [n for n in names if n.lower().endswith(".elmulti")]
    if len(mapping) != 1:
        raise SystemExit("expected one .elmulti in %s, found %d" % (path, len(mapping)))
    folder = mapping[0].rsplit("/", 1)[0] + "/" if "/" in mapping[0] else ""
    doc = tomllib.loads(archive.read(mapping[0]).decode("utf-8"))
    pools, slots = {}, {}
    for zone in doc.get("key-zones", []):
        layers = zone.get("velocity-layers", [])
        ranks = sorted(range(len(layers)), key=lambda i: float(layers[i].get("velocity", 0)))
        for i, layer in enumerate(layers):
            for take, slot in enumerate(layer.get("sample-slots", [])):
                sample = slot["sample"]
                if sample not in pools:
                    pools[sample] = wav_pcm(archive.read(folder + sample))
                channels, width, pcm = pools[sample]
                align = channels * width
                total = len(pcm) // align
                start = slot.get("trim-start", 0)
                end = slot.get("trim-end")
                stop = total if end is None else min(end, total)
                piece = pcm[start * align:stop * align]
                loop = None
                if "loop-start" in slot and "loop-end" in slot:
                    loop = [slot["loop-start"] - start, slot["loop-end"] - start]
                key = "%d/%d" % (zone["pitch"], ranks.index(i)) + ("/%d" % take if take else "")
                slots[key] = {"velocity": layer.get("velocity"), "loop": loop, "trimStart": start, "trimEnd": end,
                              "frames": max(0, stop - start), "channels": channels, "width": width,
                              "sha1": hashlib.sha1(piece).hexdigest(), "pcm": piece}
    return slots


def main():
    args = sys.argv[1:]
    reference = None
    if "--against" in args:
        at = args.index("--against")
        reference = read_slots(args[at + 1])
        del args[at:at + 2]
    slots = read_slots(args[0])
    for key, slot in slots.items():
        if reference is not None:
            other = reference.get(key)
            same_shape = other is not None and all(other[k] == slot[k] for k in ("frames", "channels", "width"))
            slot["maxDiff"] = None
            if same_shape:
                a, b = samples_of(slot["width"], slot["pcm"]), samples_of(other["width"], other["pcm"])
                slot["maxDiff"] = max((abs(x - y) for x, y in zip(a, b)), default=0)
        slot["peak"] = max((abs(x) for x in samples_of(slot["width"], slot["pcm"])), default=0)
        del slot["pcm"]
    sources = []
    for path in args[1:]:
        channels, width, pcm = wav_pcm(open(path, "rb").read())
        sources.append({"path": path, "frames": len(pcm) // (channels * width), "sha1": hashlib.sha1(pcm).hexdigest()})
    print(json.dumps({"slots": slots, "sources": sources}))


if __name__ == "__main__":
    main()
