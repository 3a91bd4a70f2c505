#!/usr/bin/env python3
"""An outside judge of the playback engine's note mapping, voice slots and preview render.

Runs the playback test program's JudgedPlaybackDump tests, which record random instruments,
voice events and previews (fixed seeds), and works out from the written rules alone what each
step should have done. Shares no code with the program.

usage: playback_judge.py <corvanta_playback_tests>
"""

import json
import math
import os
import struct
import subprocess
import sys
import tempfile
from collections import Counter

# How often each rule was met, so that a generator that stops reaching one fails the judge.
SEEN = Counter()


def f32(x):
    """x rounded to single precision, as the engine's float arithmetic rounds it."""
    return struct.unpack("f", struct.pack("f", x))[0]


def clamp(x, lo, hi):
    return max(lo, min(x, hi))


# ------------------------------------------------------------------------------------------------
# Which sample a note plays


def rr_number(s):
    return s["importRR"] if s["importRR"] >= 1 else s["autoRR"]


def expected_pick(samples, focused, note, velocity, rr_on, counters):
    n = len(samples)
    if n == 0:
        return -1
    cand = -1
    if 0 <= focused < n and samples[focused]["included"] and samples[focused]["root"] == note:
        cand = focused
    else:
        pairs = sorted((s["root"], i) for i, s in enumerate(samples) if s["included"] and s["root"] >= 0)
        if not pairs:
            if 0 <= focused < n and samples[focused]["included"]:
                cand = focused
            else:
                cand = next((i for i, s in enumerate(samples) if s["included"]), -1)
            if cand < 0:
                return -1
        else:
            k = len(pairs)
            for p, (root, index) in enumerate(pairs):
                lo = 0 if p == 0 else (pairs[p - 1][0] + root) // 2 + 1
                hi = 127 if p == k - 1 else (root + pairs[p + 1][0]) // 2
                if lo <= note <= hi:
                    cand = index
                    break
            if cand < 0:
                best = min(range(k), key=lambda p: (abs(pairs[p][0] - note), p))
                cand = pairs[best][1]

    root = samples[cand]["root"]
    if root >= 0:
        v = clamp(velocity, 1, 127)
        layers = [i for i, s in enumerate(samples)
                  if s["included"] and s["root"] == root and s["layered"] and s["velocity"] >= 0]
        if layers:
            cand = min(layers, key=lambda i: (abs(clamp(samples[i]["velocity"], 1, 127) - v), i))

    c = samples[cand]
    r, v, layered = c["root"], c["velocity"], c["layered"]
    group = [i for i, s in enumerate(samples)
             if s["included"] and s["root"] == r and (not layered or s["velocity"] == v)
             and (s["importRR"] > 0 or s["autoRR"] > 0)]
    if len(group) < 2:
        return cand
    group.sort(key=lambda i: rr_number(samples[i]))
    if not rr_on:
        SEEN["round robin off"] += 1
        return group[0]
    SEEN["round robin on"] += 1
    count = counters.get((r, v), 0)
    counters[(r, v)] = (count + 1) % len(group)
    return group[count % len(group)]


def judge_mapping(path):
    faults = []
    for line in open(path):
        case = json.loads(line)
        counters = {}
        for note, velocity, rr_on, picked in case["plays"]:
            want = expected_pick(case["samples"], case["focused"], note, velocity, rr_on, counters)
            if want != picked:
                faults.append("mapping seed %d: note %d velocity %d rr %s played %d, the rules give %d"
                              % (case["seed"], note, velocity, rr_on, picked, want))
                break
    return faults


# ------------------------------------------------------------------------------------------------
# Voice slots (48 kHz device, live mode "Start + Loop", every sample at root 60, constant 0.01)

RATE = 48000.0


class Voice:
    def __init__(self, row):
        (self.active, self.releasing, self.note, self.index, self.envelope, self.attack, self.release,
         self.position, self.increment) = row
        self.active, self.releasing = bool(self.active), bool(self.releasing)

    def key(self):
        return (self.active, self.releasing, self.note, self.index, self.envelope, self.attack, self.release)


def attack_step(fade_in, attack_ms):
    seconds = max(clamp(attack_ms, 1.0, 1200.0) / 1000.0 if fade_in else 0.0, 0.003)
    return f32(1.0 / max(seconds * RATE, 1.0))


def release_step(fade_out, release_ms):
    seconds = max(clamp(release_ms, 10.0, 6000.0) / 1000.0, 0.01) if fade_out else 0.004
    return f32(1.0 / max(seconds * RATE, 1.0))


def close(a, b, tol=1e-6):
    return abs(a - b) <= tol * max(1.0, abs(b))


def render_voice(v, frames, sample):
    """One voice over `frames` output frames; returns (active, envelope, position)."""
    length = sample[1]
    looping = v.index == 0  # only the held sample has a loop: 1000..40000
    loop_start, loop_end = (1000, 40000) if looping else (0, length - 1)
    env, pos, active = v.envelope, v.position, True
    attack = max(v.attack, f32(0.000001))
    for _ in range(frames):
        if pos >= length - 1:
            if not looping:
                return False, 0.0, 0.0
            pos = math.fmod(max(pos - loop_start, 0.0), max(loop_end - loop_start, 1)) + loop_start
        pos += v.increment
        if looping and pos >= loop_end:
            pos = math.fmod(max(pos - loop_start, 0.0), max(loop_end - loop_start, 1)) + loop_start
        if v.releasing:
            env = f32(env - v.release)
            if env <= 0.0:
                return False, 0.0, 0.0
        elif env < 1.0:
            env = min(f32(env + attack), 1.0)
    return active, env, pos


def judge_voices(path):
    faults = []
    for line in open(path):
        case = json.loads(line)
        samples = case["samples"]  # [included, length]
        fade_in, fade_out, attack_ms, release_ms = True, True, 8.0, 320.0
        for number, step in enumerate(case["steps"]):
            before = [Voice(r) for r in step["before"]]
            after = [Voice(r) for r in step["after"]]
            event = step["event"]
            where = "voices seed %d step %d %s" % (case["seed"], number, event)
            want = [v.key() for v in before]
            if event[0] == "settings":
                _, fade_in, fade_out, attack_ms, release_ms = event
            elif event[0] == "on":
                _, note, index = event
                index = clamp(index, 0, len(samples) - 1)
                included, length = samples[index]
                playable = included and length >= 2
                retrigger = any(v.active and not v.releasing and v.note == note and v.index == index for v in before)
                SEEN["held note not retriggered"] += retrigger and playable
                SEEN["unplayable sample"] += not playable
                if playable and not retrigger:
                    free = [i for i, v in enumerate(before) if not v.active]
                    if free:
                        slot = free[0]
                    else:
                        SEEN["voice taken over"] += 1
                        scores = [f32(v.envelope * (f32(0.35) if v.releasing else 1.0)) for v in before]
                        slot = min(range(len(before)), key=lambda i: (scores[i], i))
                    want[slot] = (True, False, note, index, 0.0, attack_step(fade_in, attack_ms), 0.0)
            elif event[0] == "off":
                _, note = event
                for i, v in enumerate(before):
                    if v.active and not v.releasing and v.note == note:
                        want[i] = (True, True, v.note, v.index, v.envelope, v.attack, release_step(fade_out, release_ms))
            elif event[0] == "render":
                for i, v in enumerate(before):
                    if not v.active:
                        continue
                    active, env, pos = render_voice(v, event[1], samples[v.index])
                    got = after[i]
                    if got.active != active:
                        faults.append("%s: slot %d active %s, the rules give %s" % (where, i, got.active, active))
                    elif active and not (close(got.envelope, env, 1e-4) and close(got.position, pos, 1e-9)):
                        faults.append("%s: slot %d envelope %r position %r, the rules give %r %r"
                                      % (where, i, got.envelope, got.position, env, pos))
                    want[i] = None
            for i, (w, got) in enumerate(zip(want, after)):
                if w is None:
                    continue
                g = got.key()
                same = g[:4] == w[:4] and all(close(a, b) for a, b in zip(g[4:], w[4:]))
                if not same:
                    faults.append("%s: slot %d is %r, the rules give %r" % (where, i, g, w))
            if faults:
                return faults
    return faults


# ------------------------------------------------------------------------------------------------
# Preview render


def fade_in_gain(curve, t):
    t = clamp(t, 0.0, 1.0)
    name = curve.lower()
    if name == "linear":
        return t
    if name == "smooth":
        return (3.0 - 2.0 * t) * t * t
    if name == "late":
        return t ** 3.6
    return math.sin(t * math.pi / 2.0)


def expected_preview(c):
    length, channels, mode = c["length"], c["channels"], c["mode"]
    device = c["deviceRate"] if c["deviceRate"] > 1.0 else 48000.0
    ramp = clamp(int(math.floor(device * 0.0035 + 0.5)), 24, 192)
    x = c["crossfade"]

    def buffer_value(channel, i):
        return float(i) if channel == 0 else -0.5 * i

    def read(channel, pos):
        pos = clamp(pos, 0.0, length - 1.0)
        i = int(math.floor(pos))
        nxt = min(i + 1, length - 1)
        a = buffer_value(channel, i)
        return a + (buffer_value(channel, nxt) - a) * (pos - i)

    def effective_loop(has_loop, start, end):
        if has_loop and start + 1 < end:
            s = clamp(start, 0, length - 2)
            return s, max(min(end, length - 1), s + 1)
        return 0, length - 1

    def seam_window(ls, le):
        w = max(512, int(c["sampleRate"] * 0.08))
        return max(0, min(le - w, length - 2)), le, ls, max(ls + 1, min(ls + w, length - 1))

    ls, le = effective_loop(c["hasLoop"], c["loopStart"], c["loopEnd"])

    st = {"playing": False, "mode": 0, "pos": 0.0, "after": False, "gain": 1.0, "target": 1.0,
          "remaining": 0, "stop_when_done": False}
    win_start, jump_at, jump_to, win_end = 0, length - 1, 0, length - 1
    if length >= 1:
        if mode == 3:
            st["pos"] = float(ls)
        elif mode == 4:
            win_start, jump_at, jump_to, win_end = seam_window(ls, le)
            st["pos"] = float(win_start)
        st.update(playing=True, mode=mode, gain=0.0, target=1.0, remaining=ramp)

    step = (c["sampleRate"] if c["sampleRate"] > 1.0 else device) / device
    if not math.isfinite(step) or step <= 0.0:
        step = 1.0

    def value(channel):
        pos = st["pos"]
        if st["mode"] == 4 and x > 0:
            span = max(x - 1, 1)
            if not st["after"] and jump_at - x <= pos < jump_at:
                d = pos - (jump_at - x)
                g = fade_in_gain(c["curve"], max(min(d, span) / span, 0.0))
                return (1.0 - g) * read(channel, pos) + g * read(channel, jump_to + d)
            if st["after"] and jump_to <= pos < jump_to + x:
                d = pos - jump_to
                g = fade_in_gain(c["curve"], max(min(d, span) / span, 0.0))
                SEEN["seam crossfade"] += 1
                return (1.0 - g) * read(channel, jump_at - x + d) + g * read(channel, pos)
        return read(channel, pos)

    out = [[0.0] * c["frames"] for _ in range(c["outChannels"])]
    for n in range(c["frames"]):
        if n == c["stopAt"]:
            if st["playing"] and length > 0:
                st.update(target=0.0, remaining=ramp, stop_when_done=True)
            else:
                st.update(playing=False, mode=0, gain=1.0, target=1.0, remaining=0, stop_when_done=False)
        if not st["playing"] or length < 1:
            continue
        if n == c["moveAt"] and st["mode"] in (2, 3, 4):
            moved = effective_loop(True, c["movedStart"], c["movedEnd"])
            if moved != (ls, le):
                SEEN["loop moved while playing"] += 1
                ls, le = moved
                if st["mode"] == 4:
                    win_start, jump_at, jump_to, win_end = seam_window(ls, le)
                    st["after"] = False
                    if st["pos"] < win_start or st["pos"] >= jump_at:
                        st["pos"] = float(win_start)
                elif st["mode"] == 3:
                    if st["pos"] < ls or st["pos"] >= le:
                        st["pos"] = float(ls)
                elif st["pos"] >= le:
                    st["pos"] = float(ls)
        if st["pos"] >= length:
            st.update(playing=False, mode=0)
        if not st["playing"]:
            continue
        for ch in range(c["outChannels"]):
            out[ch][n] = value(min(ch, channels - 1)) * st["gain"]
        st["pos"] += step
        m = st["mode"]
        if m == 1:
            if st["pos"] >= length:
                st.update(playing=False, mode=0)
        elif m in (2, 3):
            if st["pos"] >= le:
                st["pos"] = math.fmod(max(st["pos"] - ls, 0.0), max(le - ls, 1)) + ls
        elif m == 4:
            if not st["after"] and st["pos"] >= jump_at:
                st["pos"], st["after"] = float(jump_to), True
                SEEN["seam jump"] += 1
            if st["after"] and st["pos"] >= win_end:
                st["pos"], st["after"] = float(win_start), False
        if not st["playing"]:
            continue
        if st["remaining"] > 0:
            st["gain"] = f32(st["gain"] + f32(f32(st["target"] - st["gain"]) / st["remaining"]))
            st["remaining"] -= 1
            if st["remaining"] == 0:
                st["gain"] = st["target"]
                SEEN["preview ramp ended"] += 1
        if st["stop_when_done"] and st["remaining"] == 0 and st["target"] <= 0.0001:
            SEEN["preview faded out"] += 1
            st.update(playing=False, mode=0, stop_when_done=False, gain=1.0, target=1.0)
    return out, st["playing"], st["mode"]


def judge_preview(path):
    faults = []
    for line in open(path):
        c = json.loads(line)
        want, playing, mode = expected_preview(c)
        got = c["values"]
        frames = c["frames"]
        where = ("preview seed %d (mode %d, length %d, rates %g/%g, loop %s %d..%d, crossfade %d %s, stop at %d)"
                 % (c["seed"], c["mode"], c["length"], c["sampleRate"], c["deviceRate"], c["hasLoop"],
                    c["loopStart"], c["loopEnd"], c["crossfade"], c["curve"], c["stopAt"]))
        for ch in range(c["outChannels"]):
            for n in range(frames):
                g, w = got[ch * frames + n], want[ch][n]
                if abs(g - w) > 1e-4 + 2e-5 * abs(w):
                    faults.append("%s: channel %d frame %d is %r, the rules give %r" % (where, ch, n, g, w))
                    break
        if (c["playingAfter"], c["modeAfter"]) != (playing, mode):
            faults.append("%s: ends playing %s mode %d, the rules give %s %d"
                          % (where, c["playingAfter"], c["modeAfter"], playing, mode))
    return faults


# ------------------------------------------------------------------------------------------------
# Live voices render (reverb off)


def expected_live(c):
    length, channels, rate = c["length"], c["channels"], c["deviceRate"]
    attack_ms = clamp(c["attackMs"], 1.0, 1200.0)
    release_ms = clamp(c["releaseMs"], 10.0, 6000.0)

    def b(channel, i):
        v = float(((i + c["offset"]) % c["period"]) - c["half"]) / 64.0
        return v if channel == 0 else -0.5 * v

    has_loop = c["hasLoop"] and c["loopStart"] + 1 < c["loopEnd"]
    if has_loop:
        loop_start = clamp(c["loopStart"], 0, length - 2)
        loop_end = max(min(c["loopEnd"], length - 1), loop_start + 1)
    else:
        loop_start, loop_end = 0, length - 1
    loop_on = has_loop and c["liveMode"] != 2

    def wrap(pos):
        return math.fmod(max(pos - loop_start, 0.0), max(loop_end - loop_start, 1)) + loop_start

    def start_position():
        if has_loop and c["liveMode"] == 1:
            s, n = loop_start, 96
        else:
            s, n = 1, 384
        if length <= 2:
            return float(clamp(s, 0, length - 1))
        j0 = clamp(s, 1, length - 1)
        for j in range(j0, min(j0 + max(n, 1), length - 1) + 1):
            if (b(0, j - 1) <= 0.0 < b(0, j)) or (b(0, j - 1) >= 0.0 > b(0, j)):
                SEEN["voice starts at a zero crossing"] += 1
                return float(j)
        SEEN["voice finds no zero crossing"] += 1
        return float(j0)

    def value(channel, pos):
        if not loop_on or pos < loop_start:
            x = clamp(pos, 0.0, length - 1.0)
            i = int(math.floor(x))
            a = b(channel, i)
            return a + (b(channel, min(i + 1, length - 1)) - a) * (x - i)
        ls = clamp(loop_start, 0, length - 2)
        le = max(min(loop_end, max(ls + 1, length - 1)), ls + 1)
        if pos >= le:
            pos = math.fmod(pos - ls, max(le - ls, 1)) + ls
        i = clamp(int(math.floor(pos)), ls, le - 1)
        nxt = ls if i + 1 >= le else i + 1
        a = b(channel, i)
        return a + (b(channel, nxt) - a) * (pos - i)

    voices = []  # dicts, in slot order
    out = [[0.0] * c["frames"] for _ in range(c["outChannels"])]
    events = list(c["events"])
    for n in range(c["frames"]):
        while events and events[0][0] == n:
            _, note, velocity = events.pop(0)
            if velocity > 0:
                if length < 2:
                    continue
                root = c["root"] if 0 <= c["root"] <= 127 else note
                if any(v["active"] and not v["releasing"] and v["note"] == note for v in voices):
                    SEEN["held note not retriggered"] += 1
                    continue
                tune = c["cents"] / 100.0 + c["transpose"]
                ratio = c["sampleRate"] / rate
                inc = ratio if note == root and abs(tune) < 1e-6 else ratio * 2.0 ** ((note - root + tune) / 12.0)
                seconds = max(attack_ms / 1000.0 if c["fadeIn"] else 0.0, 0.003)
                gain = 1.0 if c["velocityLayer"] else math.sqrt(clamp(velocity / 127.0, 0.0, 1.0))
                voice = {"active": True, "releasing": False, "note": note, "env": 0.0, "pos": start_position(),
                         "inc": inc, "attack": f32(1.0 / max(seconds * rate, 1.0)), "release": 0.0, "gain": gain}
                free = [i for i, v in enumerate(voices) if not v["active"]]
                if free:
                    voices[free[0]] = voice
                else:
                    voices.append(voice)
            else:
                seconds = max(release_ms / 1000.0, 0.01) if c["fadeOut"] else 0.004
                for v in voices:
                    if v["active"] and not v["releasing"] and v["note"] == note:
                        v["releasing"] = True
                        v["release"] = f32(1.0 / max(seconds * rate, 1.0))
        for v in voices:
            if not v["active"]:
                continue
            if v["pos"] >= length - 1:
                if not loop_on:
                    v["active"] = False
                    SEEN["voice ends at the sample end"] += 1
                    continue
                v["pos"] = wrap(v["pos"])
            level = v["env"] * v["gain"]
            for ch in range(c["outChannels"]):
                out[ch][n] += level * value(min(ch, channels - 1), v["pos"])
            v["pos"] += v["inc"]
            if loop_on and v["pos"] >= loop_end:
                v["pos"] = wrap(v["pos"])
                SEEN["voice loops"] += 1
            if v["releasing"]:
                v["env"] = f32(v["env"] - v["release"])
                if v["env"] <= 0.0:
                    v["active"] = False
                    SEEN["voice released to silence"] += 1
            elif v["env"] < 1.0:
                v["env"] = min(f32(v["env"] + max(v["attack"], f32(0.000001))), 1.0)
    scale = 0.70794576
    return [[x * scale for x in row] for row in out]


def judge_live(path):
    faults = []
    for line in open(path):
        c = json.loads(line)
        want = expected_live(c)
        frames = c["frames"]
        where = ("live seed %d (length %d, root %d, loop %s %d..%d, mode %d, rates %g/%g, events %s)"
                 % (c["seed"], c["length"], c["root"], c["hasLoop"], c["loopStart"], c["loopEnd"], c["liveMode"],
                    c["sampleRate"], c["deviceRate"], c["events"]))
        for ch in range(c["outChannels"]):
            for n in range(frames):
                g, w = c["values"][ch * frames + n], want[ch][n]
                if abs(g - w) > 2e-5 + 2e-5 * abs(w):
                    faults.append("%s: channel %d frame %d is %r, the rules give %r" % (where, ch, n, g, w))
                    break
    return faults


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, CORVANTA_PLAYBACK_JUDGE_DIR=folder)
        run = subprocess.run([program, "--gtest_filter=JudgedPlaybackDump.*"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode != 0:
            print(run.stdout)
            return 1
        faults = []
        faults += judge_mapping(os.path.join(folder, "mapping.jsonl"))
        faults += judge_voices(os.path.join(folder, "voices.jsonl"))
        faults += judge_preview(os.path.join(folder, "preview.jsonl"))
        faults += judge_live(os.path.join(folder, "live.jsonl"))
    for rule in ("voice taken over", "held note not retriggered", "unplayable sample", "round robin on",
                 "round robin off", "preview ramp ended", "preview faded out", "loop moved while playing", "seam jump", "seam crossfade", "voice starts at a zero crossing", "voice finds no zero crossing",
                 "voice ends at the sample end", "voice loops", "voice released to silence"):
        print("%s: %d" % (rule, SEEN[rule]))
        if SEEN[rule] == 0:
            faults.append("no case met the rule: " + rule)
    for f in faults[:40]:
        print(f)
    print("%d fault(s)" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
