#!/usr/bin/env python3
"""Lists what an export archive says, read straight from the ZIP without any of the program's code.

Usage: archive_facts.py ARCHIVE.zip...

Each archive's facts follow a line "== " + its path.

Prints one fact per line as path=value, e.g. "sfz[1].lokey=63" or "wavAt[0].loopEnd=48199"; every
reference of a mapping to a WAV also gets wavIndex, the WAV's place in stored order:
- entry[i], entryFolder[i]: the entry names in stored order and their folders;
- wavAt[i]: every WAV, in stored order, with its format, frame count, file and chunk sizes and
  its smpl chunk (loop end inclusive, as on disk);
- sfz[i]: every region in file order with its group's opcodes merged in, and the group's number;
  sfzGroup[i]: the opcodes of each group header itself;
- decent: the ui's attributes and every group with its samples' attributes;
- bento[i]: the parameters of every sample-assignment cell, bento.track: the track's parameters;
- opxy: the patch document;
- elmulti: the mapping document (TOML);
- exs: the chunks in file order with their header and the fields of their payload.
"""
import io
import json
import os
import posixpath
import re
import struct
import sys
import tomllib
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common", "tools"))
from fact_lines import flatten  # noqa: E402


def wav_facts(data):
    facts = {"size": len(data)}
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        facts["error"] = "not a RIFF WAVE file"
        return facts
    facts["riffSize"] = struct.unpack("<I", data[4:8])[0]
    pos = 12
    chunks = []
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        chunks.append(cid.decode("latin-1"))
        if cid == b"fmt ":
            tag, ch, rate, byte_rate, align, bits = struct.unpack("<HHIIHH", body[:16])
            facts.update(format=tag, channels=ch, rate=rate, byteRate=byte_rate, align=align, bits=bits)
        elif cid == b"data":
            facts["dataOffset"] = pos + 8
            facts["dataSize"] = size
        elif cid == b"smpl":
            facts["smplSize"] = size
            facts["samplePeriod"], facts["unityNote"] = struct.unpack("<II", body[8:16])
            facts["loops"] = struct.unpack("<I", body[28:32])[0]
            if facts["loops"] > 0:
                facts["loopStart"], facts["loopEnd"] = struct.unpack("<II", body[44:52])
        pos += 8 + size + (size & 1)
    facts["chunks"] = " ".join(chunks)
    if facts.get("align"):
        facts["frames"] = facts.get("dataSize", 0) // facts["align"]
    return facts


def sfz_sections(text):
    """The headers in file order, each with the opcodes written under it: [(header, {opcode: value})]."""
    sections = []
    for raw in text.split("\n"):
        line = raw.split("//")[0].strip()
        for token in re.findall(r"<[a-z]+>|[a-z_]+=[^=]*?(?=\s+[a-z_]+=|$)", line):
            if token.startswith("<"):
                sections.append((token, {}))
            elif sections:
                key, value = token.split("=", 1)
                sections[-1][1][key] = value.strip()
    return sections


def sfz_regions(text):
    """Every region with its group's opcodes merged in (the region's own win) and the group's number."""
    regions, group, groups = [], {}, -1
    for header, opcodes in sfz_sections(text):
        if header == "<group>":
            groups += 1
            group = opcodes
        elif header == "<region>":
            region = dict(group)
            region.update(opcodes)
            region["group"] = groups
            regions.append(region)
    return regions


def sfz_groups(text):
    """The opcodes each <group> header sets itself."""
    return [opcodes for header, opcodes in sfz_sections(text) if header == "<group>"]


def decent_facts(text):
    root = ET.fromstring(text)
    ui = root.find("ui")
    groups = []
    for group in root.iter("group"):
        entry = dict(group.attrib)
        entry["samples"] = [dict(s.attrib) for s in group.iter("sample")]
        groups.append(entry)
    return {"ui": dict(ui.attrib) if ui is not None else {}, "groups": groups}


def bento_facts(text):
    root = ET.fromstring(text)
    cells = []
    for cell in root.iter("cell"):
        if cell.get("type") == "samasst":
            cells.append(dict(cell.find("params").attrib))
    track = root.find(".//track")
    params = track.find("params") if track is not None else None
    return cells, dict(params.attrib) if params is not None else {}


def name_field(raw):
    return raw.split(b"\0")[0].decode("latin-1")


def exs_facts(data):
    chunks, pos = [], 0
    while pos + 84 <= len(data):
        size, index, flags = struct.unpack("<III", data[pos + 4:pos + 16])
        chunk = {"type": data[pos + 3] & 0x0F, "size": size, "index": index, "flags": flags,
                 "magic": data[pos + 16:pos + 20].decode("latin-1"), "name": name_field(data[pos + 20:pos + 84])}
        body = data[pos + 84:pos + 84 + size]
        if chunk["type"] == 0:
            chunk.update(zones=struct.unpack("<I", body[4:8])[0], groups=struct.unpack("<I", body[8:12])[0],
                         samples=struct.unpack("<I", body[12:16])[0])
        elif chunk["type"] == 1:
            chunk.update(zoneFlags=body[0], root=body[1], lokey=body[6], hikey=body[7], lovel=body[9], hivel=body[10],
                         sampleEnd=struct.unpack("<I", body[16:20])[0], loopStart=struct.unpack("<i", body[20:24])[0],
                         loopEnd=struct.unpack("<i", body[24:28])[0], looped=body[33],
                         group=struct.unpack("<i", body[88:92])[0], sample=struct.unpack("<i", body[92:96])[0])
        elif chunk["type"] == 2:
            chunk.update(previous=struct.unpack("<i", body[80:84])[0], byte34=body[34], byte52=body[52], byte55=body[55],
                         byte84=body[84], byte91=body[91])
        elif chunk["type"] == 3:
            start, frames, rate, bits, channels = struct.unpack("<IIIII", body[0:20])
            chunk.update(waveDataStart=start, frames=frames, rate=rate, bits=bits, channels=channels,
                         fileType=body[28:32].decode("latin-1"), wavBytes=struct.unpack("<I", body[32:36])[0],
                         file=name_field(body[336:592]))
        chunks.append(chunk)
        pos += 84 + size
    return {"size": len(data), "trailing": len(data) - pos, "chunks": chunks}


def link_files(value, folder, wav_index, keys):
    """Adds wavIndex (the referenced WAV's place among the archive's WAVs, -1 when it is not
    there) beside every file reference below value."""
    if isinstance(value, dict):
        for key in list(value.keys()):
            if key in keys and isinstance(value[key], str):
                value["wavIndex"] = wav_index.get(posixpath.normpath(posixpath.join(folder, value[key])), -1)
            else:
                link_files(value[key], folder, wav_index, keys)
    elif isinstance(value, list):
        for item in value:
            link_files(item, folder, wav_index, keys)
    return value


def archive_facts(path):
    facts = []
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        flatten("entry", names, facts)
        flatten("entryFolder", [posixpath.dirname(n) for n in names], facts)
        wavs = [n for n in names if n.lower().endswith(".wav")]
        wav_index = {posixpath.normpath(n): i for i, n in enumerate(wavs)}
        for i, name in enumerate(wavs):
            flatten("wavAt[%d]" % i, wav_facts(archive.read(name)), facts)
        for name in names:
            data = archive.read(name)
            lower = name.lower()
            folder = posixpath.dirname(name)

            def linked(value, *keys):
                return link_files(value, folder, wav_index, keys)

            if lower.endswith(".sfz"):
                flatten("sfz", linked(sfz_regions(data.decode("utf-8")), "sample"), facts)
                flatten("sfzGroup", sfz_groups(data.decode("utf-8")), facts)
            elif lower.endswith(".dspreset"):
                flatten("decent", linked(decent_facts(data.decode("utf-8")), "path"), facts)
            elif lower.endswith("patch.xml"):
                cells, track = bento_facts(data.decode("utf-8"))
                flatten("bento", linked(cells, "filename"), facts)
                flatten("bento.track", track, facts)
            elif lower.endswith("patch.json"):
                flatten("opxy", linked(json.loads(data.decode("utf-8")), "sample"), facts)
            elif lower.endswith(".elmulti"):
                flatten("elmulti", linked(tomllib.load(io.BytesIO(data)), "sample"), facts)
            elif lower.endswith(".exs"):
                flatten("exs", linked(exs_facts(data), "file"), facts)
    return facts


def main():
    for path in sys.argv[1:]:
        print("== " + path)
        print("\n".join(archive_facts(path)))


if __name__ == "__main__":
    main()
