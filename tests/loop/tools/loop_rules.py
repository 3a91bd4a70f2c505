#!/usr/bin/env python3
"""An independent judge of the loop engine's rules, written from the rules alone (plain Python, no
program code): placement, windows and lengths, the search primitives, sound regions, seam scores,
snaps and seam quality, silence trimming, X-ray crossfade renders, release tails and zone
smoothing. For each row it works the answer out itself and compares it with the program's.

Input (argv[1]): UTF-8 lines, each a JSON object {"rule": name, "in": {...}, "out": {...}}. A row
{"rule": "signal", "in": {"id": k, "x": [...]}} names a signal that later rows read as "sig": k, and
{"rule": "buffer", "in": {"id": k, "ch": [[...], ...]}} a buffer of channels read as "buf": k.
Prints one line per disagreement (rule, input, program's answer, own answer) and exits 1 when
there is any, 0 otherwise; a rule it does not know is a disagreement too.

The shape correlations of the seam measures (seamCost's shape and period-shape terms, seamShape's
shape and derivative correlations) compare the stretch that ends at the loop start with the stretch
that ends at the loop end, i.e. what plays before the jump with what the recording has before the
loop start; where there is no room before the start they compare the stretches that begin at each
point. (Taken literally, the rules compare the audio after the start with the audio before the
end, which a loop of whole periods does not line up, so a perfect seam would score as a poor one.)

The active region judges each frame by its short peak envelope (the largest frame peak over the
20 ms the walk has just covered, forward or back) rather than by the frame alone: a tone crosses
zero twice a period, so frames alone seldom form the runs the onset and release need.

The seam quality compares the frame at the loop end (the one the jump replaces) with the frame at
the start, the slopes arriving at each, and the stretches that end at each (rules that compare the
last looped frame with the first count the wave's own step as a jump, and stretches that begin at
the start with ones that end at the end measure the signal at a lag).

An X-ray crossfade over full scale is limited continuously (clamped to -1..1): a tanh limiter
applied only beyond full scale would turn 1.0001 into 0.76, an audible click.

Loop ends are exclusive: when silence is cut, a loop end is limited to the new length (not to the
new last frame, which would drop that frame from the loop).

Conventions of the rules: round() is to the nearest integer with halves away from zero; clamp(x,
lo, hi) = max(lo, min(x, hi)) (lo wins); integer division truncates toward zero; products marked
single precision are taken in 32-bit floats (f32 below).
"""
import json
import math
import struct
import sys


def f32(v):
    return struct.unpack('f', struct.pack('f', v))[0]


def rnd(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def trunc(v):
    return int(math.trunc(v))


def idiv(a, b):
    return trunc(a / b) if b else 0


def clamp(x, lo, hi):
    return max(lo, min(x, hi))


# ---------------------------------------------------------------- loop search interface

def clamp_region(s, e, xf, lo, hi):
    s = max(lo, min(s, hi - 2))
    e = max(s + 2, min(e, hi))
    xf = max(0, min(xf, max(1, e - s) // 2))
    return s, e, xf


def sustain_quantities(a, b, long_loop):
    r = b - a
    S = max(256, math.floor(0.45 * r))
    E = a + math.ceil(0.88 * r)
    T = a + (rnd(0.96 * r) if long_loop else rnd(0.9 * r))
    L = a + (math.floor(0.42 * r) if long_loop else math.floor(0.5 * r))
    return S, E, T, L


def half_crossfade(xf, s, e):
    return max(0, min(xf, max(1, e - s) // 2))


def force_sustain(s, e, xf, a, b, long_loop):
    if b <= a + 32:
        return s, e, xf
    S, E, T, L = sustain_quantities(a, b, long_loop)
    s = clamp(s, a, b - 2)
    e = max(a + 2, min(e, b))
    if e >= E and e - s >= S and s <= L:
        if long_loop:
            e = max(e, min(T, b))
        ls = s
        le = max(s + 2, min(e, b))
        return ls, le, half_crossfade(xf, ls, le)
    s = max(a, min(s, L))
    e = max(e, min(E, b))
    if long_loop:
        e = max(e, min(T, b))
    if e - s < S:
        s = e - S
        if s < a:
            s = a
            e = min(a + S, b)
    if e < E:
        e = min(max(E, s + S), b)
    if e - s < S:
        s = max(a, e - S)
    s = max(a, min(L, s))
    if e < s + S:
        e = min(s + S, b)
    t = E
    if s + 2 > t:
        t = s + 2
    if t > b:
        t = b
    e = max(e, t)
    if e - s < S:
        e = b
        s = max(a, b - S)
    ls = max(a, min(b - 2, s))
    le = max(ls + 2, min(e, b))
    return ls, le, half_crossfade(xf, ls, le)


def fit_sustain(s, e, xf, a, b, long_loop):
    if b <= a + 32:
        return s, e, xf
    S, E, T, L = sustain_quantities(a, b, long_loop)
    e0 = max(a + 2, min(e, b))
    late = e0 >= E
    if late:
        s0 = clamp(s, a, b - 2)
        if e0 - s0 >= S and s0 <= L:
            ee = e0
            if long_loop:
                ee = max(ee, min(T, b))
            ls = s0
            le = max(s0 + 2, min(ee, b))
            return ls, le, half_crossfade(xf, ls, le)
    ls, le, lx = force_sustain(s, e, xf, a, b, long_loop)
    if late and le < e0:
        le = e0
    return ls, le, lx


def usable_region(rs, re, n):
    if rs is None or re is None or n < 4 or not re > rs + 2:
        return None
    lo = clamp(rs, 0, n - 2)
    hi = max(lo + 2, min(re, n - 1))
    return lo, hi


# ---------------------------------------------------------------- crossfade lengths and curves

def note_frequency(note):
    if note < 0 or note > 127:
        return 0.0
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def helix_length(length, start, fraction):
    if not fraction > 0 or length < 1 or start < 1:
        return 0
    c = rnd(length * fraction)
    if c < 9:
        return 0
    return min(max(c, 16), start, length // 2)


def tag_kind(tag):
    t = tag.strip().lower()
    return t if t in ('flux', 'helix') else 'xray'


def helix_fraction(assist):
    a = f32(float(clamp(assist, 0, 100)))
    return f32(f32(a / 100.0) * f32(0.7))


def xray_length(start, eff_end, requested, rate, root, flux):
    half = max(1, eff_end - start) // 2
    cap = min(start, half)
    x = max(0, min(requested, cap))
    if flux:
        x = 0
    if x < 8 or start + x >= eff_end:
        return 0
    freq = note_frequency(root) if root >= 0 else 0.0
    if rate > 0 and root >= 0 and freq > 0 and rate / freq > 8.0:
        p = rate / freq
        k = max(2, rnd(x / p))
        x = rnd(k * p)
        x = min(x, cap)
        x = max(x, 8)
    return 0 if start + x >= eff_end else x


def effective_crossfade(start, end, requested, length, rate, root, tag, assist):
    kind = tag_kind(tag)
    eff_end = max(start, end)
    loop_length = max(1, eff_end - start)
    if kind == 'helix':
        L = helix_length(loop_length, start, helix_fraction(assist))
        if L > 8 and start - L >= 0 and eff_end - L >= 0 and start <= length and eff_end <= length:
            return L
        return 0
    return xray_length(start, eff_end, requested, rate, root, kind == 'flux')


def crossfade_gains(t, curve):
    if t != t or t >= 1:
        t = 1.0
    if t < 0:
        t = 0.0
    name = curve.strip().lower()
    if name not in ('linear', 'smooth', 'late'):
        name = 'equal'
    if name == 'late':
        w = f32(t ** 3.6)
    elif name == 'smooth':
        w = (3 - 2 * t) * t * t
    else:
        w = t
    if name == 'linear':
        return 1 - w, w
    return math.cos(w * math.pi / 2), math.sin(w * math.pi / 2)


# ---------------------------------------------------------------- Flux, X-ray and Helix sizes

def period_aligned_end(start, end, p, min_length, max_end):
    floor_end = start + min_length
    if p <= 1e-6 or max_end <= floor_end:
        return max(floor_end, min(end, max_end))
    k = max(1, rnd((end - start) / p))
    g = start + rnd(k * p)
    while g > max_end:
        if k <= 1:
            g = max_end
            break
        k -= 1
        g = start + rnd(k * p)
    if g - start < min_length:
        g = min(max_end, start + rnd(max(1, math.ceil(min_length / p)) * p))
    return g if g - start >= min_length else floor_end


def flux_window(rs, re, rate, hs, he, fraction, refine):
    min_len = max(512, rnd(0.2 * rate))
    if hs is not None and he is not None and he > hs + 2:
        s = clamp(hs, rs, re - 2)
        e = max(s + 2, min(he, re - 1))
        span = max(32, e - s)
        f = max(f32(min(f32(fraction), f32(0.5))), f32(0.01))
        if refine:
            f = f32(f * f32(0.65))
        product = f32(span * f)
        sw = max(24, rnd(product))
        ew = max(32, rnd(f32(product * f32(1.35))))
        lo = max(rs, min(s - sw, re - 2))
        hi = max(lo + 2, min(e + ew, re))
        min_len = max(32, min(rnd(0.6 * span), min_len))
        return lo, hi, min_len
    return rs, re, min_len


def flux_radii(period, root_period, rate):
    out = {}
    start_radius, end_radius = 28, 36
    if period is not None and period > 8:
        start_radius = max(28, rnd(period))
        end_radius = max(36, rnd(rnd(period) * 1.2))
    out['polishStart'], out['polishEnd'] = start_radius, end_radius
    if root_period and period is not None:
        out['crossing'] = clamp(rnd(0.5 * period), 8, 320)
        out['pairing'] = clamp(rnd(0.5 * period), 12, 320)
    else:
        out['crossing'] = clamp(rnd(0.003 * rate), 8, 256)
        out['pairing'] = clamp(rnd(0.003 * rate), 12, 256)
    if root_period and period is not None and period > 8:
        out['phase'] = max(4, rnd(0.25 * period))
        out['finalStart'] = max(8, min(rnd(period / 8), 40))
        out['finalEnd'] = max(8, min(rnd(period / 6), 48))
    else:
        out['phase'] = out['finalStart'] = out['finalEnd'] = 0
    return out


def xray_sizes(rate):
    w = clamp(rnd(0.0007 * rate), 8, 42)
    corr = clamp(rnd(0.03 * rate), 256, 1800)
    step = 4 if corr > 3000 else (2 if corr > 1400 else 1)
    win = clamp(math.floor(0.12 * rate), 1024, 12000)
    lag_min = max(16, min(math.floor(rate / 1200), win - 4))
    lag_max = max(lag_min + 1, min(math.floor(rate / 45), math.floor(0.5 * win)))
    return dict(endRadius=w, correlationLength=corr, correlationStep=step, periodWindow=win,
                lagMin=lag_min, lagMax=lag_max)


def xray_proposed_crossfade(confidence, seam_step, rate, loop_length):
    if confidence > 0.94 and seam_step < 0.08:
        p = 0
    elif confidence > 0.9 and seam_step < 0.12:
        p = max(8, rnd(0.0012 * rate))
    elif confidence > 0.84:
        p = max(12, rnd(0.0028 * rate))
    else:
        p = max(16, min(rnd(0.02 * rate), rnd(f32(f32(0.14) * f32(loop_length))), rnd(0.011 * rate)))
    return max(0, min(p, idiv(loop_length, 3)))


def helix_layout(rate, n):
    N = clamp(rnd(0.02 * rate), 256, 4096)
    H = clamp(rnd(0.01 * rate), 64, 2048)
    B = max(1, idiv(n - N, H) + 1)
    return dict(blockLength=N, hop=H, blockCount=B, onsetSkipBlocks=max(2, rnd(0.18 * rate / H)),
                minimumSustainBlocks=max(4, rnd(0.2 * rate / H)))


def helix_assist_radius(assist, loop_length):
    a = max(0.0, min(f32(assist / 100.0), 1.0))
    return max(64, rnd(f32(f32(f32(f32(0.12) * a) + f32(0.06)) * f32(max(1, loop_length)))))


def xray_driver_crossfade(search_crossfade, loop_length):
    span = max(1, loop_length)
    c = rnd(0.8 * max(search_crossfade, rnd(0.2 * span)))
    return 0 if c < 0 else min(c, span // 2)


# ---------------------------------------------------------------- windows and the Easy range

def easy_range(stored_start, stored_end):
    """The range as the setter stores it and as it reads back through the read clamps."""
    start = clamp(stored_start, 30, 65)
    end = start + 30 if stored_end < start + 30 else min(stored_end, 95)
    start = clamp(start, 30, 65)
    end = start + 30 if end < start + 30 else min(end, 95)
    return start, end


def default_windows(frames, active, max_length):
    n = max(2, min(max_length, frames)) if max_length >= 1 else max(2, frames)
    s, e = active
    a = clamp(s, 0, n - 2)
    b = max(a + 2, min(e, n - 1))
    d = max(8, b - a)
    p35 = clamp(a + rnd(0.35 * d), a, b - 2)
    p50 = max(p35, min(a + rnd(0.5 * d), b - 2))
    p75 = max(p50 + 2, min(a + rnd(0.75 * d), b - 1))
    p90 = max(p75, min(a + rnd(0.9 * d), b - 1))
    if p50 >= p75 - 1:
        p50 = max(p35, p75 - 2)
        p75 = min(p50 + 2, b - 1)
        p90 = max(p90, p75)
    return [p35, p50, p75, p90]


def sustain_span(sustain, length):
    """The sustain span of a sample without audio: its autosampled sustain, else the whole sample."""
    if sustain > 0:
        return 0, min(length - 1, sustain), 'sustain'
    return 0, length - 1, 'whole'


def easy_windows(length, sustain, windows, sp, ep):
    sl, sh, el, eh = windows
    if length < 4:
        return windows
    zs, ze, _ = sustain_span(sustain, length)
    f = clamp(zs, 0, length - 2)
    g = min(length - 1, ze) if ze >= f + 2 else f + 2
    if length < 800:
        return windows
    short = g - f < 64
    if short:
        lo = max(0, rnd(0.28 * length))
        hi = min(trunc(0.48 * length), length - 3)
        end_min = max(0, rnd(0.88 * length))
        top = length - 1
    else:
        sf = sp * 0.01
        d = g - f
        lo = max(0, f + rnd(d * sf))
        hi = min(f + trunc(min(sf + 0.12, 0.95) * d), length - 3)
        end_min = max(0, f + rnd(ep * 0.01 * d))
        top = g
    sl = min(hi, max(sl, lo))
    sh = min(hi, max(sh, sl))
    if sh < sl:
        sh = min(sl, hi)
    el = max(el, max(end_min, sh + 2))
    eh = min(top, max(eh, el))
    if el >= eh:
        base = length if short else g
        el = max(sh + 2, min(base - 3, end_min))
        eh = top
    if el >= eh:
        el = max(sl + 2, eh - 2)
    if sh >= el:
        sh = max(sl, el - 3)
    return [sl, sh, el, eh]


def effective_sustain_length(locked, sustain, length):
    if locked > 0 and length >= 800 and sustain > 0:
        c = min(length, sustain + 1)
        return c if 800 <= c < length else length
    return length


# ---------------------------------------------------------------- placement rules

def span_guard(sustain, length):
    zs, ze, kind = sustain_span(sustain, length)
    if kind == 'sustain':
        return (zs, ze) if ze >= 64 else None
    return (zs, ze) if length > 799 else None


def widening_cap(xf, s, e, flux, helix):
    if flux or helix:
        return xf
    span = e - s
    c = max(xf, rnd(0.2 * span))
    return 0 if c < 0 else min(c, span // 2)


def limit_late_start(m, length, sf):
    s, e = m['start'], m['end']
    if m['authority'] != 0 or length < 4 or s >= e:
        return m
    span = span_guard(m['sustain'], length)
    if span is None:
        return m
    zs, ze = span
    limit = zs + trunc(min(sf + 0.12, 0.95) * (ze - zs))
    if s <= limit:
        return m
    m = dict(m)
    m['start'] = limit
    if limit + 2 >= e:
        m['end'] = min(limit + max(2, e - s), ze)
    if limit >= m['end']:
        m['end'] = min(limit + 2, ze)
    return m


def seed_easy(m, length, sf, ef):
    if m['authority'] != 0 or not m['has'] or m['end'] <= m['start'] or length < 800:
        return m
    span = span_guard(m['sustain'], length)
    if span is None:
        return m
    zs, ze = span
    d = ze - zs
    lo = zs + rnd(d * sf)
    hi = min(ze, zs + rnd(d * ef))
    min_span = max(256, trunc(0.35 * d))
    s, e = m['start'], m['end']
    if s < lo:
        e = min(hi, e + (lo - s))
        s = lo
    if e > hi:
        s = max(lo, s - (e - hi))
        e = hi
    if e - s < min_span:
        need = min_span - (e - s)
        grow = min(max(0, hi - e), need)
        e += grow
        need -= grow
        if need > 0:
            s -= min(max(0, s - lo), need)
    s = max(lo, min(s, hi - 2))
    e = min(hi, max(e, s + 2))
    if e <= s + 2:
        return m
    m = dict(m)
    m['start'], m['end'], m['has'] = s, e, True
    if not m['helix']:
        m['xf'] = 0 if m['xf'] < 0 else min(m['xf'], max(1, e - s) // 2)
    return m


def easy_windows_of_note(length, sustain, windows, sf, ef):
    if length < 800:
        return windows
    span = span_guard(sustain, length)
    if span is None or span[1] - span[0] < 64:
        return windows
    zs, ze = span
    d = ze - zs
    x = min(sf + 0.18, ef - 0.01)
    sl = zs + rnd(d * sf)
    sh = max(sl + 1, zs + rnd(d * x))
    el = max(sh + 2, zs + rnd(max(ef - 0.1, x + 0.01) * d))
    eh = max(el + 1, min(zs + rnd(d * ef), ze))
    sh = max(sh, sl)
    el = max(el, sh + 2)
    eh = max(eh, el)
    return [sl, sh, el, eh]


def minimum_span(m, windows, rate):
    sl, sh, el, eh = windows
    if m['authority'] != 0 or not m['has'] or m['start'] >= m['end']:
        return m
    length = max(2, m['length'])
    min_span = max(3, min(max(3, eh - sl - 2), max(3, trunc(0.45 * length), trunc(rnd(0.4 * max(1, rate))))))
    s, e = m['start'], m['end']
    if e - s >= min_span:
        return m
    need = min_span - (e - s)
    grow = min(max(0, eh - e), need)
    e += grow
    need -= grow
    if need > 0:
        shrink = min(max(0, s - sl), need)
        s -= shrink
        need -= shrink
        if need > 0:
            e = min(e + need, eh)
    s2 = clamp(s, sl, sh)
    e2 = max(max(s2 + 2, el), min(max(e, s + 2), eh))
    if e2 <= s2 + 2:
        return m
    m = dict(m)
    m['start'], m['end'], m['has'] = s2, e2, True
    m['xf'] = widening_cap(m['xf'], s2, e2, m['flux'], m['helix'])
    return m


def sustain_placement(m, length, windows, analysis_length, sp, ep):
    """The import's final placement of a found loop, for a sample whose span is its autosampled
    sustain (no audio is read). The widening crossfade cap is taken once, on the loop the steps
    leave, rather than on the loop of the minimum-span step that later steps may move again."""
    sf, ef = sp * 0.01, ep * 0.01
    if m['authority'] != 0 or not m['has'] or m['end'] <= m['start'] or length < 4:
        return m
    before = dict(m)
    locked = m['locked'] > 0
    if analysis_length > 0:
        L = max(4, min(analysis_length, length))
    else:
        L = effective_sustain_length(m['locked'], m['sustain'], length)
    w = easy_windows(L, m['sustain'], list(windows), sp, ep)
    if locked:
        w = easy_windows_of_note(length, m['sustain'], w, sf, ef)
    sl, sh, el, eh = w
    m = limit_late_start(m, L, sf)
    if not m['helix'] and m['has'] and m['end'] > m['start']:
        zs, ze, _ = sustain_span(m['sustain'], L)
        zspan = max(1, ze - zs)
        min_span = max(3, min(max(3, eh - sl - 2), max(256, trunc(0.35 * zspan)), max(256, trunc(0.45 * L))))
        s, e = m['start'], m['end']
        if e - s < min_span:
            need = min_span - (e - s)
            grow = min(max(0, eh - e), need)
            e += grow
            need -= grow
            if need > 0:
                shrink = min(max(0, s - sl), need)
                s -= shrink
                need -= shrink
                if need > 0:
                    e = min(e + need, eh)
            e = max(e, s + 2)
        target = min(max(el, zs + rnd(0.82 * zspan)), eh)
        if e < target:
            shift = min(sh - s, eh - e, target - e)
            if shift > 0:
                s += shift
                e += shift
        s2 = clamp(s, sl, sh)
        e2 = max(max(s2 + 2, el), min(e, eh))
        if e2 > s2 + 1:
            m = dict(m)
            m['start'], m['end'], m['has'] = s2, e2, True
            m['xf'] = widening_cap(m['xf'], s2, e2, m['flux'], m['helix'])
    if m['authority'] == 0 and L >= 800 and m['start'] < m['end']:
        span = span_guard(m['sustain'], L)
        if span is not None:
            zs, ze = span
            target = zs + rnd(sf * (ze - zs))
            if m['start'] < target:
                m = dict(m)
                old_span = max(2, m['end'] - m['start'])
                m['start'] = target
                if m['end'] < target + old_span:
                    m['end'] = min(target + old_span, ze)
                if m['end'] <= target + 1:
                    m['end'] = min(target + 2, ze)
    m = limit_late_start(m, L, sf)
    if locked:
        m = seed_easy(m, length, sf, ef)
    m = dict(m)
    # The crossfade follows the loop the rules leave: a loop that moved gets the widening cap on
    # its final span, one that ends where it began keeps its crossfade.
    if (m['start'], m['end']) == (before['start'], before['end']):
        m['xf'] = before['xf']
    else:
        m['xf'] = widening_cap(m['xf'], m['start'], m['end'], m['flux'], m['helix'])
    m['has'] = m['end'] > m['start']
    return m


# ---------------------------------------------------------------- seam scoring, smoothing text

def midi_to_frequency(note):
    if note < 0 or note > 127:
        return 0.0
    return f32(f32(440.0) * f32(2.0 ** f32((note - 69) / 12.0)))


def one_pole(rate, cutoff):
    if rate <= 0 or cutoff <= 0:
        return 0.0
    return clamp(1.0 - math.exp(-2.0 * math.pi * cutoff / rate), 0.0, 1.0)


def smoothing_text(r):
    total = r['loudnessCorrections'] + r['brightnessCorrections'] + r['widthCorrections']
    if not r['applied'] or total < 1:
        return ''
    text = 'Zone smoothing: %d correction(s) across %d zone(s)' % (total, r['zoneCount'])
    if r['loudnessCorrections'] > 0:
        text += ' - loudness %d (max %.2f dB)' % (r['loudnessCorrections'], r['largestLoudnessChangeDb'])
    if r['brightnessCorrections'] > 0:
        text += ' - brightness %d (max %.2f dB tilt)' % (r['brightnessCorrections'], r['largestTiltChangeDb'])
    if r['widthCorrections'] > 0:
        text += ' - width %d (max %.1f %%)' % (r['widthCorrections'], r['largestWidthChange'] * 100.0)
    return text


# ---------------------------------------------------------------- shared search primitives

LARGEST = 3.4028234663852886e38


def at(x, i):
    return x[i] if 0 <= i < len(x) else 0.0


def clamp01(v):
    return min(max(v, 0.0), 1.0)


def corr01(r):
    return clamp01((r + 1.0) / 2.0)


def percentile_of(values, fraction):
    if not values:
        return 0.0
    v = sorted(values)
    return v[max(0, min(len(v) - 1, math.floor(f32(f32(len(v) - 1) * f32(fraction)))))]


def correlate(x, a, b, length, step):
    P = Q = C = 0.0
    k = 0
    while k < length:
        p, q = at(x, a + k), at(x, b + k)
        P += p * p
        Q += q * q
        C += p * q
        k += step
    return C / (math.sqrt(P * Q) + 1e-12)


def sign(v):
    return (v > 0) - (v < 0)


def slope_sign(x, position):
    p = max(1, min(position, len(x) - 2))
    return sign(at(x, p + 1) - at(x, p - 1))


def pitch_period(x, lo, hi, rate):
    n = len(x)
    if n < 1024 or rate < 1000:
        return None
    W = clamp(rnd(0.1 * rate), 1024, 12000)
    g = clamp(lo, 0, n - 2)
    h = max(g + 2, min(hi, n - 1))
    centre = idiv(g + h, 2)
    r = clamp(centre - idiv(W, 2), 0, max(0, n - W - 1))
    if r + W >= n:
        return None
    min_lag = max(12, min(math.floor(rate / 1400), W - 4))
    max_lag = max(min_lag + 1, min(math.floor(rate / 35), math.floor(0.55 * W)))
    best, best_lag = None, 0
    for lag in range(min_lag, max_lag + 1):
        P = Q = C = 0.0
        for k in range(0, W - lag, 2):
            p, q = x[r + k], x[r + lag + k]
            P += p * p
            Q += q * q
            C += p * q
        c = C / (math.sqrt(P * Q) + 1e-12)
        if best is None or c > best:
            best, best_lag = c, lag
    if best_lag > 0 and best is not None and best >= 0.15:
        return float(best_lag)
    return None


def rms_of(x, start, count):
    total = 0.0
    for i in range(start, start + count):
        v = at(x, i)
        total += v * v
    return math.sqrt(total / count) if count > 0 else 0.0


def level_ratio(x, start, end, c):
    before = rms_of(x, start, c)
    return rms_of(x, end - c, c) / before if before > 0 else 1.0


def db_of(ratio):
    return abs(20.0 * math.log10(max(ratio, 1e-9)))


def aligned_correlation(x, start, end, length, step, tail):
    """The stretches of `length` samples that end at start + tail - 1 and end + tail - 1, or, without
    room before the start, those that begin at start and end."""
    before = start - length + tail
    if before >= 0:
        return correlate(x, before, end - length + tail, length, step)
    return correlate(x, start, end, length, step)


def counts(period):
    return period is not None and period > 8


def seam_cost(x, start, end, period):
    n = len(x)
    if start < 2 or end <= start + 2 or end >= n - 2:
        return LARGEST
    value_jump = abs(x[end] - x[start])
    slope_jump = abs((x[end] - x[end - 1]) - (x[start] - x[start - 1]))
    a, b = slope_sign(x, start), slope_sign(x, end)
    mismatch = 1.0 if a != 0 and b != 0 and a != b else 0.0
    w = max(128, min(idiv(end - start, 2), 1024))
    shape = 1 - corr01(aligned_correlation(x, start, end, w, 2 if w > 512 else 1, 0))
    c = max(64, min(idiv(end - start, 3), 256))
    level = clamp01((db_of(level_ratio(x, start, end, c)) - 1.5) / 10)
    period_term = period_shape = 0.0
    if counts(period):
        N = max(1, end - start)
        m = max(1, rnd(f32(N / period)))
        period_term = clamp01((abs(N - m * period) / period - 0.06) / 0.85)
        S = max(32, min(rnd(2.5 * period), 512))
        if end - S > start + 4:
            period_shape = 1 - corr01(aligned_correlation(x, start, end, S, 2 if S > 240 else 1, 0))
    return (0.62 * value_jump + 0.3 * slope_jump + 0.24 * shape + 0.12 * level + 0.14 * period_term
            + 0.1 * period_shape + 0.7 * mismatch)


def neighbourhood_cost(x, start, end, period):
    n = len(x)
    if start < 2 or end <= start + 2 or end >= n - 2:
        return LARGEST
    V = max(24, min(rnd(2 * period), 120)) if counts(period) else 50
    h = V // 2
    if start - h < 1 or end - h < start + 2 or end + h >= n - 1:
        return LARGEST
    mean_sq = sum((x[start + k] - x[end + k]) ** 2 for k in range(-h, h + 1)) / (2 * h + 1)
    d = ((x[start + 1] - x[start - 1]) - (x[end + 1] - x[end - 1])) ** 2
    a, b = slope_sign(x, start), slope_sign(x, end)
    return 0.62 * clamp01(mean_sq / 0.01) + 0.28 * clamp01(d / 0.05) + 0.1 * (0.2 if a and b and a != b else 0.0)


def combined_cost(x, start, end, period):
    n = len(x)
    a = slope_sign(x, min(start, n - 2))
    b = slope_sign(x, min(end, n - 2))
    return (seam_cost(x, start, end, period) + 0.6 * neighbourhood_cost(x, start, end, period)
            + (1.2 if a and b and a != b else 0.0))


def seam_shape(x, start, end, period):
    n = len(x)
    out = dict(shapeCorrelationCost=1.0, valueJump=1.0, slopeJump=1.0, curvatureJump=1.0,
               derivativeCorrelationCost=1.0)
    if start <= 1 or start + 2 >= end or end >= n - 2:
        return out
    c = max(48, min(rnd(1.75 * period), 220)) if period is not None else 96
    if (start - c + 1 >= 0 and end - c + 1 >= 0 and end < n) or (start >= 0 and end + c <= n):
        out['shapeCorrelationCost'] = 1 - corr01(aligned_correlation(x, start, end, c, 1 if c <= 120 else 2, 1))
    m = max(math.sqrt((x[start] ** 2 + x[end] ** 2) / 2), 0.004)
    out['valueJump'] = abs(x[end] - x[start]) / m
    out['slopeJump'] = abs((x[end] - x[end - 1]) - (x[start] - x[start - 1])) / m
    out['curvatureJump'] = abs((x[end - 2] - 2 * x[end - 1] + x[end]) - (x[start - 2] - 2 * x[start - 1] + x[start])) / m
    d = max(24, min(rnd(1.5 * period), 96)) if period is not None else 48
    a_from = b_from = None
    if start - d + 1 >= 0:
        a_from, b_from = end - d + 1, start - d + 1
    elif end + d <= n:
        a_from, b_from = end, start
    if a_from is not None:
        sab = saa = sbb = 0.0
        for k in range(d - 1):
            a = x[a_from + k + 1] - x[a_from + k]
            b = x[b_from + k + 1] - x[b_from + k]
            sab += a * b
            saa += a * a
            sbb += b * b
        out['derivativeCorrelationCost'] = 1 - corr01(sab / (math.sqrt(saa * sbb) + 1e-12))
    return out


def evaluate_seam(x, start, end, period):
    s = seam_shape(x, start, end, period)
    c = max(48, min(idiv(end - start, 3), 192))
    return dict(acceptable=s['valueJump'] <= 0.4 and s['slopeJump'] <= 0.55 and s['curvatureJump'] <= 0.7,
                shapePenalty=0.45 * s['valueJump'] + 0.35 * s['slopeJump'] + 0.2 * s['curvatureJump'],
                neighbourhoodCost=neighbourhood_cost(x, start, end, period),
                levelJump=clamp01((db_of(level_ratio(x, start, end, c)) - 1) * 0.125),
                seamCost=seam_cost(x, start, end, period))


def stride_correlation(x, a, b, count):
    if count <= 8:
        return 0.0
    return correlate(x, a, b, count, 33)


def context_mismatch(x, start, end):
    n = len(x)
    before = max(32, min(20000, start - 1, end - 1))
    after = max(32, min(20000, n - 1 - start, n - 1 - end))
    return clamp01(0.45 * (1 - corr01(stride_correlation(x, start - before, end - before, before)))
                   + 0.55 * (1 - corr01(stride_correlation(x, start, end, after))))


def sample_ratio_db(x, a, b):
    xa = at(x, a)
    return db_of(abs(at(x, b)) / abs(xa) if xa != 0 else 1.0)


def local_jump_db(x, start, end):
    n = len(x)
    c = lambda i: x[clamp(i, 0, max(0, n - 1))]
    after = (abs(c(end - 2)) + abs(c(end - 1)) + abs(c(end))) / 3
    before = (abs(c(start - 1)) + abs(c(start)) + abs(c(start + 1))) / 3
    return db_of(after / before if before != 0 else 1.0)


def rms_step_db(x, start, end):
    n = len(x)
    c = max(32, min(idiv(end - start, 3), 256))
    a = max(0, min(end - c, n - 1))
    b = min(start, n - 1)
    if b < 1:
        b = 0
    before = rms_of(x, b, c)
    return db_of(rms_of(x, a, c) / before if before != 0 else 1.0)


def period_deviation(period, start, end):
    if not counts(period):
        return 0.25
    N = max(1, end - start)
    m = max(1, rnd(N / period))
    return clamp01((abs(N - m * period) / max(8, period) - 0.025) / 0.55)


def is_crossing(x, i):
    return 1 <= i < len(x) and ((x[i - 1] <= 0 < x[i]) or (x[i - 1] >= 0 > x[i]))


def is_rising(x, i):
    return 1 <= i < len(x) and x[i - 1] <= 0 < x[i]


def direction_at(x, i):
    return 1 if x[i] - x[i - 1] >= 0 else -1


def nearest_crossing(x, position, radius):
    n = len(x)
    if n < 4:
        return -1, 0
    lo = max(1, min(position - radius, n - 2))
    hi = max(1, min(position + radius, n - 2))
    best = -1
    for i in range(lo, hi + 1):
        if is_crossing(x, i) and (best < 0 or abs(i - position) < abs(best - position)):
            best = i
    return (best, direction_at(x, best)) if best >= 0 else (-1, 0)


def crossings_around(x, centre, radius):
    return [[i, direction_at(x, i)] for i in range(max(1, centre - radius), min(centre + radius, len(x) - 1) + 1)
            if is_crossing(x, i)]


def nearest_rising(x, position, radius, lo, hi):
    hi = min(hi, len(x) - 1)
    lo = max(lo, 1)
    position = max(lo, min(position, hi))
    if hi < lo:
        return position
    for d in range(0, max(0, radius) + 1):
        for i in (position + d, position - d):
            if lo <= i <= hi and is_rising(x, i):
                return i
    return position


SIGNALS = {}


def judge_primitive(rule, i):
    if rule == 'signal':
        SIGNALS[i['id']] = i['x']
        return {}
    x = SIGNALS.get(i['sig']) if 'sig' in i else i.get('x')
    period = i.get('period')
    if rule == 'percentileOf':
        return dict(v=percentile_of(i['values'], i['fraction']))
    if rule == 'correlateSegments':
        return dict(v=correlate(x, i['a'], i['b'], i['length'], i['step']))
    if rule == 'slopeSign':
        return dict(v=slope_sign(x, i['position']))
    if rule == 'estimatePitchPeriod':
        p = pitch_period(x, i['from'], i['to'], i['rate'])
        return dict(present=p is not None, v=p if p is not None else 0.0)
    if rule == 'seamMeasures':
        s, e = i['start'], i['end']
        out = dict(seamCost=seam_cost(x, s, e, period), neighbourhoodCost=neighbourhood_cost(x, s, e, period))
        if out['seamCost'] < LARGEST and out['neighbourhoodCost'] < LARGEST:
            out['combined'] = combined_cost(x, s, e, period)
        for k, v in seam_shape(x, s, e, period).items():
            out['shape.' + k] = v
        for k, v in evaluate_seam(x, s, e, period).items():
            out['evaluation.' + k] = v
        return out
    if rule == 'fluxMeasures':
        s, e = i['start'], i['end']
        return dict(stride=stride_correlation(x, s, e, i['count']), context=context_mismatch(x, s, e),
                    sampleRatioDb=sample_ratio_db(x, s, e), localJumpDb=local_jump_db(x, s, e),
                    rmsStepDb=rms_step_db(x, s, e), periodDeviation=period_deviation(period, s, e))
    if rule == 'zeroCrossings':
        pos, radius = i['position'], i['radius']
        index, direction = nearest_crossing(x, pos, radius)
        return dict(nearest=index, direction=direction, around=crossings_around(x, pos, radius),
                    rising=nearest_rising(x, pos, radius, i['lo'], i['hi']))
    return None


# ---------------------------------------------------------------- sound regions, seams, conditioning
# A buffer is a list of channels (lists of floats) of equal length.

def frames_of(ch):
    return len(ch[0]) if ch else 0


def mono_at(ch, i):
    if not ch or i < 0 or i >= frames_of(ch):
        return 0.0
    return f32(sum(c[i] for c in ch) / len(ch))


def mono_rms(ch, start, end):
    total = 0.0
    for i in range(start, end):
        v = mono_at(ch, i)
        total += v * v
    d = end - start if end - start >= 2 else 1
    return math.sqrt(total / d)


def frame_peak(ch, i):
    return max(abs(c[i]) for c in ch)


def active_region(ch, rate, max_length):
    frames = frames_of(ch)
    n = max(2, min(max_length, frames)) if max_length >= 1 else max(2, frames)
    if not ch or frames < 1:
        return 0, max(0, frames - 1)
    if n < 4:
        return 0, max(1, n - 1)
    peak = max(frame_peak(ch, i) for i in range(n))
    if peak < 1e-7:
        return 0, min(n, frames) - 1
    # Each frame's level is its short peak envelope: the largest frame peak over the 20 ms the walk
    # has just covered, so that a tone's zero crossings do not break its runs.
    window = clamp(rnd(0.02 * rate), 1, n)
    peaks = [frame_peak(ch, i) for i in range(n)]
    t_on = max(f32(f32(0.035) * f32(peak)), f32(0.0001))
    r_on = max(8, rnd(0.003 * rate))
    onset, count = -1, 0
    for j in range(n):
        level = max(peaks[max(0, j - window + 1):j + 1])
        count = count + 1 if level >= t_on else 0
        if count >= r_on:
            onset = j - count + 1
            break
    t_off = max(f32(f32(0.012) * f32(peak)), f32(0.000025))
    r_off = max(20, rnd(0.01 * rate))
    last_loud, count = n - 1, 0
    for l in range(n - 1, -1, -1):
        level = max(peaks[l:min(n, l + window)])
        count = count + 1 if level >= t_off else 0
        if count >= r_off:
            last_loud = l + count - 1
            break
    pre, post = rnd(0.005 * rate), rnd(0.03 * rate)
    start = clamp(max(0, onset) - max(0, pre), 0, n - 2)
    end = max(start + 2, min(last_loud + max(0, post), n - 1))
    return start, end


def sustain_windows(ch, rate, max_length):
    frames = frames_of(ch)
    n = max(2, min(max_length, frames)) if max_length >= 1 else max(2, frames)
    s, e = active_region(ch, rate, max_length)
    a = clamp(s, 0, n - 2)
    b = max(a + 2, min(e, n - 1))

    def fallback():
        w = default_windows(frames, (s, e), max_length)
        sl = clamp(w[0], a, b - 2)
        sh = clamp(w[1], sl, b - 2)
        el = max(max(sh, a) + 2, min(w[2], b - 1))
        eh = max(el, min(w[3], b))
        return [sl, sh, el, eh]

    if rate < 1000 or b - a < 64:
        return fallback()
    block = clamp(rnd(0.02 * rate), 128, 2048)
    hop = max(32, block // 4)
    count = max(0, idiv(n - block, hop)) + 1
    if count < 6:
        return fallback()
    level = []
    for i in range(count):
        t = clamp(i * hop, 0, max(0, n - block))
        level.append(20 * math.log10(max(mono_rms(ch, t, min(t + block, n)), 1e-9)))
    last = count - 1
    w = clamp(a // hop, 0, last)
    E = max(w + 1, min(b // hop, last))
    s0 = max(w, min(w + max(1, rnd(0.04 * rate / hop)), E - 1))
    e0 = max(s0 + 1, min(s0 + max(4, idiv(E - s0, 3)), E))
    values = sorted(level[s0:e0 + 1])
    if len(values) < 3:
        return fallback()
    threshold = values[rnd(0.7 * (len(values) - 1))] - 10
    m = max(2, rnd(0.06 * rate / hop))
    i = s0 + max(3, m)
    while i <= E - m:
        if all(level[k] <= threshold for k in range(i, i + m)):
            E = max(s0 + 2, i - 1)
            break
        i += 1
    Q = max(a, min(s0 * hop, b - 2))
    R = max(Q + 2, min(E * hop + block, b))
    if R - Q < 64:
        return fallback()
    span = R - Q
    sl = clamp(Q + rnd(0.3 * span), Q, R - 2)
    sh = clamp(Q + rnd(0.6 * span), sl, R - 2)
    el = max(sh + 2, min(Q + rnd(0.6 * span), R - 1))
    eh = max(el, min(Q + rnd(0.9 * span), R))
    if sh >= el - 1:
        sh = max(sl, el - 2)
        el = min(sh + 2, R - 1)
        eh = max(eh, el)
    return [sl, sh, el, eh]


def seam_score(ch, start, end, ref_start, ref_end, floor, radius):
    n = frames_of(ch)
    if n <= 7:
        f = g = h = 1.0
        level = 0.0
    else:
        ie, i_s = clamp(end, 2, n - 3), clamp(start, 2, n - 3)
        E0, E1, E2 = mono_at(ch, ie), mono_at(ch, ie - 1), mono_at(ch, ie - 2)
        S0, S1, S2 = mono_at(ch, i_s), mono_at(ch, i_s - 1), mono_at(ch, i_s - 2)
        level = max(math.sqrt((S0 * S0 + E0 * E0) / 2), 0.004)
        g = abs(E0 - S0) / level
        f = abs((E0 - E1) - (S0 - S1)) / level
        h = abs((E2 - 2 * E1 + E0) - (S2 - 2 * S1 + S0)) / level
    accepted = level >= floor and g <= 0.4 and f <= 0.55 and h <= 0.7
    score = (abs(ref_start - start) + abs(ref_end - end)) / radius * 0.45 + (0.35 * f + 0.45 * g + 0.2 * h) * 0.55
    return accepted, score


def better(a, b):
    return (a[0] and not b[0]) or (a[0] == b[0] and a[1] < b[1])


def snap(ch, loop_start, loop_end, sl, sh, el, eh):
    s0 = clamp(loop_start, sl, sh)
    e0 = max(max(s0 + 2, el), min(loop_end, eh))
    peak = max((abs(v) for c in ch for v in c), default=0.0)
    floor = max(0.0035, 0.02 * peak)
    rS = max(8, idiv(sh - sl, 2))
    rE = max(8, idiv(eh - el, 2))
    radius = float(max(1, rS + rE))
    score = lambda s, e: seam_score(ch, s, e, s0, e0, floor, radius)

    def end_search(s, c):
        lowest = max(el, s + 2)
        first = clamp(c, lowest, eh)
        best = (score(s, first), first)
        for i in range(-rE, rE + 1):
            e = clamp(c + i, lowest, eh)
            if e <= s + 2:
                continue
            r = score(s, e)
            if better(r, best[0]):
                best = (r, e)
        return best

    def start_search(e, c):
        highest = min(e - 2, sh)
        first = clamp(c, sl, highest)
        best = (score(first, e), first)
        for i in range(-rS, rS + 1):
            s = clamp(c + i, sl, highest)
            if s + 2 >= e:
                continue
            r = score(s, e)
            if better(r, best[0]):
                best = (r, s)
        return best

    best = score(s0, e0)
    r, e = end_search(s0, e0)
    e1 = e0
    if better(r, best):
        best, e1 = r, e
    r, s = start_search(e1, s0)
    s1 = s0
    if better(r, best):
        best, s1 = r, s
    r, e = end_search(s1, e1)
    e2 = e1
    if better(r, best):
        best, e2 = r, e
    out_start = clamp(s1, sl, sh)
    out_end = max(max(out_start + 2, el), min(e2, eh))
    return out_start, out_end


def seam_quality(ch, loop_start, loop_end, rate, root, crossfade, hard):
    n = frames_of(ch)
    if n < 8:
        return 0.0
    s = clamp(loop_start, 2, n - 3)
    e = clamp(loop_end, 2, n - 3)
    L = e - s
    m = lambda i: mono_at(ch, i)
    # The frame at the end (the one the jump replaces) against the frame at the start, and the
    # slopes arriving at each.
    value_jump = abs(m(e) - m(s))
    slope_end = m(e) - m(e - 1)
    slope_start = m(s) - m(s - 1)
    slope_jump = abs(slope_end - slope_start)
    opposite = slope_end * slope_start < 0
    w = clamp(math.floor(0.2 * L), 32, 256)
    after = mono_rms(ch, s, min(s + w, n))
    ratio = mono_rms(ch, max(0, e - w), e) / after if after > 1e-12 else 0.0
    # The stretches that end at each point (or, near the buffer start, those that begin there).
    k = clamp(math.floor(0.28 * L), 64, 768)
    corr = 0.0
    pair = None
    if s - k >= 0 and e - k >= 0:
        pair = (e - k, s - k)
    elif s + k <= n and e + k <= n:
        pair = (e, s)
    if pair is not None:
        C = P = Q = 0.0
        for i in range(k):
            p, q = m(pair[0] + i), m(pair[1] + i)
            C += p * q
            P += p * p
            Q += q * q
        corr = C / (math.sqrt(P * Q) + 1e-12)
    period_error = -1.0
    fr = midi_to_frequency(root)
    if root >= 0 and rate > 1000 and fr > 0:
        P = rate / fr
        if P > 8:
            Lp = max(1, L)
            j = max(1, rnd(Lp / P))
            period_error = abs(Lp - j * P) / P
    scale = 1.0
    if 0 <= root <= 127 and rate > 1000:
        if fr > 1 and fr >= 130.8127826502993:
            scale = min(fr / 130.8127826502993, 8)
        if hard and root > 60:
            scale *= 1 + min((root - 60) * 0.017, 0.48)
    value_score = 1 - clamp01(value_jump / 0.16)
    if hard:
        period_term = 0.0
    else:
        period_term = clamp01((period_error - 0.05) / 0.45) if period_error >= 0 else 0.14
    shape_score = 1 - clamp01(clamp01(slope_jump / scale / 0.22) * 0.62 + period_term * 0.25 + (0.9 if opposite else 0))
    r = ratio if ratio > 0 else 1.0
    level_score = 1 - clamp01(clamp01((abs(20 * math.log10(max(r, 1e-9))) - 3) / 14) * 0.62
                              + clamp01((0.78 - corr) / 0.78) * 0.38)
    crossfade_term = clamp01(crossfade / 2200)
    if hard:
        q = 0.45 * shape_score + 0.45 * value_score + 0.1 * level_score
    else:
        q = 0.25 * shape_score + 0.3 * value_score + 0.25 * level_score + 0.2 * crossfade_term
    q *= 100
    if opposite:
        q = min(q, 35)
    return clamp(q, 0.0, 100.0)


def leading_silence(ch, rate, max_frames):
    frames = frames_of(ch)
    if not ch or frames <= 32 or max_frames <= 0:
        return 0
    rate = rate if rate > 1000 else 48000.0
    minimum = max(48, rnd(0.0005 * rate))
    scan_end = min(rnd(2.5 * rate), frames - 32)
    if scan_end < minimum + 4:
        return 0
    threshold = f32(10 ** -3.9)
    found = None
    for i in range(0, scan_end - 2):
        if all(frame_peak(ch, i + k) > threshold for k in range(3)):
            found = i
            break
    if found is None or found < minimum or frames - found < 32:
        return 0
    return min(found, rnd(1.2 * rate), max_frames)


def sample_fields(i):
    return {k: i[k] for k in ('length', 'loopStart', 'loopEnd', 'has', 'preserve', 'xf', 'flux', 'helix', 'pending',
                              'sustain', 'locked', 'trimStart', 'trimEnd', 'helixStart', 'helixEnd')}


def trim_trailing(ch, m):
    n = frames_of(ch)
    if not ch or n == 0:
        return m, n
    last = -1
    for j in range(n - 1, -1, -1):
        if any(c[j] != 0 or c[j] != c[j] for c in ch):
            last = j
            break
    keep = max(1, min(last + 129, n)) if last >= 0 else max(1, min(n, 128))
    if m['sustain'] > 0:
        keep = max(keep, min(n, m['sustain'] + 1))
    if m['locked'] > 0:
        keep = max(keep, min(m['locked'], n))
    if keep >= n:
        return m, n
    m = dict(m)
    m['length'] = keep
    top = max(0, keep - 1)
    for k in ('loopStart', 'sustain', 'trimStart', 'trimEnd'):
        m[k] = clamp(m[k], 0, top)
    m['loopEnd'] = clamp(m['loopEnd'], 0, keep)
    if m['loopEnd'] <= m['loopStart'] + 1:  # what is left of the loop is one frame or none
        m['has'] = m['preserve'] = False
        m['xf'] = 0
        m['flux'] = m['helix'] = m['pending'] = False
    if m['locked'] > 0:
        m['locked'] = keep
    return m, keep


def remove_leading(ch, m, rate):
    frames = frames_of(ch)
    if not ch or frames <= 32:
        return m, frames
    cut = leading_silence(ch, rate if rate > 1000 else 48000.0, frames)
    if cut < 1 or frames - cut < 32:
        return m, frames
    m = dict(m)
    length = frames - cut
    m['length'] = length
    top = max(0, length - 1)
    if m['has'] and m['loopStart'] < m['loopEnd']:
        s = max(0, m['loopStart'] - cut)
        m['loopStart'] = min(top, s)
        m['loopEnd'] = clamp(max(s + 1, m['loopEnd'] - cut), 0, length)
        if m['loopStart'] + 1 >= m['loopEnd']:
            m['has'] = m['preserve'] = False
            m['loopStart'] = m['loopEnd'] = 0
            m['xf'] = 0
    for k in ('sustain', 'locked'):
        if m[k] > 0:
            m[k] = max(0, m[k] - cut)
    m['trimStart'] = 0
    m['trimEnd'] = clamp(m['trimEnd'], 0, top)
    for k in ('helixStart', 'helixEnd'):
        if m[k] >= 0:
            m[k] = m[k] - cut
            if m[k] < 0:
                m[k] = -1
    return m, length


BUFFERS = {}


def judge_audio(rule, i):
    if rule == 'buffer':
        BUFFERS[i['id']] = i['ch']
        return {}
    ch = BUFFERS.get(i.get('buf'))
    if rule == 'findActiveRegion':
        return dict(region=list(active_region(ch, i['rate'], i['maxLength'])))
    if rule == 'findSustainRegion':
        return dict(w=sustain_windows(ch, i['rate'], i['maxLength']))
    if rule == 'monoRms':
        return dict(v=mono_rms(ch, i['start'], i['end']))
    if rule == 'seamScore':
        accepted, score = seam_score(ch, i['start'], i['end'], i['refStart'], i['refEnd'], i['floor'], i['radius'])
        return dict(accepted=accepted, score=score)
    if rule == 'snapLoopToBestSeam':
        return dict(loop=list(snap(ch, i['start'], i['end'], *i['w'])))
    if rule == 'measureSeamQuality':
        return dict(q=seam_quality(ch, i['start'], i['end'], i['rate'], i['root'], i['xf'], i['hard']))
    if rule == 'measureLeadingSilence':
        return dict(cut=leading_silence(ch, i['rate'], i['maxFrames']))
    if rule in ('trimTrailingSilence', 'removeLeadingSilence'):
        m = sample_fields(i)
        if rule == 'trimTrailingSilence':
            m, frames = trim_trailing(ch, m)
        else:
            m, frames = remove_leading(ch, m, i['rate'])
        m['frames'] = frames
        return m
    return None


# ---------------------------------------------------------------- X-ray crossfades and release tails

CEILING = 0.9885531


def render_xray(ch, start, end, requested, rate, root, curve):
    out = [list(c) for c in ch]
    n = frames_of(ch)
    eff_end = max(start, end)
    if eff_end > n or start > n:
        return out
    x = xray_length(start, eff_end, requested, rate, root, False)
    if x == 0:
        return out
    tail_start, lead_start = eff_end - x, start - x
    onset = max(6, min(math.floor(0.12 * x), 24))
    for c in out:
        lead = c[lead_start:lead_start + x]
        tail = c[tail_start:tail_start + x]
        for k in range(x):
            t = f32(k / max(1, x - 1))
            fo, fi = crossfade_gains(t, curve)
            # over full scale the crossfade is limited continuously (never a tanh-like drop)
            c[tail_start + k] = clamp(fi * lead[k] + fo * tail[k], -1.0, 1.0)
        for k in range(min(onset, x)):
            w = (k + 1) / (onset + 1)
            c[tail_start + k] = (1 - w) * tail[k] + w * c[tail_start + k]
    peak = max((abs(v) for c in out for v in c), default=0.0)
    if peak > CEILING and peak > 1e-8:
        g = CEILING / peak
        out = [[v * g for v in c] for c in out]
    return out


def segment_rms(values, start, count):
    if count <= 0:
        return 1e-9
    total = sum(at(values, start + i) ** 2 for i in range(count))
    return max(math.sqrt(total / count), 1e-9)


def release_tail(target, source, loop_start, loop_end, rate, root):
    out = [list(c) for c in target]
    n = frames_of(target)
    if (not target or n < 1 or len(source) != len(target) or frames_of(source) != n or loop_start < 0
            or loop_end <= loop_start + 1 or loop_end >= n):
        return out
    if not 500 < rate < 384000:
        rate = 48000.0
    L = loop_end - loop_start
    tail_length = n - loop_end
    freq = note_frequency(root)
    if L < 8:
        d = max(1, L)
    elif 0 <= root <= 127 and rate > 1000 and freq > 1:
        d = min(L, clamp(rnd(rate / freq), 8, 8192))
    else:
        w0 = max(loop_start, loop_end - min(L, 4096))
        W = loop_end - w0
        if W <= 127:
            d = min(L, max(8, L // 2))
        else:
            m = [sum(c[w0 + i] for c in target) / len(target) for i in range(W)]
            lag_min = max(8, min(rnd(rate / 2000), W // 3))
            lag_max = max(lag_min + 2, min(rnd(rate / 40), W // 2))
            best, best_lag = -2.0, lag_min
            lag = lag_min
            while lag <= lag_max:
                if W - lag > 15:
                    C = P = Q = 0.0
                    for j in range(W - lag):
                        C += m[lag + j] * m[j]
                        P += m[lag + j] ** 2
                        Q += m[j] ** 2
                    corr = C / (math.sqrt(P) * math.sqrt(Q) + 1e-18)
                    if corr > best:
                        best, best_lag = corr, lag
                lag += 1 if lag < 320 else 2
            d = min(L, clamp(best_lag, 8, 8192))
    e = max(1, min(L, tail_length, d))
    wl = max(64, min(L, min(max(256, 2 * e), 4096)))
    first = max(0, loop_end - wl)
    variation = 1.0
    if loop_end - first >= 48:
        a = [sum(abs(c[i]) for c in target) / len(target) for i in range(first, loop_end)]
        mean = sum(a) / len(a)
        if mean >= 1e-10:
            variation = math.sqrt(sum((v - mean) ** 2 for v in a) / len(a)) / mean
    steady = variation < 0.11
    tau = max(220.0, 0.48 * rate)
    if steady and tail_length > 1800:
        tau = max(0.62 * rate, tau, tail_length / 5.8)
    for ci, c in enumerate(out):
        t, src = target[ci], source[ci]
        loop_peak = max([abs(v) for v in t[loop_end - e:loop_end]] + [abs(v) for v in t[loop_start:min(loop_start + e, loop_end)]])
        ratio = segment_rms(t, loop_end - e, e) / segment_rms(src, loop_end, min(tail_length, e))
        gain = clamp(ratio, 0.03, 6.0)
        if steady:
            gain = min(gain, 1.18)
        release_peak = max(abs(src[loop_end + l]) * gain for l in range(min(6 * e, tail_length)))
        ceiling = max(1e-9, loop_peak, 1.05 * release_peak)
        for mm in range(tail_length):
            F = mm / max(1, tail_length - 1)
            loop_fade = 1.0 if F <= 0.2 else clamp01((math.cos((F - 0.2) / 0.8 * math.pi) + 1) * 0.5)
            swell = 0.0
            if 0.4 < F < 1:
                swell = (1 - math.cos((F - 0.4) / 0.6 * 2 * math.pi)) * 0.5 * 0.22
                if F < 0.65:
                    swell += (1 - math.cos((F - 0.4) / 0.25 * 2 * math.pi)) * 0.5 * 0.05
            end_fade = 1.0 if F <= 0.85 else (math.cos(clamp01((F - 0.85) / 0.15) * math.pi) + 1) * 0.5
            decay = math.exp(-mm / tau)
            loop_sample = t[loop_start + mm % max(1, L)]
            value = decay * (loop_fade * loop_sample + swell * gain * src[loop_end + mm]) * end_fade
            limit = decay * ceiling
            c[loop_end + mm] = clamp(value, -limit, limit)
    return out


def judge_render(rule, i):
    if rule == 'renderXray':
        ch = BUFFERS[i['buf']]
        return dict(out=render_xray(ch, i['start'], i['end'], i['requested'], i['rate'], i['root'], i['curve']))
    if rule == 'renderReleaseTail':
        return dict(out=release_tail(BUFFERS[i['target']], BUFFERS[i['source']], i['start'], i['end'], i['rate'],
                                     i['root']))
    return None


# ---------------------------------------------------------------- zone smoothing (zones of one layer)

def measure_zone(z, seconds=1.5):
    ch, rate = z['ch'], z['rate']
    root = z['root'] if 0 <= z['root'] <= 127 else -1
    stereo = z['channels'] >= 2 and len(ch) >= 2
    m = dict(rootNote=root, loudnessDb=-120.0, tiltDb=0.0, width=0.0, valid=False, stereo=stereo)
    length = frames_of(ch)
    if length < 64 or rate <= 0:
        return m
    skip = clamp(int(0.02 * rate), 0, length // 8)
    count = min(length, skip + max(64, rnd(seconds * rate))) - skip
    if count <= 0:
        return m
    a = one_pole(rate, 1000.0)
    left = ch[0]
    right = ch[1] if len(ch) >= 2 else ch[0]
    low = (left[skip] + right[skip]) / 2
    smid = slow = shigh = sside = 0.0
    for i in range(skip, skip + count):
        mid = (left[i] + right[i]) / 2
        side = (left[i] - right[i]) / 2
        low += (mid - low) * a
        smid += mid * mid
        slow += low * low
        shigh += (mid - low) ** 2
        sside += side * side
    mid_rms = math.sqrt(smid / count)
    if mid_rms < 1e-9:
        return m
    high_rms, low_rms, side_rms = math.sqrt(shigh / count), math.sqrt(slow / count), math.sqrt(sside / count)
    m.update(loudnessDb=20 * math.log10(mid_rms + 1e-12),
             tiltDb=20 * math.log10((high_rms + 1e-12) / (low_rms + 1e-12)),
             width=side_rms / mid_rms if mid_rms > 1e-12 else 0.0, valid=True)
    return m


def apply_tilt(ch, rate, tilt):
    if abs(tilt) < 1e-4:
        return ch
    gh, gl = 10 ** (tilt / 20), 10 ** (-tilt / 20)
    a = one_pole(rate, 1000.0)
    out = []
    for c in ch:
        low = c[0] if c else 0.0
        row = []
        for v in c:
            low += (v - low) * a
            row.append((v - low) * gh + low * gl)
        out.append(row)
    return out


def apply_width(ch, factor):
    if len(ch) < 2 or abs(factor - 1) < 1e-4:
        return ch
    out = [list(c) for c in ch]
    for i in range(frames_of(ch)):
        mid = (ch[0][i] + ch[1][i]) / 2
        side = (ch[0][i] - ch[1][i]) / 2 * factor
        out[0][i], out[1][i] = mid + side, mid - side
    return out


def neighbour_mean(entries, root):
    wsum = vsum = 0.0
    for note, value in entries:
        w = math.exp(-0.5 * ((note - root) / 6.0) ** 2)
        wsum += w
        vsum += w * value
    return vsum / wsum if wsum > 1e-9 else 0.0


def smooth_zones(zones):
    report = dict(applied=False, zoneCount=len(zones), loudnessCorrections=0, brightnessCorrections=0,
                  widthCorrections=0, largestLoudnessChangeDb=0.0, largestTiltChangeDb=0.0, largestWidthChange=0.0)
    audio = [z['ch'] for z in zones]
    if len(zones) < 3:
        return report, audio
    measures = [measure_zone(z) for z in zones]
    rooted = [(m, i) for i, m in enumerate(measures) if m['valid'] and m['rootNote'] >= 0]
    loud = [(m['rootNote'], m['loudnessDb']) for m, _ in rooted]
    tilt = [(m['rootNote'], m['tiltDb']) for m, _ in rooted]
    width = [(m['rootNote'], m['width']) for m, _ in rooted if m['stereo']]
    if len(loud) < 3:
        return report, audio
    stereo_zones = sum(1 for m in measures if m['stereo'])
    width_on = len(width) >= 3 and stereo_zones >= 3
    for m, i in rooted:
        r = m['rootNote']
        gain_db = 0.0
        d = neighbour_mean(loud, r) - m['loudnessDb']
        if abs(d) > 0.6:
            gain_db = clamp(d, -2.5, 2.5)
            report['loudnessCorrections'] += 1
        t = 0.0
        d = neighbour_mean(tilt, r) - m['tiltDb']
        if abs(d) > 0.8:
            t = clamp(d * 0.5, -2.0, 2.0)
            report['brightnessCorrections'] += 1
        factor = 1.0
        if width_on and m['stereo']:
            mean = neighbour_mean(width, r)
            if abs(mean - m['width']) > 0.06:
                factor = clamp(mean / max(m['width'], 1e-4), 0.85, 1.15)
                if abs(factor - 1) > 1e-4:
                    report['widthCorrections'] += 1
                else:
                    factor = 1.0
        if abs(gain_db) > 1e-4 or abs(t) > 1e-4 or abs(factor - 1) > 1e-4:
            report['largestLoudnessChangeDb'] = max(report['largestLoudnessChangeDb'], abs(gain_db))
            report['largestTiltChangeDb'] = max(report['largestTiltChangeDb'], abs(t))
            report['largestWidthChange'] = max(report['largestWidthChange'], abs(factor - 1))
            ch = audio[i]
            if abs(gain_db) > 1e-4:
                g = 10 ** (gain_db / 20)
                ch = [[v * g for v in c] for c in ch]
            if abs(t) > 1e-4:
                ch = apply_tilt(ch, zones[i]['rate'], t)
            if width_on and m['stereo']:
                ch = apply_width(ch, factor)
            peak = max((abs(v) for c in ch for v in c), default=0.0)
            if peak > 0.96:
                ch = [[v * 0.96 / peak for v in c] for c in ch]
            audio[i] = ch
    report['applied'] = True
    return report, audio


def judge_zones(rule, i):
    if rule == 'measureZone':
        return measure_zone(i['zone'])
    if rule == 'applyTilt':
        return dict(out=apply_tilt(i['ch'], i['rate'], i['tilt']))
    if rule == 'applyStereoWidth':
        return dict(out=apply_width(i['ch'], i['factor']))
    if rule == 'computeZoneSmoothing':
        report, audio = smooth_zones(i['zones'])
        report['audio'] = audio
        return report
    return None


# ---------------------------------------------------------------- the rows

def placement_model(i):
    return dict(start=i['start'], end=i['end'], xf=i.get('xf', 0), authority=i.get('authority', 0),
                has=i.get('has', True), sustain=i['sustain'], length=i.get('length', 0),
                flux=i.get('flux', False), helix=i.get('helix', False), locked=i.get('locked', 0))


def judge(rule, i):
    if rule == 'clampLoopToRegion':
        s, e, x = clamp_region(i['start'], i['end'], i['xf'], i['lo'], i['hi'])
        return dict(start=s, end=e, xf=x)
    if rule in ('forceLoopToSustainRegion', 'fitLoopToSustainRegion'):
        f = force_sustain if rule.startswith('force') else fit_sustain
        s, e, x = f(i['start'], i['end'], i['xf'], i['a'], i['b'], i['long'])
        return dict(start=s, end=e, xf=x)
    if rule == 'resolveUsableRegion':
        r = usable_region(i.get('rs'), i.get('re'), i['n'])
        return dict(usable=r is not None, lo=r[0] if r else 0, hi=r[1] if r else 0)
    if rule == 'hasValidLoopHint':
        hs, he = i.get('hs'), i.get('he')
        return dict(valid=hs is not None and he is not None and he > hs + 2)
    if rule == 'helixCrossfadeLength':
        return dict(length=helix_length(i['length'], i['start'], i['fraction']))
    if rule == 'effectiveCrossfadeLength':
        return dict(length=effective_crossfade(i['start'], i['end'], i['requested'], i['frames'], i['rate'],
                                               i['root'], i['tag'], i['assist']))
    if rule == 'crossfadeGains':
        t = float('nan') if i['t'] is None else i['t']
        fo, fi = crossfade_gains(t, i['curve'])
        return dict(fadeOut=fo, fadeIn=fi)
    if rule == 'noteFrequency':
        return dict(hz=note_frequency(i['note']))
    if rule == 'periodAlignedLoopEnd':
        return dict(end=period_aligned_end(i['start'], i['end'], i['period'], i['minLength'], i['maxEnd']))
    if rule == 'fluxSearchWindow':
        lo, hi, m = flux_window(i['rs'], i['re'], i['rate'], i.get('hs'), i.get('he'), i['fraction'], i['refine'])
        return dict(lo=lo, hi=hi, minLength=m)
    if rule == 'fluxRadii':
        return flux_radii(i.get('period'), i['root'], i['rate'])
    if rule == 'xrayAnalysisSizes':
        return xray_sizes(i['rate'])
    if rule == 'proposeXrayCrossfade':
        return dict(xf=xray_proposed_crossfade(i['confidence'], i['step'], i['rate'], i['loopLength']))
    if rule == 'helixBlockLayout':
        return helix_layout(i['rate'], i['n'])
    if rule == 'helixAssistRadius':
        return dict(radius=helix_assist_radius(i['assist'], i['loopLength']))
    if rule == 'xrayCrossfadeForLoop':
        return dict(xf=xray_driver_crossfade(i['searchXf'], i['loopLength']))
    if rule == 'defaultWindows':
        return dict(w=default_windows(i['frames'], (i['activeStart'], i['activeEnd']), i['maxLength']))
    if rule == 'easyRange':
        s, e = easy_range(i['set'][0], i['set'][1])
        return dict(start=s, end=e)
    if rule == 'computeEasyLoopSearchRanges':
        sp, ep = easy_range(i['set'][0], i['set'][1])
        return dict(w=easy_windows(i['length'], i['sustain'], i['w'], sp, ep))
    if rule == 'effectiveSustainLength':
        return dict(length=effective_sustain_length(i['locked'], i['sustain'], i['length']))
    if rule == 'constrainLoopToSustainRegion':
        sp, ep = easy_range(i['set'][0], i['set'][1])
        m = sustain_placement(placement_model(i), i['length'], i['w'], i['analysisLength'], sp, ep)
        return dict(start=m['start'], end=m['end'], xf=m['xf'], has=m['has'])
    if rule in ('limitLateLoopStart', 'seedHelixEasyLoop', 'ensureMinimumLoopSpan'):
        sp, ep = easy_range(i['set'][0], i['set'][1])
        m = placement_model(i)
        if rule == 'limitLateLoopStart':
            m = limit_late_start(m, i['length'], sp * 0.01)
        elif rule == 'seedHelixEasyLoop':
            m = seed_easy(m, i['length'], sp * 0.01, ep * 0.01)
        else:
            m = minimum_span(m, i['w'], i['rate'])
        return dict(start=m['start'], end=m['end'], xf=m['xf'], has=m['has'])
    if rule == 'constrainLoopToEasyWindows':
        sp, ep = easy_range(i['set'][0], i['set'][1])
        if not i['sample']:
            return dict(w=i['w'])
        return dict(w=easy_windows_of_note(i['length'], i['sustain'], i['w'], sp * 0.01, ep * 0.01))
    if rule == 'midiNoteToFrequency':
        return dict(hz=midi_to_frequency(i['note']))
    if rule == 'onePoleCoefficient':
        return dict(a=one_pole(i['rate'], i['cutoff']))
    if rule == 'zoneSmoothingStatusText':
        return dict(text=smoothing_text(i))
    for part in (judge_primitive, judge_audio, judge_render, judge_zones):
        own = part(rule, i)
        if own is not None:
            return own
    return None


def same(a, b, tolerance):
    if isinstance(a, bool) or isinstance(b, bool):
        return a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        if isinstance(a, int) and isinstance(b, int):
            return a == b
        if b >= LARGEST * 0.999 or a >= LARGEST * 0.999:
            return a >= LARGEST * 0.999 and b >= LARGEST * 0.999
        return abs(a - b) <= tolerance * max(1.0, abs(b))
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y, tolerance) for x, y in zip(a, b))
    return a == b


# float answers that the rules compute in single precision (or compare after a float cast)
TOLERANCE = dict(crossfadeGains=2e-6, noteFrequency=1e-12, midiNoteToFrequency=1e-6, onePoleCoefficient=1e-6,
                 correlateSegments=1e-5, seamMeasures=2e-4, fluxMeasures=2e-4, percentileOf=1e-7, monoRms=1e-5,
                 seamScore=1e-4, measureSeamQuality=2e-3, renderXray=2e-6, renderReleaseTail=2e-6,
                 measureZone=1e-4, applyTilt=1e-5, applyStereoWidth=1e-6, computeZoneSmoothing=1e-4)


def main():
    disagreements = 0
    rows = 0
    per_rule = {}
    with open(sys.argv[1], encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            rows += 1
            row = json.loads(line)
            own = judge(row['rule'], row['in'])
            if own is None:
                print('unknown rule %s' % row['rule'])
                disagreements += 1
                continue
            tolerance = TOLERANCE.get(row['rule'], 0.0)
            answer = row['out']
            if any(not same(answer.get(k), v, tolerance) for k, v in own.items()):
                disagreements += 1
                per_rule[row['rule']] = per_rule.get(row['rule'], 0) + 1
                if per_rule[row['rule']] <= 12:
                    print('%s %s: program %s, rule %s' % (row['rule'], json.dumps(row['in']), json.dumps(answer),
                                                         json.dumps(own)))
    if per_rule:
        print('disagreements: ' + ', '.join('%s %d' % kv for kv in sorted(per_rule.items())) + ' of %d rows' % rows)
    if rows == 0:
        print('no rows')
        return 1
    return 1 if disagreements else 0


if __name__ == '__main__':
    sys.exit(main())
