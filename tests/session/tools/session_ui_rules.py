#!/usr/bin/env python3
"""The editor state of a session (the `ui` object of session.json) as the file format's words give
it, with none of the program's code: which keys an editor state is written as, in which order,
and what a stored `ui` object restores.

Usage: session_ui_rules.py CASES.json SEED

CASES.json holds a list of objects, each naming an archive the program wrote ("archive"), the
editor state it was written from ("state", the fields of the editor as plain values), its sample
count ("count"), whether the export target is OP-XY ("opxy") and where to write a second archive
("rewrite"). For each case the tool
- reads the archive's `ui` object straight from the ZIP and lists where it differs from the
  object the state must be written as ("written": a list of differences, empty when none);
- writes the second archive with the same samples and a new `ui` object drawn at random from SEED
  (keys left out, values out of their ranges, capitals, batch slots of other lengths), and gives
  what that object must restore ("restore": every restored value, null for "left as it is").
Prints the list of answers as JSON.
"""
import json
import random
import sys
import zipfile

KEYS = ["selectedSampleIndex", "expertMode", "headerCollapsed", "selectedLoopAlgorithm", "selectedHelixAssistPercent",
        "selectedHelixBlendPreset", "namePrefix", "expertEditorPlaybackUseLoop", "exportFormatId", "tailModeId",
        "exportPeak", "loopOnRelease", "expertReleaseTail", "exportLoopOnly", "midiInId", "livePlayModeId", "liveFadeIn",
        "liveFadeOut", "liveAttack", "liveRelease", "liveReverbId", "globalCrossfade", "expertHeaderLayoutVersion",
        "expertHeaderTabIndex", "waveformZoom", "importLoopModeId", "batchLoopSnapshots", "batchLoopSnapshotFilled"]

SNAPSHOT_KEYS = ["valid", "loopStart", "loopEnd", "crossfadeSamples", "crossfadeCurve", "fluxMode", "helixMode",
                 "helixAssistPercent", "helixBlendPreset", "helixManualPending"]


def clamp(x, lo, hi):
    return max(lo, min(x, hi))


def expected_ui(state, count):
    """The `ui` object an editor state is written as."""
    algorithm = {0: "flux", 1: "xray"}.get(state["loopCreatorAlgorithm"], "helix")
    reverb = state["reverbButtons"]
    reverb_id = 1 if reverb[0] else next((i + 1 for i in range(1, 4) if reverb[i]), 1)
    slots, filled = [], []
    for j in range(4):
        counts = state["batchLoopSnapshotFilled"][j] and len(state["batchLoopSnapshots"][j]) == count
        slots.append([{k: s[k] for k in SNAPSHOT_KEYS} for s in state["batchLoopSnapshots"][j]] if counts else [])
        filled.append(bool(counts))
    values = dict(state)
    values.update({"selectedLoopAlgorithm": algorithm, "liveReverbId": reverb_id, "batchLoopSnapshots": slots,
                   "batchLoopSnapshotFilled": filled, "expertEditorPlaybackUseLoop": state["loopModeEnabled"],
                   "expertReleaseTail": state["releaseTail"], "exportLoopOnly": state["loopOnly"],
                   "selectedHelixAssistPercent": state["helixAssistPercent"],
                   "selectedHelixBlendPreset": state["helixBlendPreset"]})
    return {k: values[k] for k in KEYS}


def differences(written, expected):
    found = []
    if list(written.keys()) != list(expected.keys()):
        found.append("keys %s" % list(written.keys()))
    for k, v in expected.items():
        w = written.get(k)
        if isinstance(v, float) or isinstance(w, float):
            if w is None or abs(float(w) - float(v)) > 1e-9 * max(1.0, abs(float(v))):
                found.append("%s=%r, expected %r" % (k, w, v))
        elif w != v:
            found.append("%s=%r, expected %r" % (k, w, v))
    return found


def snapshot_read(value):
    """A stored snapshot object as the reader takes it; None for an element that is no object
    (the slot keeps the snapshot defaults)."""
    if not isinstance(value, dict):
        return None
    return {"valid": bool(value.get("valid", False)), "loopStart": int(value.get("loopStart", 0)),
            "loopEnd": int(value.get("loopEnd", 0)), "crossfadeSamples": int(value.get("crossfadeSamples", 0)),
            "crossfadeCurve": value.get("crossfadeCurve") or "equal", "fluxMode": bool(value.get("fluxMode", False)),
            "helixMode": bool(value.get("helixMode", False)), "helixAssistPercent": int(value.get("helixAssistPercent", 0)),
            "helixBlendPreset": int(value.get("helixBlendPreset", 0)),
            "helixManualPending": bool(value.get("helixManualPending", False))}


def restore(ui, count, opxy):
    """What a stored `ui` object restores, by the restore table; None: the control is left as it is."""
    has = ui.__contains__
    algorithm = 2
    if has("selectedLoopAlgorithm"):
        text = str(ui["selectedLoopAlgorithm"]).lower()
        algorithm = 0 if text == "flux" else (1 if text == "xray" else 2)
    index = ui["selectedSampleIndex"] if has("selectedSampleIndex") else 0
    index = -1 if count == 0 else clamp(index, 0, count - 1)
    flags = [False] * 4
    if has("batchLoopSnapshotFilled"):
        for j, f in enumerate(ui["batchLoopSnapshotFilled"][:4]):
            flags[j] = bool(f)
    slots, filled = [[] for _ in range(4)], [False] * 4
    if has("batchLoopSnapshots"):
        for j, slot in enumerate(ui["batchLoopSnapshots"][:4]):
            if isinstance(slot, list) and len(slot) == count:
                slots[j] = [snapshot_read(s) for s in slot]
                filled[j] = flags[j]
    opt = lambda key: ui[key] if has(key) else None
    optclamp = lambda key, lo, hi: clamp(ui[key], lo, hi) if has(key) else None
    return {
        "expertMode": opt("expertMode"),
        "headerCollapsed": opt("headerCollapsed"),
        "loopCreatorAlgorithm": algorithm,
        "helixAssistPercent": optclamp("selectedHelixAssistPercent", 0, 100),
        "helixBlendPreset": optclamp("selectedHelixBlendPreset", 1, 4),
        "namePrefix": ui["namePrefix"] if has("namePrefix") else "",
        "preferredFormatId": ui["exportFormatId"] if has("exportFormatId") else (1 if opxy else 2),
        "tailModeId": clamp(ui["tailModeId"], 1, 2) if has("tailModeId") else (1 if opxy else 2),
        "exportPeak": opt("exportPeak"),
        "loopOnRelease": opt("loopOnRelease"),
        "releaseTail": ui["expertReleaseTail"] if has("expertReleaseTail") else True,
        "loopOnly": opt("exportLoopOnly"),
        "midiInId": opt("midiInId"),
        "livePlayModeId": ui["livePlayModeId"] if has("livePlayModeId") else 0,
        "liveFadeIn": opt("liveFadeIn"),
        "liveFadeOut": opt("liveFadeOut"),
        "liveAttack": opt("liveAttack"),
        "liveRelease": opt("liveRelease"),
        "liveReverbId": optclamp("liveReverbId", 1, 4),
        # Absent while the loop creator is now X-ray: the slider is set to 50 (and the crossfade applied).
        "globalCrossfade": opt("globalCrossfade") if has("globalCrossfade") else (50 if algorithm == 1 else None),
        "applyXrayGlobalCrossfade": (not has("globalCrossfade")) and algorithm == 1,
        "expertHeaderLayoutVersion": optclamp("expertHeaderLayoutVersion", 0, 2),
        "expertHeaderTabIndex": optclamp("expertHeaderTabIndex", 0, 2),
        "waveformZoom": optclamp("waveformZoom", 1, 40),
        "importLoopModeId": optclamp("importLoopModeId", 1, 2),
        "selectedSampleIndex": index,
        "loopModeEnabled": ui["expertEditorPlaybackUseLoop"] if has("expertEditorPlaybackUseLoop") else True,
        "batchLoopSnapshots": slots,
        "batchLoopSnapshotFilled": filled,
    }


def random_snapshot(rng):
    s = {"valid": rng.random() < 0.7, "loopStart": rng.randint(-50, 5000), "loopEnd": rng.randint(-50, 9000),
         "crossfadeSamples": rng.randint(-5, 400), "crossfadeCurve": rng.choice(["linear", "equal", "late", ""]),
         "fluxMode": rng.random() < 0.5, "helixMode": rng.random() < 0.5, "helixAssistPercent": rng.randint(-10, 120),
         "helixBlendPreset": rng.randint(-1, 6), "helixManualPending": rng.random() < 0.3}
    for k in list(s):
        if rng.random() < 0.1:
            del s[k]
    return s


def random_ui(rng, count):
    ui = {
        "selectedSampleIndex": rng.randint(-5, count + 5),
        "expertMode": rng.random() < 0.5,
        "headerCollapsed": rng.random() < 0.5,
        "selectedLoopAlgorithm": rng.choice(["flux", "xray", "helix", "XRAY", "Flux", " flux", "other", ""]),
        "selectedHelixAssistPercent": rng.randint(-30, 150),
        "selectedHelixBlendPreset": rng.randint(-2, 7),
        "namePrefix": rng.choice(["", "record", "Fl\u00fcgel \U0001F3B9", "a\u2028b"]),
        "expertEditorPlaybackUseLoop": rng.random() < 0.5,
        "exportFormatId": rng.randint(0, 9),
        "tailModeId": rng.randint(-1, 4),
        "exportPeak": round(rng.uniform(-12.0, 1.0), 3),
        "loopOnRelease": rng.random() < 0.5,
        "expertReleaseTail": rng.random() < 0.5,
        "exportLoopOnly": rng.random() < 0.5,
        "midiInId": rng.randint(0, 6),
        "livePlayModeId": rng.randint(0, 4),
        "liveFadeIn": rng.random() < 0.5,
        "liveFadeOut": rng.random() < 0.5,
        "liveAttack": round(rng.uniform(0.0, 3000.0), 2),
        "liveRelease": round(rng.uniform(0.0, 5000.0), 2),
        "liveReverbId": rng.randint(-2, 8),
        "globalCrossfade": round(rng.uniform(0.0, 100.0), 2),
        "expertHeaderLayoutVersion": rng.randint(-2, 5),
        "expertHeaderTabIndex": rng.randint(-2, 5),
        "waveformZoom": round(rng.uniform(0.0, 60.0), 2),
        "importLoopModeId": rng.randint(-1, 4),
    }
    slots = []
    for _ in range(rng.randint(0, 5)):
        length = rng.choice([count, count, max(0, count - 1), count + 1])
        slots.append([random_snapshot(rng) if rng.random() < 0.9 else rng.choice([7, None, "x"]) for _ in range(length)])
    ui["batchLoopSnapshots"] = slots
    ui["batchLoopSnapshotFilled"] = [rng.random() < 0.6 for _ in range(rng.randint(0, 6))]
    for k in list(ui):
        if rng.random() < 0.25:
            del ui[k]
    return ui


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    rng = random.Random(int(sys.argv[2]))
    answers = []
    for case in cases:
        with zipfile.ZipFile(case["archive"]) as src:
            doc = json.loads(src.read("session.json").decode("utf-8"))
            written = differences(doc.get("ui", {}), expected_ui(case["state"], case["count"]))
            ui = random_ui(rng, case["count"])
            doc["ui"] = ui
            with zipfile.ZipFile(case["rewrite"], "w") as dst:
                for info in src.infolist():
                    data = json.dumps(doc).encode("utf-8") if info.filename == "session.json" else src.read(info.filename)
                    dst.writestr(info.filename, data, zipfile.ZIP_DEFLATED)
        answers.append({"written": written, "restore": restore(ui, case["count"], case["opxy"])})
    print(json.dumps(answers, ensure_ascii=False))


if __name__ == "__main__":
    main()
