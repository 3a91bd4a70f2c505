#!/usr/bin/env python3
"""An outside judge of the autosampler's job rules.

Every rule below is written from the rule's own words (sample names, velocity lists, note lists,
the summary row, UI lengths, the three gain helpers, the fixed short tail, the release-jump
smoothing, the onset search, the two round-robin plans and the preview cycling, the noise floor,
the calibration's gain and texts, the hardware tail's quiet limits, the progress text, a whole job on
the isolated path and the offline render log's lines) and
never from the program's code. Seeded random families, wider than the hand-made fixtures, go to
the probe program one JSON line each; every answer is compared with what the judge derives.

usage: autosample_rules_judge.py <corvanta_autosample_rules_probe> <clap fixture folder> [<test synth .vst3>]
                                 [--seed N] [--log-jobs N]
Exit code 0 when every answer agrees; otherwise the first disagreements of each family are shown.
"""

import json
import math
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
from decimal import Decimal, ROUND_HALF_EVEN, ROUND_HALF_UP

NAMES = ["c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"]


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def note_name(note, c3):
    rem = note - trunc_div(note, 12) * 12
    name = NAMES[rem] if rem >= 0 else "c"
    return name + str(trunc_div(note, 12) - 1 - (1 if c3 else 0))


def decimals(x, places):
    """Both readings of 'with N decimals' at an exact tie: half up and half to even."""
    q = Decimal(1).scaleb(-places)
    d = Decimal(x)
    # A value typed as 13.85 is 13.8499... in binary: its decimal reading rounds half up as well.
    out = {str(d.quantize(q, rounding=ROUND_HALF_UP)), str(d.quantize(q, rounding=ROUND_HALF_EVEN)),
           str(Decimal(repr(x)).quantize(q, rounding=ROUND_HALF_UP))}
    return {("0." + "0" * places if s.lstrip("-") == "0." + "0" * places else s) for s in out}


def round_half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


# ---- rules -----------------------------------------------------------------------------------------

def file_name(base, sep, midi, note, layers, vel, c3, rr):
    base = base.strip(" \t\r\n")
    if not base:
        base = "autosample"
    note_text = str(note) if midi else note_name(note, c3)
    out = base
    if layers:
        out += sep + "v" + str(vel).zfill(3)
    out += sep + note_text
    if rr > 0:
        out += sep + "rr" + str(rr).zfill(2)
    return out


def leading_int(token):
    i = 0
    while i < len(token) and token[i] in " \t\r\n":
        i += 1
    sign = 1
    if i < len(token) and token[i] in "+-":
        sign = -1 if token[i] == "-" else 1
        i += 1
    digits = ""
    while i < len(token) and token[i] in "0123456789":
        digits += token[i]
        i += 1
    return sign * int(digits) if digits else 0


def split_tokens(text, breaks, quotes):
    tokens, current, quote = [], "", None
    for ch in text:
        if quote is None and ch in breaks:
            tokens.append(current)
            current = ""
            continue
        if ch in quotes:
            if quote is None:
                quote = ch
            elif quote == ch:
                quote = None
        current += ch
    tokens.append(current)
    return tokens


def velocity_list(on, text, slider):
    values = []
    if on:
        for token in split_tokens(text, ",; \n\r\t", "\"'"):
            token = token.strip(" \t\r\n")
            if not token:
                continue
            v = leading_int(token)
            v = 1 if v <= 0 else (127 if v > 127 else v)
            if v not in values:
                values.append(v)
    if not values:
        values = [int(slider)]
    return values


def first_velocity(values, slider):
    v = values[0] if values else int(slider)
    return 1 if v <= 0 else (127 if v > 127 else v)


def note_list(start, end, step):
    step = max(1, step)
    notes = list(range(start, end + 1, step)) if start <= end else []
    if end not in notes:
        notes.append(end)
    return notes


def summary(q):
    start, end = round_half_away(q["rangeLow"]), round_half_away(q["rangeHigh"])
    step = q["stepId"] if q["stepId"] > 1 else 1
    notes = len(range(start, end + 1, step)) + (1 if end >= start and (end - start) % step != 0 else 0)
    rr = max(1, q["rr"])
    vel = max(1, len(q["velocities"]))
    total = vel * rr * notes
    algo = q["algo"].strip(" \t\r\n") or "X-ray"
    rng = "%s - %s  (MIDI %d - %d)" % (note_name(start, q["c3"]), note_name(end, q["c3"]), start, end)
    heads = ["%d notes x %d vel" % (notes, vel) + (" x %d rr" % rr if rr > 1 else "")]
    texts = set()
    for sustain in decimals(q["sustain"], 1):
        for fade in decimals(q["fade"], 2):
            t = heads[0] + "  =  %d samples  |  %ss sustain  |  Algo %s  |  %s  |  %s" % (
                total, sustain, algo, "Loop" if q["loop"] else "One Shot",
                ("Short Tail " + fade + "s") if q["shortTail"] else "True Zero")
            if q["expert"]:
                if q["zone"]:
                    t += "  |  Zone smoothing"
                t += "  |  Offline MIDI " + ("(legacy 0.95)" if q["legacy"] else "(v1.0)")
                if q["plugin"] and q["gap"]:
                    t += "  |  Slow player spacing"
            texts.add(t)
    return texts, rng, total, notes


def scale_length(scale, length):
    return max(length, round(length * f32(scale)))  # Python's round: halves to even


def peak_of(channels, n=None):
    p = 0.0
    for ch in channels:
        for v in (ch if n is None else ch[:n]):
            p = max(p, abs(v))
    return p


def normalize(channels, n, db):
    n = min(n, len(channels[0]) if channels else 0)
    if n < 1 or not channels:
        return channels
    peak = peak_of(channels, n)
    target = 10 ** (db * 0.05) if db > -100 else 0.0
    if peak > 1e-12:
        g = min(512.0, target / peak)
        return [[v * g for v in ch[:n]] + ch[n:] for ch in channels]
    return channels


def headroom(channels, g1, g2):
    factor = 1.0 / max(1.0, max(g1 + g2, 1e-6))
    return [[v * factor for v in ch] for ch in channels] if factor < 0.999999 else channels


def limit(channels, ceiling):
    peak = peak_of(channels)
    if peak > 0 and ceiling < peak:
        return [[v * ceiling / peak for v in ch] for ch in channels]
    return channels


def short_tail(channels, write_pos, mark, fade, on):
    if not on or write_pos <= mark + 1:
        return write_pos, [ch[:write_pos] for ch in channels]
    n = min(write_pos - mark, fade)
    out = [list(ch[:write_pos]) for ch in channels]
    if n >= 2:
        for ch in out:
            for i in range(n):
                ch[mark + i] *= (1.0 - i / max(1, n - 1)) ** 2.4
    length = mark + n if mark + n < write_pos else write_pos
    return length, [ch[:length] for ch in out]


def max_channel_rms(channels, written, a, b):
    a = min(max(a, 0), written)
    b = min(max(b, a), written)
    if b <= a or not channels:
        return 0.0
    return max(math.sqrt(sum(v * v for v in ch[a:b]) / (b - a)) for ch in channels)


def release_jump(channels, written, end, rate):
    out = [list(ch) for ch in channels]
    if end + 256 >= written or end < 256 or rate < 1000:
        return out
    before_w = min(max(end // 4, 256), 9600)
    after_w = min(written - end, 640)
    if after_w < 128:
        return out
    before = max_channel_rms(out, written, end - before_w, end)
    after = max_channel_rms(out, written, end, end + after_w)
    if before < 1e-6 or after <= 1.12 * before:
        return out
    ramp = min(max(3 * after_w, round(0.1 * rate)), written - end)
    if ramp < 64:
        return out
    g0 = before / (after + 1e-9)
    g0 = 0.22 if g0 < 0.22 else (1.0 if g0 > 1 else g0)
    for ch in out:
        for j in range(ramp):
            t = j / (ramp - 1)
            ch[end + j] *= g0 + (1 - g0) * (3 - 2 * t) * t * t
    return out


def onset(channels):
    peak = peak_of(channels)
    if not channels or not channels[0] or peak <= 1e-7:
        return 0
    threshold = max(0.03 * peak, 8e-4)
    for i in range(len(channels[0])):
        if any(abs(ch[i]) >= threshold for ch in channels):
            return i
    return 0


def plugin_slot_active(s):
    return s["steps"] > 1 and (s["clapMapped"] or s["parameterIndex"] >= 0)


def hardware_slot_active(s):
    return 0 <= s["hardwareMidiCc"] <= 127 and s["steps"] > 1


def plugin_touch(s, value, dual):
    if s["clapMapped"]:
        return {"isClap": True, "parameterIndex": -1, "clapParamId": s["clapParamId"], "clapPlainMin": s["clapPlainMin"],
                "clapPlainMax": s["clapPlainMax"], "value": value, "targetLayer": 1}
    return {"isClap": False, "parameterIndex": s["parameterIndex"], "clapParamId": 0, "clapPlainMin": 0.0, "clapPlainMax": 1.0,
            "value": value, "targetLayer": 2 if s["targetLayer"] == 2 and dual else 1}


def param_plan(slots, c):
    if not c["roundRobinOn"] or c["hardwareSource"] or c["isolatedHostInUse"] or not c["layer1Loaded"]:
        return [[]]
    plan = [[]]
    for s in slots:
        if not plugin_slot_active(s):
            continue
        lo, hi = f32(s["midiFrom"] / 127), f32(s["midiTo"] / 127)
        plan = [v + [plugin_touch(s, (hi - lo) * k / (s["steps"] - 1) + lo, c["dualLayerActive"])]
                for k in range(s["steps"]) for v in plan]
    return plan


def cc_plan(slots, on, hardware, midi_out):
    active = [s for s in slots if hardware_slot_active(s)]
    if not on or not hardware or not midi_out or not active:
        return [[]]
    plan = [[]]
    for s in active:
        cc = min(max(s["hardwareMidiCc"], 0), 127)
        lo, hi = min(max(s["midiFrom"], 0), 127), min(max(s["midiTo"], 0), 127)
        plan = [v + [[cc, min(max(round_half_away((hi - lo) * k / (s["steps"] - 1) + lo), 0), 127)]]
                for k in range(s["steps"]) for v in plan]
    return plan


def preview(slots, c, index, count):
    seq = []
    for _ in range(count):
        if not c["roundRobinOn"] or c["hardwareSource"] or c["isolatedHostInUse"] or not c["layer1Loaded"]:
            index = 0
            seq.append([])
            continue
        active = [s for s in slots if plugin_slot_active(s)]
        m = max([s["steps"] for s in active], default=0)
        if m <= 1:
            seq.append([])
            continue
        cur = index % m
        touches = []
        for s in active:
            lo, hi = s["midiFrom"] / 127, s["midiTo"] / 127
            touches.append(plugin_touch(s, (hi - lo) * (cur % s["steps"]) / (s["steps"] - 1) + lo, c["dualLayerActive"]))
        seq.append(touches)
        index = (cur + 1) % m
    return seq, index


def noise_floor(channels, n):
    rms = max(math.sqrt(sum(v * v for v in ch[:n]) / n) for ch in channels[:2])
    peak = max(max(abs(v) for v in ch[:n]) for ch in channels[:2])
    rms, peak = max(rms, 1e-12), max(peak, 1e-12)
    rms_db = max(-120.0, 20 * math.log10(max(rms, 1e-9)))
    peak_db = max(-120.0, 20 * math.log10(max(peak, 1e-9)))
    level = "Low noise" if rms_db < -55 else ("High noise" if rms_db > -35 else "Medium noise")
    texts = {"Noise floor: %s \u2014 RMS %s dBFS, peak %s dBFS. True-zero tail uses this profile." % (level, a, b)
             for a in decimals(rms_db, 1) for b in decimals(peak_db, 1)}
    return rms, peak, texts, rms_db


def calibration(q):
    peak = q["peak"]
    gain = min(max(0.8912509 / peak, 0.125), 8.0) if peak > 1e-8 else 1.0
    gain_db = max(-100.0, 20 * math.log10(gain)) if gain > 0 else -100.0
    gain_texts = {"Input gain: %s dB (x%s)" % (a, b) for a in decimals(gain_db, 1) for b in decimals(gain, 2)}
    if q["hardware"] and peak < 1e-5:
        texts = {"Input check failed: no input signal detected. Check audio routing/input channels."}
    else:
        peak_db = max(-100.0, 20 * math.log10(peak)) if peak > 0 else -100.0
        texts = set()
        for p in decimals(peak_db, 1):
            t = ("Input check done across " if q["hardware"] else "Calibration done across ") + str(q["count"]) \
                + " notes. Measured peak: " + p + " dBFS @ v127."
            if q["hardware"]:
                t += " Latency: %d samples." % q["latency"]
            texts.add(t)
    start, end = round_half_away(q["rangeLow"]), round_half_away(q["rangeHigh"])
    if q["hardware"]:
        lo, hi = min(start, end), max(start, end)
        mid = trunc_div(lo + hi, 2)
        notes = [lo] + ([mid] if mid not in (lo, hi) else []) + ([hi] if hi != lo else [])
    else:
        notes = note_list(start, end, max(1, q["stepId"]))
    return gain, gain_texts, texts, notes


def midi_messages(note, vel, channel):
    ch = min(max(channel, 1), 16) - 1
    n = min(max(note, 0), 127)
    return [[0x90 + ch, n, min(max(vel, 1), 127)], [0x80 + ch, n, 0], [0x90 + ch, n, 0]]


def plugin_rate(rate):
    if not math.isfinite(rate) or rate < 44100:
        return 48000.0
    return min(max(rate, 48000.0), 384000.0)


def layer_velocities(events, gain, max_gain):
    out = []
    for status, d1, d2, pos in events:
        is_on = (status & 0xF0) == 0x90 and d2 > 0
        if is_on:
            if gain < 1e-5:
                continue
            factor = f32(f32(min(max(gain, 0.0), 2.0)) / f32(max_gain if max_gain >= 1e-6 else 1.0))
            scaled = f32(d2 * factor)
            if scaled < 0.5:
                continue
            out.append([status, d1, min(max(round_half_away(scaled), 1), 127), pos])
        else:
            out.append([status, d1, d2, pos])
    return sorted(out, key=lambda e: e[3])


def tail_limits(rms, peak, strictness):
    s = min(max(strictness, 0.0), 1.0)
    return max(rms * (2 + 6 * (1 - s)), 1e-9), max(peak * (2 + 4 * (1 - s)), 5e-5)


def progress_text(done, total, note, vel, c3, rr, count):
    return "Note %d of %d (%s, v%d%s)" % (done, total, note_name(note, c3), vel, (" rr%d" % rr) if count >= 2 else "")


def job_expectation(q):
    """Every sample of an isolated-path job with the scripted helper note (see the probe)."""
    rate = q["rate"]
    sustain = max(1, round(q["sustainSeconds"] * rate))
    fade = max(1, round(q["fadeSeconds"] * rate))
    max_tail = max(1, round(18 * rate))
    tail_cap = min(max(0, int(3 * rate)), max_tail)
    notes = note_list(q["rangeStart"], q["rangeEnd"], q["noteStep"])
    plan = q["roundRobinParamPlan"] or [[]]
    variations = len(plan)
    total = max(1, len(q["velocities"])) * len(notes) * variations
    samples, progress = [], []
    done = 0
    for note in notes:
        for vel in q["velocities"]:
            for k in range(variations):
                rr = k + 1 if variations >= 2 else 0
                done += 1
                progress.append(progress_text(done, total, note, vel, q["middleCIsC3"], rr, variations))
                name = file_name(q["baseName"], q["separator"], q["midiNumberSuffix"], note, q["velocityLayersEnabled"], vel,
                                 q["middleCIsC3"], rr)
                samples.append({"note": note, "vel": vel, "rr": rr, "name": name})
    # The audio is the same for every sample of the job.
    tail = min(q["tailLength"], tail_cap)
    left = [q["level"] if i < sustain else q["releaseStart"] * (1 - (i - sustain) / max(1, tail)) for i in range(sustain + tail)]
    chans = [left, [-v for v in left]]
    write_pos, chans = short_tail(chans, sustain + tail, sustain, fade, q["shortTail"])
    if abs(q["calibrationGain"] - 1) > 1e-7:
        chans = [[v * q["calibrationGain"] for v in ch] for ch in chans]
    chans = release_jump(chans, write_pos, sustain, rate)
    if write_pos < sustain + 1:
        chans = [ch + [0.0] * (sustain + 1 - write_pos) for ch in chans]
        write_pos = sustain + 1
    budget = max(1, fade) if q["shortTail"] else min(round(4 * rate), max_tail)
    target = max(2, sustain + 1, sustain + budget)
    chans = [(ch + [0.0] * target)[:target] for ch in chans]
    return samples, progress, target, sustain, chans


def hardware_expectation(q):
    """One hardware sample recorded by the probe's instant synthesizer: its note-on, the job's
    sleeps, its sustain mark, length and audio after alignment, trimming, fade and gain."""
    rate, block = q["rate"], q["block"]
    sustain = max(1, round(q["sustainSeconds"] * rate))
    fade = max(1, round(q["fadeSeconds"] * rate))
    max_tail = max(1, round(18 * rate))
    length = sustain + max_tail + 8 * block
    rec = []
    for i in range(length):
        o = q["onset"]
        if i >= o + q["noteFrames"] + q["release"]:
            v = 0.0
        elif i >= o + q["noteFrames"]:
            v = f32(f32(q["level"]) * f32(1.0 - f32(f32(i - o - q["noteFrames"]) / f32(max(1, q["release"])))))
        elif i >= o:
            v = f32(q["level"])
        elif i >= q["zeros"]:
            v = f32(1e-4 if i % 2 == 0 else -1e-4)
        else:
            v = 0.0
        rec.append(v)
    chans = [rec, [-v for v in rec]]
    write_pos, mark = length, sustain
    offset = q["latency"] if q["latency"] >= 1 else onset(chans)
    if offset >= 65 and write_pos - (offset - 64) > 32:
        cut = offset - 64
        chans = [ch[cut:] for ch in chans]
        write_pos -= cut
        mark = max(1, sustain - cut)
    if write_pos >= 33:
        first = next((i for i in range(write_pos) if chans[0][i] != 0.0 or chans[1][i] != 0.0), write_pos)
        if 0 < first < write_pos and write_pos - first >= 32:
            chans = [ch[first:] for ch in chans]
            write_pos -= first
            mark = max(1, mark - first)
    write_pos, chans = short_tail(chans, write_pos, mark, fade, q["shortTail"])
    if abs(q["calibrationGain"] - 1) > 1e-7:
        chans = [[v * q["calibrationGain"] for v in ch] for ch in chans]
    chans = release_jump(chans, write_pos, mark, rate)
    if write_pos < mark + 1:
        chans = [ch + [0.0] * (mark + 1 - write_pos) for ch in chans]
        write_pos = mark + 1
    budget = max(1, fade) if q["shortTail"] else min(round(4 * rate), max_tail)
    target = max(2, mark + 1, mark + budget)
    chans = [(ch + [0.0] * target)[:target] for ch in chans]
    channel = 1 if q["channel"] < 1 else min(q["channel"], 16)
    pause = max(80, round(1000 * max(1, round((0.38 if q["extendedGap"] else 0.12) * rate)) / rate))
    return {"notes": [[channel, q["note"] & 0x7F, min(q["vel"], 127)]], "sleeps": [70, 60, pause], "length": target,
            "sustain": min(max(mark, 0), target - 1), "audio": chans}


def sine_job_expectation(q):
    """Every sample of an in-process job over the CLAP test sine: a sine of amplitude velocity / 127
    times its "level" parameter (plain 0..2) whose phase runs on from note to note and stops at the
    note end, each block held to the -1 dBFS ceiling, then the job's common shape."""
    rate, block = q["rate"], q["block"]
    sustain = max(1, round(q["sustainSeconds"] * rate))
    fade = max(1, round(q["fadeSeconds"] * rate))
    max_tail = max(1, round(18 * rate))
    min_tail = max(round(0.45 * rate), 4 * block)
    need = min_tail if q["shortTail"] else max(min_tail, round(1.8 * rate))
    tail = max(8 if q["shortTail"] else 24, -(-need // block)) * block
    budget = max(1, fade) if q["shortTail"] else min(round(4 * rate), max_tail)
    target = max(2, sustain + 1, sustain + budget)
    ceiling = f32(0.8912509)
    phase, level = 0.0, 1.0
    out = []
    for note in note_list(q["rangeStart"], q["rangeEnd"], q["noteStep"]):
        w = 2.0 * math.pi * (440.0 * 2 ** ((note - 69) / 12.0)) / rate
        for vel in q["velocities"]:
            for variation in q["roundRobinParamPlan"]:
                for touch in variation:
                    level = touch["clapPlainMin"] + (touch["clapPlainMax"] - touch["clapPlainMin"]) * f32(touch["value"])
                amp = vel / 127.0
                samples = []
                for start in range(0, sustain, block):
                    chunk = []
                    for _ in range(min(block, sustain - start)):
                        chunk.append(f32(amp * level * math.sin(phase)))
                        if amp > 0.0:
                            phase += w
                            if phase > 2.0 * math.pi:
                                phase -= 2.0 * math.pi
                    peak = max(abs(v) for v in chunk)
                    if peak > ceiling:
                        g = f32(ceiling / peak)
                        chunk = [f32(v * g) for v in chunk]
                    samples += chunk
                write_pos = sustain + tail
                if q["shortTail"]:
                    write_pos = sustain + min(tail, fade)
                samples = (samples + [0.0] * write_pos)[:write_pos]
                if abs(q["calibrationGain"] - 1) > 1e-7:
                    samples = [v * q["calibrationGain"] for v in samples]
                samples = (samples + [0.0] * target)[:target]
                out.append(samples)
    return out, target, sustain


def name_readable(q, note):
    """The import's readers split a name into tokens at space, '_' and '-', so a note written with
    a negative octave (c-2) cannot be read, nor a bare MIDI number behind a base name."""
    return not q["midiNumberSuffix"] and "-" not in note_name(note, q["middleCIsC3"])


# ---- the offline render log ------------------------------------------------------------------------

STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| (.*)$")


def fixed(x, places):
    return decimals(x, places)


def fixed_all(q, places, sustain):
    return [" sustainSec=%s sustainSamples=%d" % (v, sustain) for v in fixed(q["sustainSeconds"], places)]


def log_job_expectation(q, plugin_name, plugin_format):
    """The lines of the offline log a job writes, each as a list of alternatives or a checker, in order."""
    rate, block = q["rate"], q["block"]
    sustain = max(1, round(q["sustainSeconds"] * rate))
    fade = max(1, round(q["fadeSeconds"] * rate))
    max_tail = max(1, round(18 * rate))
    pause = 0.38 if q["extendedGap"] else 0.12
    min_tail = max(round(0.45 * rate), 4 * block)
    notes = note_list(q["rangeStart"], q["rangeEnd"], q["noteStep"])
    sr = str(round(rate))
    throttle = " offlineThrottle=%d interNotePauseSec=%s" % (int(q["extendedGap"]), "%.3f" % pause)
    lines = []
    source = q["source"]
    if source.startswith("isolated"):
        lines.append({"offlineRender: jobStart path=isolated id=probe.helper sr=" + sr + c + throttle for c in fixed_all(q, 3, sustain)})
    elif source == "plugin":
        lines.append({"offlineRender: jobStart path=inprocess plugin=%s format=%s sr=%s blockSize=%d%s maxTailSamples=%d shortTailMode=%d "
                      "nrt=1 silenceTailShortcutOff=0 extraMinTailSamples=0%s" % (plugin_name, plugin_format, sr, block, c, max_tail,
                                                                                  int(q["shortTail"]), throttle)
                      for c in fixed_all(q, 3, sustain)})
    else:
        lines.append({"offlineRender: jobStart path=inprocess (no plugin instance)"})
    host_extra = []
    failed_label = None
    done = 0
    budget = max(1, fade) if q["shortTail"] else min(round(4 * rate), max_tail)
    target = max(2, sustain + 1, sustain + budget)
    for note in notes:
        for vel in q["velocities"]:
            done += 1
            cancelled = q.get("cancelAt", 0) != 0 and done > q["cancelAt"]
            if cancelled:
                continue
            if source == "none":
                continue
            length = None
            if source == "isolatedFail":
                lines.append(("re", r"offlineRender: isolated FAIL midi=%d vel=%d wallMs=\d+\.\d\d$" % (note, vel)))
                failed_label = "%s (v%d)" % (note_name(note, True), vel)
                continue
            if source == "isolated":
                tail_cap = min(max(0, int(3 * rate)), max_tail)
                n = sustain + min(q["tailLength"], tail_cap)
                lines.append(("ratio", r"offlineRender: isolated done midi=%d vel=%d samples=%d sustainSamples=%d tailCapSamples=%d "
                              r"wallMs=(\d+\.\d\d) audioSec=(\d+\.\d{4}) wallPerAudioSec=(\d+\.\d{4})$" % (note, vel, n, sustain, tail_cap),
                              n / rate))
                length, _ = short_tail([[0.0] * n], n, sustain, fade, q["shortTail"])
            else:
                stop_here = q.get("cancelAt", 0) == done
                wrote = 0 if stop_here else sustain
                lines.append(("re", r"offlineRender: inprocess afterSustain midi=%d vel=%d writePos=%d expectSustainSamples=%d "
                              r"sustainBlocks=%d wallMs=\d+\.\d\d$" % (note, vel, wrote, sustain, 0 if stop_here else -(-sustain // block))))
                if stop_here:
                    tail, blocks, exit_ = 0, 0, "cancelled"
                elif q.get("mode", "").startswith("release:") and float(q["mode"][8:]) > 18.5:
                    blocks, tail, exit_ = -(-max_tail // block), max_tail, "maxTailSamples"
                else:
                    need = (min_tail if q["shortTail"] else max(min_tail, round(1.8 * rate)))
                    blocks = max(8 if q["shortTail"] else 24, -(-need // block))
                    tail, exit_ = blocks * block, "quietTailShortcut"
                wrote += tail
                lines.append(("ratio", r"offlineRender: inprocess afterTail midi=%d vel=%d writePos=%d tailSamples=%d tailBlocks=%d "
                              r"tailExit=%s wallMs=(\d+\.\d\d) audioSec=(\d+\.\d{4}) wallPerAudioSec=(\d+\.\d{4})$"
                              % (note, vel, wrote, max(0, wrote - sustain), blocks, exit_), wrote / rate))
                length, _ = short_tail([[0.0] * wrote], wrote, sustain, fade, q["shortTail"])
                if length != wrote:
                    lines.append({"offlineRender: applyFixedShortTail midi=%d before=%d after=%d" % (note, wrote, length)})
                lines.append(("ratio", r"offlineRender: inprocess afterKillFlush midi=%d vel=%d writePos=%d audioSec=(\d+\.\d{4}) "
                              r"wallMsTotal=(\d+\.\d\d) wallPerAudioSec=(\d+\.\d{4})$" % (note, vel, length), length / rate, True))
            length = max(length, sustain + 1)
            if length != target:
                lines.append({"offlineRender: canonicalTotal midi=%d before=%d after=%d sustainSamples=%d tailBudget=%d shortTailMode=%d"
                              % (note, length, target, sustain, budget, int(q["shortTail"]))})
                host_extra.append("runOfflineAutosampleJob: canonicalTotal midi=%d %d -> %d samples" % (note, length, target))
        if failed_label:
            break
    return lines, host_extra, failed_label


def check_ratio(match, audio_sec, kill_flush=False):
    groups = match.groups()
    if kill_flush:
        audio, wall, ratio = groups
    else:
        wall, audio, ratio = groups
    if audio not in fixed(audio_sec, 4):
        return False
    want = 0.0 if audio_sec <= 1e-9 else (float(wall) / 1000.0) / audio_sec
    slack = 0.0 if audio_sec <= 1e-9 else (0.005 / 1000.0) / audio_sec
    return abs(float(ratio) - want) <= slack + 0.00005 + 1e-12


def judge_log(q, a):
    """'' when the log is what the catalogue says, else what differs."""
    raw = a["log"]
    if "\n" in raw.replace("\r\n", ""):
        return "a line end is not CR LF"
    texts = []
    for line in raw.split("\r\n")[:-1]:
        m = STAMP.match(line)
        if not m:
            return "no time prefix: %r" % line
        texts.append(m.group(1))
    header = ["offlineRender: newSession (CORVANTA_OFFLINE_LOG=path overrides primary file)", "offlineRender: logFile=" + a["logPath"]]
    if texts[:2] != header:
        return "header %r" % texts[:2]
    expected, host_extra, failed_label = log_job_expectation(q, a.get("pluginName", ""), a.get("pluginFormat", ""))
    body = texts[2:]
    if len(body) != len(expected):
        return "%d lines, want %d:\n      %s" % (len(body), len(expected), "\n      ".join(body))
    for got, want in zip(body, expected):
        if isinstance(want, set):
            if got not in want:
                return "%r, want one of %r" % (got, sorted(want))
            continue
        m = re.match(want[1], got)
        if not m or (want[0] == "ratio" and not check_ratio(m, want[2], len(want) > 3)):
            return "%r does not match %r" % (got, want[1])
    # The host diagnostics log: the path first, the policy line in process, then every three-way
    # line in the same order, with the canonical-length lines of its own.
    host = a["host"]
    path = {"isolated": "isolated-offline", "isolatedFail": "isolated-offline"}.get(q["source"], "inprocess-offline")
    if not host or host[0] != "runOfflineAutosampleJob: render-path=" + path:
        return "host log starts %r" % host[:1]
    if q["source"] == "plugin" and host[1] != ("runOfflineAutosampleJob: offlineMidi ch=1 uheListed=0 dexedListed=0 legacy095Only=0 "
                                               "noteEndVel0Policy=1 fmt=" + a["pluginFormat"]):
        return "host policy line %r" % host[1]
    three_way = [t for t in body if not t.startswith("offlineRender: canonicalTotal")]
    if [h for h in host if h.startswith("offlineRender:")] != three_way:
        return "the host log's offlineRender lines differ from the offline log's"
    if [h for h in host if "canonicalTotal" in h] != host_extra:
        return "host canonical lines %r want %r" % ([h for h in host if "canonicalTotal" in h], host_extra)
    if failed_label and a["failureMessage"] != ("Isolated autosample render failed at %s. Helper process likely exited or timed out."
                                                % failed_label):
        return "failure message %r" % a["failureMessage"]
    return ""


# ---- random families -------------------------------------------------------------------------------

WORDS = ["Pad", "Keys", "Strings", "Glocken", "Flöte", "Größe", "Übersynth", "Скрипка", "Орган", "Хор", "Märchen Chor",
         "Soft Lead", "Piano", "Brass Ensemble", "Ж", "Ä"]


def random_base(r):
    pick = r.random()
    if pick < 0.08:
        return ""
    if pick < 0.14:
        return " " * r.randint(1, 4)
    words = " ".join(r.choice(WORDS) for _ in range(r.randint(1, 3)))
    return " " * r.randint(0, 2) + words + "\t" * r.randint(0, 1) + " " * r.randint(0, 2)


def random_slot(r, hardware=False):
    s = {"parameterIndex": -1, "clapMapped": False, "clapParamId": 0, "clapPlainMin": 0.0, "clapPlainMax": 1.0,
         "midiFrom": r.randint(0, 127), "midiTo": r.randint(0, 127), "steps": r.choice([1, 2, 3, 4, 5, 9]),
         "hardwareMidiCc": -1, "targetLayer": r.choice([1, 2])}
    kind = r.random()
    if kind < 0.4:
        s["parameterIndex"] = r.randint(0, 20)
    elif kind < 0.7:
        s["clapMapped"] = True
        s["clapParamId"] = r.randint(1, 1000)
        s["clapPlainMin"] = r.uniform(-10, 0)
        s["clapPlainMax"] = r.uniform(0, 10)
    if hardware or r.random() < 0.5:
        s["hardwareMidiCc"] = r.choice([-1, 0, 1, 7, 74, 127, 128])
    return s


def random_context(r):
    return {"roundRobinOn": r.random() < 0.85, "hardwareSource": r.random() < 0.1, "isolatedHostInUse": r.random() < 0.1,
            "layer1Loaded": r.random() < 0.9, "dualLayerActive": r.random() < 0.5}


def random_velocity_text(r):
    pieces = []
    for _ in range(r.randint(0, 7)):
        kind = r.random()
        if kind < 0.55:
            pieces.append(str(r.randint(-20, 300)))
        elif kind < 0.65:
            pieces.append("+" + str(r.randint(0, 200)))
        elif kind < 0.72:
            pieces.append("9" * r.randint(4, 14))  # far above 127
        elif kind < 0.8:
            pieces.append(r.choice(["abc", "v100", "x", "1e3", "12abc", "Ж5"]))
        elif kind < 0.9:
            q = r.choice("\"'")
            pieces.append(q + str(r.randint(1, 127)) + r.choice([" ", ",", ""]) + str(r.randint(1, 127)) + q)
        else:
            pieces.append("")
    out = ""
    for p in pieces:
        out += p + r.choice([",", ";", " ", "\n", "\r\n", "\t", ", ", " ;"])
    return out


class Probe:
    def __init__(self, path, env):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True,
                                     encoding="utf-8")

    def ask(self, question):
        self.proc.stdin.write(json.dumps(question, ensure_ascii=False) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the probe ended early")
        return json.loads(line)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


class Tally:
    def __init__(self):
        self.cases, self.failures = {}, {}

    def check(self, family, ok, detail):
        self.cases[family] = self.cases.get(family, 0) + 1
        if not ok:
            self.failures.setdefault(family, []).append(detail)

    def report(self):
        for family in sorted(self.cases):
            bad = self.failures.get(family, [])
            print("%-22s %5d cases  %s" % (family, self.cases[family], "ok" if not bad else "%d DISAGREE" % len(bad)))
            for d in bad[:6]:
                print("    " + d)
        return not self.failures


def close_lists(a, b, tol):
    return len(a) == len(b) and all(len(x) == len(y) and all(abs(p - q) <= tol * max(1.0, abs(q)) for p, q in zip(x, y))
                                    for x, y in zip(a, b))


def close_plan(a, b):
    if len(a) != len(b):
        return False
    for va, vb in zip(a, b):
        if len(va) != len(vb):
            return False
        for ta, tb in zip(va, vb):
            for key, want in tb.items():
                got = ta.get(key)
                if isinstance(want, float):
                    if abs(got - want) > 1e-6:
                        return False
                elif got != want:
                    return False
    return True


def run(probe_path, seed, clap_dir, vst3_synth, log_jobs):
    r = random.Random(seed)
    t = Tally()
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=tmp, CORVANTA_OFFLINE_LOG=os.path.join(tmp, "offline.log"))
        p = Probe(probe_path, env)

        for _ in range(1500):
            q = {"op": "name", "base": random_base(r), "sep": r.choice([" ", "_", "-", ""]), "midi": r.random() < 0.3,
                 "note": r.randint(0, 127), "layers": r.random() < 0.5, "vel": r.randint(1, 127), "c3": r.random() < 0.5,
                 "rr": r.choice([0, 0, 1, 2, 9, 10, 12, 99, 100])}
            want = file_name(q["base"], q["sep"], q["midi"], q["note"], q["layers"], q["vel"], q["c3"], q["rr"])
            got = p.ask(q)["name"]
            t.check("names", got == want, "%r: got %r want %r" % (q, got, want))

        for _ in range(1500):
            q = {"op": "velocities", "on": r.random() < 0.85, "text": random_velocity_text(r), "slider": r.uniform(1, 127.9)}
            want = velocity_list(q["on"], q["text"], q["slider"])
            a = p.ask(q)
            t.check("velocity lists", a["list"] == want and a["first"] == first_velocity(want, q["slider"]),
                    "%r: got %r want %r" % (q["text"], a["list"], want))

        for _ in range(800):
            start = r.randint(0, 127)
            q = {"op": "notes", "start": start, "end": r.randint(start, 127), "step": r.randint(-1, 12)}
            want = note_list(q["start"], q["end"], q["step"])
            got = p.ask(q)["list"]
            t.check("note lists", got == want, "%r: got %r want %r" % (q, got, want))

        for _ in range(1000):
            lo = r.uniform(0, 127)
            q = {"op": "summary", "rangeLow": lo, "rangeHigh": r.uniform(lo, 127), "stepId": r.randint(0, 12),
                 "sustain": round(r.uniform(0.1, 20), r.choice([1, 2, 3])), "c3": r.random() < 0.5, "shortTail": r.random() < 0.5,
                 "loop": r.random() < 0.5, "algo": r.choice(["Helix", "Flux", "X-ray", "", "  ", " Helix "]),
                 "fade": round(r.uniform(0.01, 2), r.choice([2, 3])),
                 "velocities": r.sample(range(1, 128), r.randint(0, 5)), "rr": r.choice([1, 1, 2, 6, 81]),
                 "expert": r.random() < 0.5, "zone": r.random() < 0.5, "legacy": r.random() < 0.5, "plugin": r.random() < 0.5,
                 "gap": r.random() < 0.5}
            texts, rng, total, notes = summary(q)
            a = p.ask(q)
            t.check("summary row", a["status"] in texts and a["range"] == rng and a["total"] == total and a["notes"] == notes,
                    "%r: got %r / %r want %r / %r" % (q, a["status"], a["range"], sorted(texts), rng))

        for _ in range(800):
            q = {"op": "scale", "scale": r.choice([0.5, 0.75, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, r.uniform(0.5, 3)]),
                 "length": r.randint(0, 400)}
            want = scale_length(q["scale"], q["length"])
            got = p.ask(q)["length"]
            t.check("ui lengths", got == want, "%r: got %r want %r" % (q, got, want))

        for _ in range(600):
            chans = [[f32(r.uniform(-1, 1) * 10 ** r.uniform(-5, 0.6)) for _ in range(r.randint(1, 40))]]
            while r.random() < 0.5 and len(chans) < 3:
                chans.append([f32(r.uniform(-2, 2)) for _ in chans[0]])
            kind = r.choice(["normalize", "headroom", "limit"])
            q = {"op": kind, "audio": chans}
            if kind == "normalize":
                q.update(n=r.randint(-1, len(chans[0]) + 3), db=r.choice([-3.0, -1.0, 0.0, -100.0, -120.0, r.uniform(-60, 6)]))
                want = normalize(chans, q["n"], q["db"])
            elif kind == "headroom":
                q.update(g1=r.choice([0.0, 0.5, 1.0, 2.0, r.uniform(0, 2)]), g2=r.choice([0.0, 0.5, 1.0, 2.0, r.uniform(0, 2)]))
                want = headroom(chans, q["g1"], q["g2"])
            else:
                q.update(ceiling=r.choice([0.8912509, 0.5, 1.0, r.uniform(0.01, 2)]))
                want = limit(chans, q["ceiling"])
            got = p.ask(q)["audio"]
            t.check("gain helpers", close_lists(got, want, 2e-6), "%s %r" % (kind, {k: v for k, v in q.items() if k != "audio"}))

        for _ in range(400):
            length = r.randint(1, 300)
            chans = [[f32(r.uniform(-1, 1)) for _ in range(length)] for _ in range(2)]
            q = {"op": "shortTail", "audio": chans, "writePos": r.randint(0, length), "mark": r.randint(0, length),
                 "fade": r.randint(1, 120), "shortTail": r.random() < 0.8}
            want_len, want = short_tail(chans, q["writePos"], q["mark"], q["fade"], q["shortTail"])
            a = p.ask(q)
            t.check("fixed short tail", a["length"] == want_len and close_lists(a["audio"], want, 2e-6),
                    "%r: got length %r want %r" % ({k: v for k, v in q.items() if k != "audio"}, a["length"], want_len))

        for _ in range(150):
            rate = r.choice([500.0, 8000.0, 11025.0, 22050.0])
            end = r.randint(100, 3000)
            written = end + r.randint(0, 2000)
            chans = [[f32(r.uniform(0.1, 0.3) * (r.uniform(0.5, 4) if i >= end else 1)) for i in range(written)] for _ in range(2)]
            q = {"op": "releaseJump", "audio": chans, "written": written, "sustainEnd": end, "rate": rate}
            want = release_jump(chans, written, end, rate)
            got = p.ask(q)["audio"]
            t.check("release jump", close_lists(got, want, 2e-5), "written %d end %d rate %g" % (written, end, rate))

        for _ in range(300):
            length = r.randint(0, 200)
            chans = [[0.0] * length for _ in range(r.randint(1, 3))]
            for _ in range(r.randint(0, 6)):
                if length:
                    chans[r.randrange(len(chans))][r.randrange(length)] = f32(r.choice([1, -1]) * 10 ** r.uniform(-8, 0.5))
            got = p.ask({"op": "onset", "audio": chans})["onset"]
            want = onset(chans)
            t.check("onset", got == want, "got %r want %r" % (got, want))

        for _ in range(1000):
            slots = [random_slot(r), random_slot(r)]
            c = random_context(r)
            want = param_plan(slots, c)
            got = p.ask({"op": "paramPlan", "slots": slots, "context": c})["plan"]
            t.check("parameter plans", close_plan(got, want), "%r %r: %d variations, want %d" % (slots, c, len(got), len(want)))

        for _ in range(1000):
            slots = [random_slot(r, True), random_slot(r, True)]
            q = {"op": "ccPlan", "slots": slots, "on": r.random() < 0.85, "hardware": r.random() < 0.85, "midiOut": r.random() < 0.9}
            want = cc_plan(slots, q["on"], q["hardware"], q["midiOut"])
            got = p.ask(q)["plan"]
            t.check("controller plans", got == want, "%r: got %r want %r" % (q, got, want))

        for _ in range(500):
            slots = [random_slot(r), random_slot(r)]
            c = random_context(r)
            q = {"op": "preview", "slots": slots, "context": c, "index": r.randint(0, 20), "count": r.randint(1, 12)}
            want, index = preview(slots, c, q["index"], q["count"])
            a = p.ask(q)
            t.check("preview cycling", close_plan(a["sequence"], want) and a["index"] == index, "%r" % q)

        for _ in range(300):
            n = r.randint(1, 400)
            level = 10 ** r.uniform(-7, 0)
            extra = r.randint(0, 20)
            chans = [[f32(r.gauss(0, level)) for _ in range(n + extra)] for _ in range(2)]
            rms, peak, texts, rms_db = noise_floor(chans, n)
            a = p.ask({"op": "noiseFloor", "audio": chans, "n": n})
            boundary = min(abs(rms_db + 55), abs(rms_db + 35)) < 1e-4  # float storage decides exact boundaries
            t.check("noise floor", abs(a["rms"] - rms) <= 1e-6 * rms and abs(a["peak"] - peak) <= 1e-7 * peak
                    and (a["text"] in texts or boundary), "rms %g peak %g: got %r want %r" % (rms, peak, a["text"], sorted(texts)))

        for _ in range(800):
            lo = r.uniform(0, 127)
            q = {"op": "calibration", "peak": f32(r.choice([0.0, 1e-9, 1e-6, 0.05, 0.5, 10.0, 10 ** r.uniform(-9, 1.5)])),
                 "count": r.randint(1, 20), "hardware": r.random() < 0.5, "latency": r.randint(0, 5000),
                 "rangeLow": lo, "rangeHigh": r.uniform(0, 127) if r.random() < 0.2 else r.uniform(lo, 127), "stepId": r.randint(0, 12)}
            gain, gain_texts, texts, notes = calibration(q)
            a = p.ask(q)
            t.check("calibration", abs(a["gain"] - gain) <= 1e-6 * gain and a["gainText"] in gain_texts and a["text"] in texts
                    and a["notes"] == notes, "%r: got %r %r %r %r" % (q, a["gain"], a["gainText"], a["text"], a["notes"]))

        for _ in range(600):
            q = {"op": "noteName", "note": r.randint(-40, 170), "c3": r.random() < 0.5}
            want = note_name(q["note"], q["c3"])
            got = p.ask(q)["name"]
            t.check("note names", got == want, "%r: got %r want %r" % (q, got, want))

        for _ in range(600):
            q = {"op": "midi", "note": r.randint(-20, 150), "vel": r.randint(-20, 300), "channel": r.randint(-3, 20)}
            want = midi_messages(q["note"], q["vel"], q["channel"])
            got = p.ask(q)["messages"]
            t.check("midi builders", got == want, "%r: got %r want %r" % (q, got, want))

        for _ in range(300):
            q = {"op": "pluginRate", "rate": r.choice([0.0, -1.0, 22050.0, 44100.0, 44099.9, 48000.0, 96000.0, 384000.0, 384000.5,
                                                      768000.0, r.uniform(1, 900000)])}
            got = p.ask(q)["rate"]
            want = plugin_rate(q["rate"])
            # JUCE writes doubles with 16 significant digits.
            t.check("plugin rates", abs(got - want) <= 1e-12 * want, "%r: got %r want %r" % (q, got, want))

        for _ in range(800):
            events = []
            for _ in range(r.randint(0, 8)):
                kind = r.random()
                ch = r.randint(0, 15)
                if kind < 0.5:
                    events.append([0x90 + ch, r.randint(0, 127), r.randint(0, 127), r.randint(0, 511)])
                elif kind < 0.8:
                    events.append([0x80 + ch, r.randint(0, 127), r.randint(0, 127), r.randint(0, 511)])
                else:
                    events.append([0xB0 + ch, r.randint(0, 127), r.randint(0, 127), r.randint(0, 511)])
            events.sort(key=lambda e: e[3])
            q = {"op": "layerVelocities", "events": events, "gain": f32(r.choice([0.0, 1e-6, 0.004, 0.5, 1.0, 2.0, 3.0, r.uniform(0, 2.5)])),
                 "maxGain": f32(r.choice([0.0, 1e-7, 0.5, 1.0, 2.0, r.uniform(0, 2)]))}
            want = layer_velocities(events, q["gain"], q["maxGain"])
            got = p.ask(q)["events"]
            t.check("layer velocities", sorted(got, key=lambda e: e[3]) == want, "%r: got %r want %r" % (q, got, want))

        for _ in range(500):
            q = {"op": "tailLimits", "rms": f32(10 ** r.uniform(-12, -1)), "peak": f32(10 ** r.uniform(-12, -0.5)),
                 "strictness": f32(r.choice([0.0, 0.5, 1.0, -0.5, 1.5, r.uniform(0, 1)]))}
            want = tail_limits(q["rms"], q["peak"], q["strictness"])
            a = p.ask(q)
            t.check("hardware tail limits", abs(a["rms"] - want[0]) <= 1e-6 * want[0] and abs(a["peak"] - want[1]) <= 1e-6 * want[1],
                    "%r: got %r %r want %r" % (q, a["rms"], a["peak"], want))

        for _ in range(500):
            q = {"op": "progress", "done": r.randint(1, 500), "total": r.randint(1, 500), "note": r.randint(0, 127),
                 "vel": r.randint(1, 127), "c3": r.random() < 0.5, "rr": r.randint(0, 9), "count": r.randint(1, 9)}
            want = progress_text(q["done"], q["total"], q["note"], q["vel"], q["c3"], q["rr"], q["count"])
            got = p.ask(q)["text"]
            t.check("progress text", got == want, "got %r want %r" % (got, want))

        for j in range(120):
            rate = r.choice([1000.0, 2000.0, 3000.0])
            sustain_s = r.uniform(0.05, 0.4)
            q = {"op": "hardwareJob", "rate": rate, "block": r.choice([32, 64, 256, 512]), "note": r.randint(0, 127),
                 "vel": r.randint(1, 127), "channel": r.randint(-2, 18), "sustainSeconds": sustain_s, "shortTail": r.random() < 0.6,
                 "fadeSeconds": r.uniform(0.0005, 0.3), "extendedGap": r.random() < 0.4,
                 "latency": r.choice([0, 0, 1, 64, 65, 500, r.randint(0, 2000)]), "zeros": r.choice([0, 0, 10, r.randint(0, 900)]),
                 "level": r.uniform(0.05, 0.8), "release": r.choice([0, 1, r.randint(1, int(rate))]),
                 "calibrationGain": r.choice([1.0, 0.5, r.uniform(0.125, 8)])}
            q["onset"] = q["zeros"] + r.choice([0, 0, r.randint(0, 300)])
            q["noteFrames"] = r.randint(0, int(sustain_s * rate) + 200)
            want = hardware_expectation(q)
            a = p.ask(q)
            ok = all(a.get(k) == want[k] for k in ("notes", "sleeps", "length", "sustain")) and "audio" in a \
                and close_lists(a["audio"], want["audio"], 2e-5)
            t.check("hardware samples", ok, "%r: got %r want %r" % (q, {k: a.get(k) for k in ("notes", "sleeps", "length", "sustain")},
                                                                   {k: want[k] for k in ("notes", "sleeps", "length", "sustain")}))

        for j in range(40):
            start = r.randint(30, 100)
            q = {"op": "job", "plugin": os.path.join(clap_dir, "CorvantaTestSine.clap"), "rate": r.choice([8000.0, 22050.0, 44100.0, 48000.0]),
                 "block": r.choice([64, 256, 512]), "rangeStart": start, "rangeEnd": start + r.randint(0, 8), "noteStep": r.randint(3, 8),
                 "velocities": r.sample([1, 20, 64, 100, 113, 114, 120, 127], r.randint(1, 2)), "sustainSeconds": r.uniform(0.01, 0.12),
                 "shortTail": r.random() < 0.6, "fadeSeconds": r.uniform(0.001, 0.2), "baseName": "Sine", "separator": "_",
                 "midiNumberSuffix": False, "velocityLayersEnabled": True, "middleCIsC3": True, "extendedGap": r.random() < 0.3,
                 "calibrationGain": r.choice([1.0, 0.5, r.uniform(0.125, 2)]), "withAudio": True}
            steps = r.choice([1, 2, 3])
            lo, hi = r.randint(0, 127), r.randint(0, 127)
            q["roundRobinParamPlan"] = [[{"isClap": True, "parameterIndex": -1, "clapParamId": 1, "clapPlainMin": 0.0, "clapPlainMax": 2.0,
                                          "value": f32(f32(lo / 127) + f32(f32(hi / 127) - f32(lo / 127)) * k / (steps - 1))}]
                                        for k in range(steps)] if steps > 1 else [[]]
            want, length, sustain = sine_job_expectation(q)
            a = p.ask(q)
            got = a["samples"] if isinstance(a, dict) else []
            ok = len(got) == len(want) and all(g["length"] == length and g["sustain"] == sustain for g in got)
            worst = 0.0
            if ok:
                for g, w in zip(got, want):
                    for ch in g["audio"]:
                        worst = max(worst, max(abs(x - y) for x, y in zip(ch, w)))
                ok = worst <= 2e-5
            t.check("in-process sine audio", ok, "job %d %r: %d samples want %d, largest difference %g" % (
                j, {k: v for k, v in q.items() if k not in ("op", "roundRobinParamPlan")}, len(got), len(want), worst))

        unreadable = midi_names = midi_read = 0
        for j in range(500):
            with_audio = j < 40
            rate = r.choice([2000.0, 4000.0, 8000.0]) if with_audio else r.choice([2000.0, 8000.0, 44100.0, 48000.0, 96000.0])
            start = r.randint(0, 127)
            q = {"op": "job", "rate": rate, "block": r.choice([64, 256, 512]), "rangeStart": start,
                 "rangeEnd": min(127, start + r.randint(0, 30)), "noteStep": r.randint(1, 12),
                 "velocities": r.sample(range(1, 128), r.randint(1, 3)), "sustainSeconds": r.uniform(0.02, 0.3),
                 "shortTail": r.random() < 0.6, "fadeSeconds": r.uniform(0.0001, 0.2), "baseName": random_base(r),
                 "separator": r.choice([" ", "_", "-"]), "midiNumberSuffix": r.random() < 0.25,
                 "velocityLayersEnabled": r.random() < 0.5, "middleCIsC3": r.random() < 0.5, "extendedGap": r.random() < 0.3,
                 "calibrationGain": r.choice([1.0, 1.0, 0.5, 2.0, r.uniform(0.125, 8)]), "level": r.uniform(0.05, 0.6),
                 "tailLength": r.choice([0, 1, 50, r.randint(0, int(3.5 * rate))]), "withAudio": with_audio}
            q["releaseStart"] = q["level"] * r.choice([0.5, 1.0, 1.5, 2.0])
            rr = r.choice([1, 1, 1, 2, 3])
            q["roundRobinParamPlan"] = [[{"parameterIndex": 0, "value": k / 2}] for k in range(rr)] if rr > 1 else [[]]
            # At most 40 samples a job: the judge's audio check is slow in python.
            notes = note_list(q["rangeStart"], q["rangeEnd"], q["noteStep"])
            while len(notes) * len(q["velocities"]) * rr > 40:
                q["rangeEnd"] = max(q["rangeStart"], q["rangeEnd"] - 5)
                notes = note_list(q["rangeStart"], q["rangeEnd"], q["noteStep"])
            samples, progress, length, sustain, chans = job_expectation(q)
            a = p.ask(q)
            got = a["samples"]
            # The helper renders offline: between notes the job only waits the pause of the spacing.
            pause_ms = max(5, round(1000 * max(1, round((0.38 if q["extendedGap"] else 0.12) * rate)) / rate))
            ok = not a["failed"] and len(got) == len(samples) and a["progress"] == progress and a["sleeps"] == [pause_ms] * len(samples)
            detail = "job %d: %d samples want %d, failed %r, sleeps %r want %d x %d" % (j, len(got), len(samples), a["failed"],
                                                                                  a["sleeps"][:5], len(samples), pause_ms)
            for g, w in zip(got, samples):
                fields_ok = (g["fileName"] == w["name"] + ".wav" and g["exportName"] == w["name"] and g["format"] == "WAV"
                             and g["sampleRate"] == rate and g["length"] == length and g["locked"] == length
                             and g["rootNote"] == w["note"] and g["noteNameMiddleCIs3"] == q["middleCIsC3"]
                             and g["sustain"] == min(max(sustain, 0), length - 1) and g["velocity"] == w["vel"]
                             and g["usedVelocityLayers"] == q["velocityLayersEnabled"] and g["roundRobinIndex"] == w["rr"]
                             and g["importUsedRoundRobinLayers"] == (w["rr"] >= 1)
                             and (w["rr"] < 1 or g["importRoundRobinIndex"] == w["rr"]))
                if not fields_ok:
                    ok = False
                    detail = "job %d: sample %r, want name %r length %d sustain %d rr %d" % (
                        j, {k: v for k, v in g.items() if k != "audio"}, w["name"], length, sustain, w["rr"])
                    break
                # The velocity an export writes is the one the note was rendered at (a set of plain
                # round robins without velocity layers is the export's own 110 rule).
                if q["velocityLayersEnabled"] or w["rr"] == 0:
                    t.check("export velocity", g["exportVelocity"] == w["vel"], "%r: export velocity %r, rendered at %d" % (
                        w["name"], g["exportVelocity"], w["vel"]))
                # The import's name readers take the name back.
                if name_readable(q, w["note"]):
                    back = (g["readNote"] == w["note"]
                            and (g["readVelocity"] == w["vel"] if q["velocityLayersEnabled"] else True)
                            and g["readRoundRobin"] == (w["rr"] if w["rr"] >= 1 else None))
                    t.check("names read back", back, "%r: read note %r vel %r rr %r, want %d %d %d" % (
                        w["name"], g["readNote"], g["readVelocity"], g["readRoundRobin"], w["note"], w["vel"], w["rr"]))
                else:
                    unreadable += 1
                    if q["midiNumberSuffix"]:
                        midi_names += 1
                        midi_read += g["readNote"] == w["note"]
                if with_audio and not close_lists(g["audio"], chans, 2e-5):
                    ok = False
                    worst = max(abs(x - y) for gc, wc in zip(g["audio"], chans) for x, y in zip(gc, wc))
                    detail = "job %d audio: largest difference %g (%r)" % (j, worst, {k: v for k, v in q.items()})
                    break
            t.check("jobs" + (" with audio" if with_audio else ""), ok, detail)
        for j in range(log_jobs):
            source = r.choice(["isolated", "isolated", "isolatedFail", "plugin", "plugin", "none"])
            rate = r.choice([4000.0, 8000.0, 11025.0, 22050.0])
            start = r.randint(24, 100)
            q = {"op": "jobLog", "source": source, "rate": rate, "block": r.choice([64, 128, 256, 512]), "rangeStart": start,
                 "rangeEnd": start + r.randint(0, 6), "noteStep": r.randint(2, 6), "velocities": r.sample(range(1, 128), r.randint(1, 2)),
                 "sustainSeconds": r.uniform(0.01, 0.2), "shortTail": r.random() < 0.6, "fadeSeconds": r.uniform(0.0001, 0.3),
                 "extendedGap": r.random() < 0.4, "tailLength": r.randint(0, int(4 * rate)), "cancelAt": 0}
            if source == "plugin":
                if r.random() < 0.5 or not vst3_synth:
                    q["path"] = os.path.join(clap_dir, "CorvantaTestSine.clap")
                else:
                    q["path"], q["mode"] = vst3_synth, r.choice(["", "release:30"])
                if r.random() < 0.3:
                    q["cancelAt"] = r.randint(1, 3)
            a = p.ask(q)
            if not isinstance(a, dict):
                t.check("render log", False, "job %d: %r" % (j, a))
                continue
            problem = judge_log(q, a)
            t.check("render log", not problem, "job %d %s: %s" % (j, {k: v for k, v in q.items() if k != "op"}, problem))
        p.close()
    ok = t.report()
    print("names not meant to be read back (MIDI numbers, negative octaves): %d" % unreadable)
    print("  of them with a MIDI number: %d, whose note the import reads anyway: %d" % (midi_names, midi_read))
    return ok


def main():
    args = list(sys.argv[1:])
    def option(name, default):
        if name in args:
            i = args.index(name)
            value = int(args[i + 1])
            del args[i:i + 2]
            return value
        return default
    seed = option("--seed", 20261218)
    log_jobs = option("--log-jobs", 60)
    if len(args) < 2:
        print(__doc__)
        return 2
    return 0 if run(args[0], seed, args[1], args[2] if len(args) > 2 else "", log_jobs) else 1


if __name__ == "__main__":
    sys.exit(main())
