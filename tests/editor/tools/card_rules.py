#!/usr/bin/env python3
"""An independent reader of the sample card's edit rules, written from the rules' text alone, to
judge the program's answers: the card's nudge buttons, the start and end trim apply, the root-note
entry with the export name it writes, and the undo and redo stacks over a run of edits.

Run with --self-test to check the reader against the rules' own worked examples.

Input (argv[1]): one row per line, tab-separated, the first field naming the rule. Text fields are
escaped: a backslash as \\\\, a tab as \\t. Prints one line per disagreement and exits 1 when there is
any, 0 otherwise.

nudge  len start end crossfade dS dE | start' end' authority' pushed
  gap = max(1, crossfade + 1). dS != 0: start = start + dS, 0 when negative, else at most
  max(0, end - gap). dE != 0: lo = start (already moved) + gap; end = end + dE, lo when below it,
  else at most max(lo, len - 1). A delta that is not 0 marks the loop as set by the user
  (authority 1; the row starts from 0) and is one undo step; (0, 0) changes nothing.

xfade  hasLoop start end flux helix pending crossfade slider | crossfade' label syncedSlider
  The card's crossfade slider: ignored in Flux, without a loop, or for Helix or a pending Helix
  range without a crossfade; else n = round((v / 100)^2 x 50 / 100 x L), L = max(1, end - start),
  at least 0 and at most L / 2, shown as n + " smp". The slider a sync then shows: sqrt(c) x 100
  with c = n / L x 100 clamped to 0..50, / 50, to the nearest whole step; 0 without a loop.

helixamount  hasLoop start end helix pending assist slider | assist' label
  The Helix amount slider: with a loop and Helix or a pending range, the assist becomes round(v)
  within 0..100 and the label round(v) + "%"; otherwise nothing changes.

drag  width length start end crossfade moveBoth downX dragXs | start' end' crossfade' steps ended
  A press on the waveform (y 50) and drags to the x positions given: the press picks the start
  marker within 10 px, else the end marker, else the crossfade marker (with a crossfade); each drag
  step writes the loop by the marker drag rule (start, end, crossfade, Move Both from the pressed
  values), the clamps applying only above 8 frames; steps counts the steps reported, ended whether
  the release reported a drag's end.

headernudge  the same fields, for the header's nudge buttons on the focused sample: the same rule,
  but no undo step (pushed 0 always).

trim  side fade batch slider clicked k  then k samples of 9 inputs
        n rate hasLoop oneShot loopStart loopEnd xf trimStartPreview trimEndPreview
      then the status line
      then k samples of 7 outputs  length loopStart loopEnd authority trimStart trimEnd probes
  side 0 start, 1 end. xf is the loop engine's effective crossfade of the sample (its rule is the
  loop engine's). probes: "index:channel:value" separated by ",", values of the new audio, whose
  frame i of channel c was ((i % 997) + 1) / 1000 * (1 for channel 0, -0.5 for channel 1).
  R = max(slider, the clicked sample's preview of the side); the fade choice is the clicked card's.
  Start, one sample: n < 2 skip; looped = hasLoop and start < end and not oneShot; limit =
  min(n - 2, max(start - xf, 0)) when looped, else max(n - trimEndPreview - 1, 0); amount =
  min(R, limit), skipped when <= 0. Fade: frame i < amount times i / (amount - 1) (a 1-frame fade
  keeps it). Cut: L = n - amount, skipped when L < 2; frames amount.. kept; then frame i < f times
  i / (f - 1) when f > 1, f = round(sr 0.005) within [max(1, round(sr 0.003)), round(sr 0.007)],
  at most max(1, L - 1), sr = rate when above 1000, else 48000. Looped: after a cut start =
  max(start - amount, 0), end = max(end - amount, start + 1); authority 1. Not looped: loop 0, 0.
  Both previews 0.
  End, one sample: limit = n - end - 32 when looped, else max(n - trimStartPreview - 1, 0), taken
  as 0 when negative. Fade: from p = n - amount, frame p + j times 1 - j / (amount - 1) (a 1-frame
  fade silences the last frame). Cut: keep frames 0 .. L - 1, no fade. Looped after a cut: start =
  clamp(start, 0, max(L - 2, 0)), end = clamp(end, start + 1, max(start + 1, L - 1)).
  Untreated samples keep everything; their previews only come down to their card's own limits
  when the cards refresh after the apply. The status line: the table of the trim apply, or
  "Start trim not applied (requested R, max allowed M)." with M the clicked sample's limit.

root  middleCIs3 oldRoot sourcePath exportName typed | outcome rootNote exportName editorText shownName callbacks
  The typed text is trimmed; empty: rootNote -1, the name unchanged. Else the note-name reading
  (range form, number form, note-name form) gives a note 0..127 or nothing; nothing: rejected,
  the editor shows the unchanged note's name. Else the export name: the stem of the source path
  (after the last "/", before the last "." when it lies after that), tags peeled from the end
  (round robin, velocity, dynamics) into a tail, the old note token taken off, and the new name
  stem or the user's own name + " " + the new note + tail.

undo  start-state then ops "kind:state:undoCount:redoCount"
  E an edit that pushed a snapshot of the state before it; S a change the card keeps in its sample
  without an undo step (a trim preview, the Cut / Fade choice); N a trim apply that changed nothing:
  its snapshot is taken back, the undo side left exactly as it was (also when the stack was full)
  and the redo side empty; U undo; R redo. At most 5 undo states (the oldest goes first); a redo
  that would make 6 drops the oldest too.
"""

import math
import struct
import sys


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append("\t" if text[i + 1] == "t" else text[i + 1])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def rnd(x):
    """Rounding half away from zero."""
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


# ---- nudge ----------------------------------------------------------------------------------------

def judge_header_nudge(f):
    """The header's nudge buttons move the focused loop by the same rule and take no undo step."""
    problems = [] if f[9] == "0" else ["header nudge %s: took an undo step" % " ".join(f[:6])]
    moved = int(f[4]) != 0 or int(f[5]) != 0
    return problems + judge_nudge(f[:9] + ["1" if moved else "0"], header=True)


def judge_nudge(f, header=False):
    length, start, end, xf, ds, de = (int(v) for v in f[:6])
    got = tuple(int(v) for v in f[6:10])
    gap = max(1, xf + 1)
    if ds != 0:
        s = start + ds
        start = 0 if s < 0 else min(s, max(0, end - gap))
    if de != 0:
        lo = start + gap
        e = end + de
        end = lo if e < lo else min(e, max(lo, length - 1))
    moved = ds != 0 or de != 0
    want = (start, end, 1 if moved else 0, 1 if moved else 0)
    what = "header nudge" if header else "nudge"
    return [] if got == want else ["%s %s: want start/end/authority/pushed %s, got %s" % (what, " ".join(f[:6]), want, got)]


# ---- crossfade and Helix amount sliders -----------------------------------------------------------

def judge_crossfade(f):
    """xfade  hasLoop start end flux helix pending crossfade slider | crossfade' label' sliderAfterSync"""
    has_loop, start, end, flux, helix, pending, xf = (int(v) for v in f[:7])
    v = float(f[7])
    got = (int(f[8]), unescape(f[9]), float(f[10]))
    looped = has_loop and start < end
    ignored = flux or not looped or ((helix or pending) and xf <= 0)
    n = xf
    if not ignored:
        length = max(1, end - start)
        v = min(max(v, 0.0), 100.0)
        n = max(0, rnd((v / 100.0) ** 2 * 50.0 / 100.0 * length))
        n = min(n, length // 2)
    label = "%d smp" % n if not ignored else None
    # The slider the card shows for that crossfade (the inverse mapping), as a later sync sets it.
    if looped:
        c = min(max(n / max(1, end - start) * 100.0, 0.0), 50.0) / 50.0
        # The slider moves in whole steps (interval 1): it shows the nearest one.
        position = float(rnd(min(max(math.sqrt(c) * 100.0, 0.0), 100.0)))
    else:
        position = 0.0
    problems = []
    head = "crossfade slider %s on loop %d..%d (flux %d helix %d pending %d, crossfade %d)" % (f[7], start, end, flux, helix, pending, xf)
    if got[0] != n or (label is not None and got[1] != label):
        problems.append("%s: want crossfade %d label %r, got %d %r" % (head, n, label, got[0], got[1]))
    if abs(got[2] - position) > 1e-9:
        problems.append("%s: want the synced slider at %.12f, got %.12f" % (head, position, got[2]))
    return problems


def judge_helix_amount(f):
    """helixamount  hasLoop start end helix pending assist slider | assist' label"""
    has_loop, start, end, helix, pending, assist = (int(v) for v in f[:6])
    v = float(f[6])
    got = (int(f[7]), unescape(f[8]))
    if has_loop and start < end and (helix or pending):
        v = min(max(v, 0.0), 100.0)
        assist = min(max(rnd(v), 0), 100)
        want = (assist, "%d%%" % rnd(v))
    else:
        want = (assist, got[1])
    return [] if want == got else ["helix amount %s (loop %d..%d helix %d pending %d): want %s, got %s" % (f[6], start, end, helix, pending, want, got)]


# ---- waveform marker drag -------------------------------------------------------------------------

def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def judge_drag(f):
    width, length, start, end, xf, move_both, down_x = (int(v) for v in f[:7])
    drags = [int(v) for v in f[7].split(",") if v]
    got = tuple(int(v) for v in f[8:13])
    head = "drag w %d len %d loop %d..%d xf %d both %d down %d to %s" % (width, length, start, end, xf, move_both, down_x, f[7])
    area_w, area_h = max(0, width), 100

    def to_x(p):
        t = min(max(p / max(length, 1), 0.0), 1.0)
        return f32(t * area_w)

    def to_sample(x):
        t = min(max(float(x) / max(area_w, 1), 0.0), 1.0)
        return rnd(t * length)

    def shown():
        return start < end

    target = 0
    if shown() and 0 <= down_x < area_w and 0 <= 50 < area_h:
        xs, xe, xc = to_x(start), to_x(end), to_x(end - xf)
        if abs(f32(down_x - xs)) <= 10.0:
            target = 1
        elif abs(f32(down_x - xe)) <= 10.0:
            target = 2
        elif xf > 0 and abs(f32(down_x - xc)) <= 10.0:
            target = 3
    s0, e0 = start, end
    down_sample = to_sample(down_x)
    l0 = max(1, e0 - s0)
    steps = 0
    for x in drags:
        if target == 0 or not shown():
            break
        a = to_sample(x)
        gap = max(1, xf + 1)
        clamps = length > 8
        steps += 1
        if target == 3:
            limit = max(0, min(int((end - start) / 2), start))
            xf = max(0, min(end - a, limit))
            continue
        if not move_both:
            if target == 1:
                start = max(0, min(a, max(0, end - gap))) if clamps else a
            else:
                min_end = start + gap
                end = max(min_end, min(a, max(min_end, length - 1))) if clamps else a
            continue
        delta = a - down_sample
        s = max(0, s0 + delta)
        e = e0 + delta if s0 + delta >= 0 else e0 - s0
        if e > length - 1:
            s += length - 1 - e
            e = length - 1
        m = min(max(s, 0), max(0, length - 2))
        u = max(m + 1, min(e, max(m + 1, length - 1)))
        if u - m != l0:
            u = max(m + 1, min(m + l0, max(m + 1, length - 1)))
            m = max(0, min(u - l0, max(0, u - 1)))
        if target == 1:
            if clamps:
                m = max(0, min(m, max(0, end - gap)))
            u = max(m + 1, min(m + l0, max(m + 1, length - 1)))
        else:
            if clamps:
                w = start + gap
                u = max(w, min(u, max(w, length - 1)))
            m = max(0, min(u - l0, max(0, u - 1)))
        start, end = m, u
    want = (start, end, xf, steps, 1 if target != 0 else 0)
    return [] if want == got else ["%s: want start/end/crossfade/steps/ended %s, got %s" % (head, want, got)]


# ---- trim -----------------------------------------------------------------------------------------

def original_value(i, ch):
    return ((i % 997) + 1) / 1000.0 * (1.0 if ch == 0 else -0.5)


def start_cut_fade(rate, new_length):
    sr = rate if rate > 1000 else 48000.0
    f = rnd(sr * 0.005)
    f = max(f, max(1, rnd(sr * 0.003)))
    f = min(f, rnd(sr * 0.007))
    return min(f, max(1, new_length - 1))


def trim_one(s, side, requested, fade):
    """The sample after the apply, and the frames treated (0: skipped). s: dict of inputs."""
    n = s["n"]
    looped = s["hasLoop"] and s["loopStart"] < s["loopEnd"] and not s["oneShot"]
    out = dict(length=n, loopStart=s["loopStart"], loopEnd=s["loopEnd"], authority=s["authority"],
               trimStart=s["trimStart"], trimEnd=s["trimEnd"], value=lambda i, ch: original_value(i, ch))
    if n < 2:
        return out, 0
    if side == 0:
        limit = min(n - 2, max(s["loopStart"] - s["xf"], 0)) if looped else max(n - s["trimEnd"] - 1, 0)
    else:
        limit = n - s["loopEnd"] - 32 if looped else max(n - s["trimStart"] - 1, 0)
        limit = max(limit, 0)
    if requested < 0:
        return out, 0
    amount = min(requested, limit)
    if amount <= 0:
        return out, 0
    new_length = n
    if fade:
        if side == 0:
            def value(i, ch, a=amount):
                v = original_value(i, ch)
                return v * (i / (a - 1)) if i < a and a > 1 else v
        else:
            p = max(n - amount, 0)

            def value(i, ch, a=amount, p=p):
                v = original_value(i, ch)
                if i < p:
                    return v
                j = i - p
                return v * (1.0 - j / (a - 1)) if a > 1 else 0.0
    else:
        new_length = n - amount
        if new_length < 2:
            return out, 0
        if side == 0:
            fl = start_cut_fade(s["rate"], new_length)

            def value(i, ch, a=amount, fl=fl):
                v = original_value(i + a, ch)
                return v * (i / (fl - 1)) if fl > 1 and i < fl else v
        else:
            def value(i, ch):
                return original_value(i, ch)
    out["value"] = value
    out["length"] = new_length
    if looped:
        ls, le = s["loopStart"], s["loopEnd"]
        if not fade:
            if side == 0:
                ls = max(ls - amount, 0)
                le = max(le - amount, ls + 1)
            else:
                ls = min(max(ls, 0), max(new_length - 2, 0))
                le = min(max(le, ls + 1), max(ls + 1, new_length - 1))
        out["loopStart"], out["loopEnd"], out["authority"] = ls, le, 1
    else:
        out["loopStart"] = out["loopEnd"] = 0
    out["trimStart"] = out["trimEnd"] = 0
    return out, amount


def trim_status(side, batch, fade, count, amount, new_length, requested, limit):
    start = side == 0
    if count == 0:
        return "%s trim not applied (requested %d, max allowed %d)." % ("Start" if start else "End", requested, limit)
    if batch:
        what = ("Start fade-in" if fade else "Start trim") if start else ("End fade-out" if fade else "End trim")
        return "%s applied to %d sample(s)." % (what, count)
    if fade:
        return "%s applied: %d samples." % ("Start fade-in" if start else "End fade-out", amount)
    return "%s trim applied: %d samples (new len %d)." % ("Start" if start else "End", amount, new_length)


def judge_trim(f):
    side, fade, batch, slider, clicked, k = (int(v) for v in f[:6])
    pos = 6
    samples = []
    for _ in range(k):
        n, rate, has_loop, one_shot, ls, le, xf, ts, te = f[pos:pos + 9]
        samples.append(dict(n=int(n), rate=float(rate), hasLoop=has_loop == "1", oneShot=one_shot == "1",
                            loopStart=int(ls), loopEnd=int(le), xf=int(xf), trimStart=int(ts), trimEnd=int(te),
                            authority=0))
        pos += 9
    status_got = unescape(f[pos])
    pos += 1
    c = samples[clicked]
    requested = max(slider, c["trimStart"] if side == 0 else c["trimEnd"])
    problems = []
    head = "trim side %d fade %d batch %d slider %d clicked %d" % (side, fade, batch, slider, clicked)

    count, amount, new_length = 0, 0, 0
    results = []
    for i, s in enumerate(samples):
        if batch or i == clicked:
            out, treated = trim_one(s, side, requested, fade == 1)
            if treated > 0:
                count, amount, new_length = count + 1, treated, out["length"]
        else:
            out, _ = trim_one(dict(s, n=0), side, requested, fade == 1)
            out["length"] = s["n"]
        results.append(out)

    # The clicked sample's limit, for the "not applied" text.
    n = c["n"]
    looped = c["hasLoop"] and c["loopStart"] < c["loopEnd"] and not c["oneShot"]
    if side == 0:
        limit = min(n - 2, max(c["loopStart"] - c["xf"], 0)) if looped else max(n - c["trimEnd"] - 1, 0)
    else:
        limit = n - c["loopEnd"] - 32 if looped else max(n - c["trimStart"] - 1, 0)
    limit = max(limit, 0)
    status = trim_status(side, batch == 1, fade == 1, count, amount, new_length, requested, limit)
    if status != status_got:
        problems.append("%s: want status %r, got %r" % (head, status, status_got))

    for i, out in enumerate(results):
        fields = f[pos:pos + 7]
        pos += 7
        want = (out["length"], out["loopStart"], out["loopEnd"], out["authority"], out["trimStart"], out["trimEnd"])
        got = tuple(int(v) for v in fields[:6])
        if out["trimStart"] or out["trimEnd"]:
            # An untreated sample keeps its previews, except that its card's refresh holds them
            # within the card's own limits (a preview stored past them comes down, never up).
            kept = tuple(g if 0 <= g <= w else -1 for g, w in zip(got[4:], want[4:]))
            want = want[:4] + kept
        if want != got:
            problems.append("%s sample %d (%s): want length/loop/authority/previews %s, got %s"
                            % (head, i, " ".join(f[6 + 9 * i:15 + 9 * i]), want, got))
        for probe in filter(None, fields[6].split(",")):
            idx, ch, value = probe.split(":")
            idx, ch, value = int(idx), int(ch), float(value)
            expected = out["value"](idx, ch)
            if abs(expected - value) > 2e-6 + 1e-5 * abs(expected):
                problems.append("%s sample %d: frame %d channel %d want %.7f, got %.7f" % (head, i, idx, ch, expected, value))
    return problems


# ---- root note ------------------------------------------------------------------------------------

NAMES = ["c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"]


def note_name(note, middle_c_is_3):
    if note < 0 or note > 127:
        return ""
    return NAMES[note % 12] + str(note // 12 - (2 if middle_c_is_3 else 1))


def leading_integer(text):
    """An optional sign, then decimal digits up to the first other character; none without digits."""
    t = text.strip()
    i, sign = 0, 1
    if t[:1] in ("+", "-"):
        sign = -1 if t[0] == "-" else 1
        i = 1
    j = i
    while j < len(t) and "0" <= t[j] <= "9":
        j += 1
    if j == i:
        return None
    return sign * int(t[i:j])


def tokens(text, separators):
    parts, cur = [], ""
    for ch in text:
        if ch in separators:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    parts.append(cur)
    return [p.strip() for p in parts if p.strip()]


def note_name_token(token, middle_c_is_3):
    up = token.upper()
    if len(up) < 2:
        return None
    classes = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
    if up[0] not in classes:
        return None
    pc, rest = classes[up[0]], up[1:]
    if up[1] == "#":
        pc, rest = pc + 1, up[2:]
    elif up[1] == "B":
        pc, rest = pc - 1, up[2:]
    octave = leading_integer(rest) if rest.strip() else None
    if octave is None:
        return None
    note = (pc + 12) % 12 + 12 * (octave + 1 + (1 if middle_c_is_3 else 0))
    return note if 0 <= note <= 127 else None


def parse_note(text, middle_c_is_3):
    t = text.strip()
    if not t:
        return None
    parts = tokens(t, "_")
    if len(parts) >= 3:
        n, lo, hi = (leading_integer(p) for p in parts[-3:])
        if n is not None and lo == 0 and hi == 127 and 0 <= n <= 127:
            return n
    number = leading_integer(t)
    if number is not None and 0 <= number <= 127:
        return number
    for token in reversed(tokens(t, " _-")):
        note = note_name_token(token, middle_c_is_3)
        if note is not None:
            return note
    return None


def stem_of(path):
    s = path.rfind("/") + 1
    d = path.rfind(".")
    stem = path[s:d] if d > s else path[s:]
    stem = stem.strip()
    for tag in ("_consolidated", "-consolidated", " consolidated"):
        if stem.endswith(tag):
            stem = stem[: -len(tag)].strip()
    return stem


def peel_round_robin(t):
    if len(t) <= 4:
        return None
    j = len(t)
    while j > 0 and t[j - 1].isdigit() and t[j - 1] in "0123456789":
        j -= 1
    digits = len(t) - j
    if digits < 1 or digits > 3:
        return None
    while j > 0 and t[j - 1] in " \t":
        j -= 1
    if j < 2 or t[j - 2:j].lower() != "rr":
        return None
    j -= 2
    if j < 1 or t[j - 1] not in " \t":
        return None
    while j > 0 and t[j - 1] in " \t":
        j -= 1
    return t[:j]


def peel_velocity(t):
    if len(t) <= 2:
        return None
    j = len(t)
    while j > 0 and t[j - 1] in "0123456789":
        j -= 1
    digits = len(t) - j
    if digits < 1 or digits > 3 or j < 2 or t[j - 1] not in "VvUu" or t[j - 2] != " ":
        return None
    j -= 1
    while j > 0 and t[j - 1] == " ":
        j -= 1
    return t[:j]


def peel_dynamics(t):
    low = t.lower()
    if len(t) >= 3 and low.endswith(" mf"):
        return t[:-3].rstrip()
    if len(t) >= 2 and (low.endswith(" f") or low.endswith(" p")) and len(t) > 2:
        return t[:-2].rstrip()
    return None


def split_tags(name):
    current, tail = name.rstrip(), ""
    while True:
        base = current.rstrip()
        for peel in (peel_round_robin, peel_velocity, peel_dynamics):
            shorter = peel(base)
            if shorter is not None and len(shorter) < len(current):
                break
        else:
            return current, tail
        tail = current[len(shorter):] + tail
        current = shorter


def judge_root(f):
    middle, old_root = f[0] == "1", int(f[1])
    path, export_name, typed = unescape(f[2]), unescape(f[3]), unescape(f[4])
    got = (f[5], int(f[6]), unescape(f[7]), unescape(f[8]), unescape(f[9]), int(f[10]))
    text = typed.strip()
    root, name = old_root, export_name
    if not text:
        outcome, root = "cleared", -1
    else:
        note = parse_note(text, middle)
        if note is None:
            outcome = "rejected"
        else:
            outcome, root = "set", note
            stem = stem_of(path)
            current, tail = split_tags(export_name)
            if 0 <= old_root <= 127:
                token = " " + note_name(old_root, middle)
                if current.lower().endswith(token.lower()):
                    current = current[: -len(token)].rstrip()
            new_note = " " + note_name(root, middle)
            if export_name == "" or export_name == stem or export_name.startswith(stem + " "):
                name = stem + new_note + tail
            else:
                name = (current if current else stem) + new_note + tail
    # The card shows the export name with ".wav", or the file's own name while there is none.
    shown = name + ".wav" if name else "source file.wav"
    want = (outcome, root, name, note_name(root, middle), shown, 0 if outcome == "rejected" else 1)
    if want != got:
        return ["root %r on %r (old %d, C3=%d, %r): want %r, got %r" % (typed, export_name, old_root, middle, path, want, got)]
    return []


# ---- undo -----------------------------------------------------------------------------------------

def judge_undo(f):
    state, undo, redo = f[0], [], []
    problems = []
    for step, op in enumerate(f[1:]):
        kind, after, u, r = op.split(":")
        if kind == "E":
            redo = []
            undo = undo[-4:] + [state]
            state = after
        elif kind == "S":
            state = after
        elif kind == "N":
            redo = []
            if after != state:
                problems.append("undo run %s, step %d: a trim that treated nothing changed the state" % (f[0], step))
        elif kind == "U":
            if undo:
                redo.append(state)
                state = undo.pop()
        elif kind == "R":
            if redo:
                undo = (undo + [state])[-5:]
                state = redo.pop()
        if (after, int(u), int(r)) != (state, len(undo), len(redo)):
            problems.append("undo run %s, step %d (%s): want state %s with %d undo / %d redo, got %s with %s / %s"
                            % (f[0], step, kind, state, len(undo), len(redo), after, u, r))
            break
    return problems


def judge_rows(lines):
    problems, rows = [], 0
    for line in lines:
        line = line.rstrip("\n")
        if not line:
            continue
        fields = line.split("\t")
        rows += 1
        judge = {"xfade": judge_crossfade, "helixamount": judge_helix_amount, "drag": judge_drag, "nudge": judge_nudge,
                 "headernudge": judge_header_nudge, "trim": judge_trim, "root": judge_root, "undo": judge_undo}[fields[0]]
        problems += judge(fields[1:])
    return problems, rows


def probes(values):
    return ",".join("%d:0:%.8f" % (i, v) for i, v in values)


# The rules' own examples, worked by hand: the reader must agree with each, and must refuse each
# one with a wrong answer.
EXAMPLES = [
    # Typing 60 sets c3 on Piano; a stem's round robin and velocity survive; the user's own name keeps
    # its dynamics and loses the old note in any case; an equal stem keeps its note as text; Return
    # on junk reverts; an empty entry clears.
    "root\t1\t-1\t/samples/Piano.wav\tPiano\t60\tset\t60\tPiano c3\tc3\tPiano c3.wav\t1",
    "root\t1\t60\t/samples/Piano.wav\tPiano c3 v100 rr2\td3\tset\t62\tPiano d3 v100 rr2\td3\tPiano d3 v100 rr2.wav\t1",
    "root\t1\t60\t/samples/Piano.wav\tMy Lead C3 mf\te3\tset\t64\tMy Lead e3 mf\te3\tMy Lead e3 mf.wav\t1",
    "root\t1\t-1\t/samples/Pad C3.wav\tPad C3\td3\tset\t62\tPad C3 d3\td3\tPad C3 d3.wav\t1",
    "root\t1\t62\t/samples/Piano.wav\tPiano\txyz\trejected\t62\tPiano\td3\tPiano.wav\t0",
    "root\t1\t62\t/samples/Piano.wav\tPiano\t\tcleared\t-1\tPiano\t\tPiano.wav\t1",
    # Nudges: the start by -5 at 3 gives 0; the end by +5 at length - 2 gives length - 1; never
    # shorter than the crossfade + 1.
    "nudge\t48000\t3\t40000\t0\t-5\t0\t0\t40000\t1\t1",
    "nudge\t48000\t8000\t47998\t0\t0\t5\t8000\t47999\t1\t1",
    "nudge\t48000\t100\t110\t4\t5\t0\t105\t110\t1\t1",
    "headernudge\t48000\t0\t40000\t0\t-1\t0\t0\t40000\t1\t0",
    # A start cut of 1000 frames at 48 kHz before a loop at 30000 with a 2000-frame crossfade: the
    # loop moves to 29000, the first 240 frames rise from 0.
    "trim\t0\t0\t0\t1000\t0\t1\t96000\t48000\t1\t0\t30000\t60000\t2000\t1000\t0\t"
    "Start trim applied: 1000 samples (new len 95000).\t95000\t29000\t59000\t1\t0\t0\t"
    + probes([(0, 0.0), (120, ((1120 % 997) + 1) / 1000 * 120 / 239), (239, ((1239 % 997) + 1) / 1000), (240, ((1240 % 997) + 1) / 1000)]),
    # An end trim on a loop ending 32 frames before the end: nothing allowed.
    "trim\t1\t0\t0\t100\t0\t1\t5000\t48000\t1\t0\t1000\t4968\t0\t0\t100\t"
    "End trim not applied (requested 100, max allowed 0).\t5000\t1000\t4968\t0\t0\t100\t",
    # One-frame fades: the start keeps its frame, the end silences its last one.
    "trim\t0\t1\t0\t1\t0\t1\t100\t48000\t0\t0\t0\t0\t0\t1\t0\t"
    "Start fade-in applied: 1 samples.\t100\t0\t0\t0\t0\t0\t" + probes([(0, 0.001)]),
    "trim\t1\t1\t0\t1\t0\t1\t100\t48000\t0\t0\t0\t0\t0\t0\t1\t"
    "End fade-out applied: 1 samples.\t100\t0\t0\t0\t0\t0\t" + probes([(98, 0.099), (99, 0.0)]),
    # The crossfade slider on a 1000-frame loop: 50 gives 125, 100 gives 500; 3 frames at 100 give 1;
    # 1001 frames at 100 give 500 (capped from 501).
    "xfade\t1\t10000\t11000\t0\t0\t0\t0\t50\t125\t125 smp\t50",
    "xfade\t1\t10000\t11000\t0\t0\t0\t0\t100\t500\t500 smp\t100",
    "xfade\t1\t10000\t10003\t0\t0\t0\t0\t100\t1\t1 smp\t82",
    "xfade\t1\t10000\t11001\t0\t0\t0\t0\t100\t500\t500 smp\t100",
    "xfade\t1\t10000\t11000\t1\t0\t0\t40\t80\t40\t-\t28",
    # Stack order: A, B, C pushed with D live; undo gives C, then B; redo gives C; a push empties redo.
    "undo\tA\tE:B:1:0\tE:C:2:0\tE:D:3:0\tU:C:2:1\tU:B:1:2\tR:C:2:1\tE:X:3:0",
    # Six edits keep the newest five; a trim that treated nothing on a full stack costs no step.
    "undo\tS0\tE:S1:1:0\tE:S2:2:0\tE:S3:3:0\tE:S4:4:0\tE:S5:5:0\tE:S6:5:0\tN:S6:5:0\tU:S5:4:1",
]
WRONG = [
    EXAMPLES[1].replace("Piano d3 v100 rr2\td3", "Piano d3 rr2 v100\td3"),
    EXAMPLES[6].replace("\t0\t40000\t1\t1", "\t1\t40000\t1\t1"),
    EXAMPLES[9].replace("\t1\t0", "\t1\t1"),
    EXAMPLES[10].replace("29000\t59000", "29000\t60000"),
    EXAMPLES[12].replace("0:0:0.00100000", "0:0:0.00000000"),
    EXAMPLES[14].replace("\t125\t125 smp", "\t124\t124 smp"),
    EXAMPLES[-1].replace("N:S6:5:0", "N:S6:4:0"),
]


def self_test():
    problems, _ = judge_rows(EXAMPLES)
    for row in WRONG:
        wrong, _ = judge_rows([row])
        if not wrong:
            problems.append("a wrong answer passed: " + row[:120])
    for p in problems:
        print(p)
    print("self-test: %d examples, %d wrong answers, %s" % (len(EXAMPLES), len(WRONG), "failed" if problems else "passed"))
    return 1 if problems else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    with open(sys.argv[1], encoding="utf-8") as table:
        problems, rows = judge_rows(table)
    for p in problems[:60]:
        print(p)
    if not rows:
        print("no rows")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
