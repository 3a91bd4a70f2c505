#!/usr/bin/env python3
"""Lists what a session archive holds, read straight from the ZIP without any of the program's code.

Usage: session_facts.py ARCHIVE

Prints one fact per line as path=value:
- entry[i], method[i]: the entry names in stored order and their compression (stored, deflated);
- json.*: the form of session.json (one line, byte-order mark, top-level keys in order, savedAt's form);
- samples[i].keys, samples[i].loopSnapshots[j].keys: the keys of each object in written order;
- samples[i].KEY, ui.KEY: every value as written (numbers as Python reads them);
- wav[NAME]: each WAV's channels, bits, rate and frames as Python's wave module reads them.
"""
import io
import json
import os
import re
import sys
import wave
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common", "tools"))
from fact_lines import flatten  # noqa: E402


def main():
    facts = []
    with zipfile.ZipFile(sys.argv[1]) as archive:
        infos = archive.infolist()
        for i, info in enumerate(infos):
            facts.append("entry[%d]=%s" % (i, info.filename))
            facts.append("method[%d]=%s" % (i, {0: "stored", 8: "deflated"}.get(info.compress_type, info.compress_type)))
        facts.append("entry.count=%d" % len(infos))
        raw = archive.read("session.json")
        facts.append("json.bom=%s" % ("true" if raw.startswith(b"\xef\xbb\xbf") else "false"))
        facts.append("json.oneLine=%s" % ("false" if b"\n" in raw or b"\r" in raw else "true"))
        doc = json.loads(raw.decode("utf-8"))
        facts.append("json.keys=%s" % ",".join(doc.keys()))
        saved = doc.get("savedAt", "")
        form = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2})"
        facts.append("json.savedAtForm=%s" % ("true" if re.fullmatch(form, saved) else "false"))
        facts.append("formatVersion=%s" % doc.get("formatVersion"))
        facts.append("appVersion=%s" % doc.get("appVersion"))
        flatten("samples", doc.get("samples"), facts)
        flatten("ui", doc.get("ui"), facts)
        for info in infos:
            if info.filename.lower().endswith(".wav"):
                with wave.open(io.BytesIO(archive.read(info.filename))) as w:
                    prefix = "wav[%s]" % info.filename
                    facts.append("%s.channels=%d" % (prefix, w.getnchannels()))
                    facts.append("%s.bits=%d" % (prefix, w.getsampwidth() * 8))
                    facts.append("%s.rate=%d" % (prefix, w.getframerate()))
                    facts.append("%s.frames=%d" % (prefix, w.getnframes()))
    print("\n".join(facts))


if __name__ == "__main__":
    main()
