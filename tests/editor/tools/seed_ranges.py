#!/usr/bin/env python3
"""An independent reader of loop-range seeding, written from the seeding rule's text alone, to
judge the program's answers.

Input (argv[1]): lines of tab-separated integers:
  n sustain locked algorithm expert
  analysed(4) sustained(4) easy(4) final(4)   -- windows startLo startHi endLo endHi of each step
  seeded start end
`analysed` (the sound's windows) and `easy` (the loop engine's Easy range) come from the analysis
functions, whose rules are the loop engine's; every other value is recomputed here. Prints one line
per disagreement and exits 1 when there is any, 0 otherwise.

The rule, as read here:
- a sample of 7 frames or fewer is never seeded;
- an autosampled note's sustain s (> 0) limits the end window: endHi = min(endHi, n - 1, s);
  endLo = endHi when it lies above; startHi = min(startHi, max(startLo, endHi - 2)); startLo =
  startHi when it lies above;
- the loop of an autosampled note ends by the end of its sustain, min(n - 1, s): after the Easy
  range, endHi = min(endHi, that end), endLo = min(endLo, endHi), startHi = min(startHi,
  max(0, endHi - 2)), startLo = min(startLo, startHi);
- X-ray and Helix: start = round(startLo + 0.3 (startHi - startLo)) clamped to [startLo, startHi]
  (the low bound wins), end = max(start + 2, endLo, min(round(endLo + 0.8 (endHi - endLo)), endHi));
- Flux: u = max(8, endHi - startLo); start = max(startLo, min(startLo + round(0.4 u), startHi));
  end = max(start + 2, endLo, min(startLo + round(0.9 u), endHi)); for n >= 800 the whole sample
  is tried too: s40 = max(0, min(round(0.4 n), n - 3)), e90 = min(floor(0.9 n), n - 1),
  start' = max(start, s40), end' = min(max(s40 + 8, e90), end), taken when end' > start' + 16;
- no loop when end <= start + 1, or when an autosampled note's loop would end after its sustain.
Rounding is half away from zero.
"""

import math
import sys


def rnd(x):
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def clamp_low_wins(x, lo, hi):
    return max(lo, min(x, hi))


def limit_to_sustain(w, n, s):
    a, b, c, d = w
    d = min(d, min(n - 1, s))
    if d < c:
        c = d
    b = min(b, max(a, d - 2))
    if b < a:
        a = b
    return [a, b, c, d]


def keep_inside_sustain(w, n, s):
    a, b, c, d = w
    d = min(d, min(n - 1, s))
    c = min(c, d)
    b = min(b, max(0, d - 2))
    a = min(a, b)
    return [a, b, c, d]


def loop_of(w, n, algorithm):
    a, b, c, d = w
    if algorithm == 0:
        u = max(8, d - a)
        start = max(a, min(a + rnd(0.4 * u), b))
        end = max(start + 2, c, min(a + rnd(0.9 * u), d))
        if n >= 800:
            s40 = max(0, min(rnd(0.4 * n), n - 3))
            e90 = min(math.floor(0.9 * n), n - 1)
            start2 = max(start, s40)
            end2 = min(max(s40 + 8, e90), end)
            if end2 > start2 + 16:
                start, end = start2, end2
        return start, end
    start = clamp_low_wins(rnd(a + 0.3 * (b - a)), a, b)
    end = max(start + 2, c, min(rnd(c + 0.8 * (d - c)), d))
    return start, end


def judge(fields):
    n, s, locked, algorithm, expert = fields[0:5]
    analysed, sustained, easy, final = fields[5:9], fields[9:13], fields[13:17], fields[17:21]
    seeded, start, end = fields[21:24]
    problems = []
    if n <= 7:
        if seeded:
            problems.append("a sample of %d frames was seeded" % n)
        return problems
    want = limit_to_sustain(analysed, n, s) if s > 0 else list(analysed)
    if sustained != want:
        problems.append("sustain limit: %s, the rule gives %s" % (sustained, want))
    if n < 800 and easy != sustained:
        problems.append("Easy range applied below 800 frames: %s from %s" % (easy, sustained))
    want = keep_inside_sustain(easy, n, s) if s > 0 else list(easy)
    if final != want:
        problems.append("final windows %s, the rule gives %s" % (final, want))
    ws, we = loop_of(final, n, algorithm)
    usable = we > ws + 1 and (s <= 0 or we <= min(n - 1, s))
    if bool(seeded) != usable:
        problems.append("seeded %d, the rule %s (%d, %d)" % (seeded, "seeds" if usable else "does not seed", ws, we))
    elif seeded and (start, end) != (ws, we):
        problems.append("loop [%d, %d), the rule gives [%d, %d)" % (start, end, ws, we))
    if seeded:
        if start < 0 or end > n - 1 or end < start + 2:
            problems.append("loop [%d, %d) outside a sample of %d frames" % (start, end, n))
        if s > 0 and end > min(n - 1, s):
            problems.append("loop [%d, %d) ends after the sustain %d" % (start, end, s))
    return problems


def main():
    bad = 0
    rows = 0
    with open(sys.argv[1]) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            rows += 1
            fields = [int(x) for x in line.split("\t")]
            for p in judge(fields):
                bad += 1
                if bad <= 40:
                    print("row %d (n=%d s=%d locked=%d alg=%d expert=%d): %s" % (rows, fields[0], fields[1], fields[2], fields[3], fields[4], p))
    print("%d rows, %d disagreements" % (rows, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
