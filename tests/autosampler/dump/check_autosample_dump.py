#!/usr/bin/env python3
"""Runs corvanta_autosample_dump on the test plugins and checks the files it writes with the
system's own audio tools (soxi, sndfile-info, sox) and numpy.

usage: check_autosample_dump.py <dump program> <clap fixture folder> <vst3 synth bundle>
"""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np

CEILING = 0.8912509
RATE = 48000
NOTES = list(range(36, 97, 6))
NAMES = ["c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def note_name(note):
    return NAMES[note % 12] + str(note // 12 - 2)


def run_dump(program, plugin, out, *options, env=None):
    result = subprocess.run([program, plugin, out, *options], env=env, capture_output=True, text=True)
    check(result.returncode == 0, f"dump of {os.path.basename(plugin)} {options} exited {result.returncode}: {result.stderr}")
    with open(os.path.join(out, "samples.json"), encoding="utf-8") as f:
        return json.load(f)


def soxi(path, flag):
    return subprocess.run(["soxi", flag, path], capture_output=True, text=True, check=True).stdout.strip()


def read_float(path):
    raw = subprocess.run(["sox", path, "-t", "f32", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype=np.float32).reshape(-1, 2)


def pitch(signal):
    """Frequency from the rising zero crossings, interpolated between samples."""
    s = signal.astype(np.float64)
    idx = np.where((s[:-1] <= 0) & (s[1:] > 0))[0]
    if len(idx) < 3:
        return 0.0
    frac = -s[idx] / (s[idx + 1] - s[idx])
    crossings = idx + frac
    return (len(crossings) - 1) * RATE / (crossings[-1] - crossings[0])


def check_default_set(folder, samples, frames, label):
    names = [s["fileName"] for s in samples]
    expected = [f"autosample {note_name(n)}.wav" for n in NOTES]
    check(names == expected, f"{label}: names {names}")
    for s in samples:
        path = os.path.join(folder, s["fileName"])
        check(soxi(path, "-r") == "48000", f"{label}: {s['fileName']} rate")
        check(soxi(path, "-c") == "2", f"{label}: {s['fileName']} channels")
        check(soxi(path, "-s") == str(frames), f"{label}: {s['fileName']} frames {soxi(path, '-s')}")
        info = subprocess.run(["sndfile-info", path], capture_output=True, text=True).stdout
        check("WAVE_FORMAT_IEEE_FLOAT" in info, f"{label}: {s['fileName']} is not a float WAV")
        audio = read_float(path)
        note = s["rootNote"]
        want = 440.0 * 2 ** ((note - 69) / 12)
        got = pitch(audio[: 4 * RATE, 0])
        check(abs(got - want) <= want * 0.005, f"{label}: {s['fileName']} pitch {got:.3f} Hz, want {want:.3f}")
        check(float(np.max(np.abs(audio))) <= CEILING + 1e-7, f"{label}: {s['fileName']} peak above the ceiling")
        check(s["length"] == frames and s["autosampleSustainSamples"] == 192000, f"{label}: {s['fileName']} fields")
        check(s["sampleRate"] == 48000 and s["numberOfChannels"] == 2 and s["format"] == "WAV", f"{label}: format fields")
        check(s["exportName"] + ".wav" == s["fileName"], f"{label}: export name")
        check(s["loopStart"] == 0 and s["loopEnd"] == 0 and s["crossfadeCurve"] == "linear", f"{label}: defaults")


def sustain_peak(folder, sample):
    return float(np.max(np.abs(read_float(os.path.join(folder, sample["fileName"]))[: 192000])))


def check_plugin(program, plugin, label, env, call_log=None):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "default")
        samples = run_dump(program, plugin, out, env=env)
        check_default_set(out, samples, 204000, label)
        if call_log is not None:
            events = [l.split("bytes=")[1].split() for l in open(call_log, encoding="utf-8") if l.startswith("event.midi")]
            check(len(events) == 2 * len(NOTES), f"{label}: {len(events)} MIDI events for {len(NOTES)} samples")
            for i, n in enumerate(NOTES):
                check(events[2 * i] == ["144", str(n), "110"], f"{label}: note-on {events[2 * i]}")
                check(events[2 * i + 1] == ["144", str(n), "0"], f"{label}: note end {events[2 * i + 1]}")

        out = os.path.join(tmp, "truezero")
        samples = run_dump(program, plugin, out, "--true-zero", env=env)
        for s in samples:
            check(soxi(os.path.join(out, s["fileName"]), "-s") == "384000", f"{label}: True zero length of {s['fileName']}")

        out = os.path.join(tmp, "layers")
        samples = run_dump(program, plugin, out, "--layers", "30,60,90,110", env=env)
        check(len(samples) == 4 * len(NOTES), f"{label}: {len(samples)} layer samples")
        check(samples[0]["fileName"] == "autosample v030 c1.wav" and samples[-1]["fileName"] == "autosample v110 c6.wav",
              f"{label}: layer names {samples[0]['fileName']} .. {samples[-1]['fileName']}")
        first = [sustain_peak(out, s) for s in samples[:4]]
        for v, p in zip([30, 60, 90, 110], first):
            check(abs(p / first[-1] - v / 110) < 0.01, f"{label}: layer v{v} peak {p:.4f} does not scale linearly")

        out = os.path.join(tmp, "rr")
        samples = run_dump(program, plugin, out, "--rr", "--range", "60", "60", "1", env=env)
        check([s["fileName"] for s in samples] == [f"autosample c3 rr0{i}.wav" for i in (1, 2, 3)], f"{label}: rr names")
        peaks = [sustain_peak(out, s) for s in samples]
        levels = [32 / 127, 48 / 127, 64 / 127]
        for p, level in zip(peaks, levels):
            check(abs(p / peaks[0] - level / levels[0]) < 0.01, f"{label}: rr peak {p:.4f} does not follow the level")
        check([s["autosampleRoundRobinIndex"] for s in samples] == [1, 2, 3], f"{label}: rr indices")


def check_fade_law(program, plugin, env):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "release")
        samples = run_dump(program, plugin, out, "--range", "69", "69", "1", env=env)
        audio = read_float(os.path.join(out, samples[0]["fileName"]))[:, 0].astype(np.float64)
        check(len(audio) == 204000, "release: length")
        check(audio[-1] == 0.0, "release: the last frame is not 0")
        start = 110 / 127
        for i in range(0, 11000, 500):
            window = np.abs(audio[192000 + i: 192000 + i + 110])
            envelope = start * (1 - i / (6 * RATE))
            law = (1 - i / 11999) ** 2.4
            check(abs(window.max() - envelope * law) < 0.02, f"release: frame {192000 + i} peak {window.max():.4f}, law {envelope * law:.4f}")


def main():
    program, clap_dir, vst3 = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, CORVANTA_OFFLINE_LOG=os.path.join(home, "offline.log"))
        call_log = os.path.join(home, "clap-calls.log")
        clap_env = dict(env, CORVANTA_CLAP_FIXTURE_LOG=call_log)
        check_plugin(program, os.path.join(clap_dir, "CorvantaTestSine.clap"), "CLAP", clap_env, call_log)
        check_plugin(program, vst3, "VST3", env)
        check_fade_law(program, os.path.join(clap_dir, "CorvantaTestSineRelease.clap"), env)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all autosample dump checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
