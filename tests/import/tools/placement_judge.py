#!/usr/bin/env python3
"""Judges the rules of reference-guided loop placement from their words alone, in exact arithmetic.

Reads {"predictions": [...], "thresholds": [...], "spans": [...], "grid": [...]} from the file
named by the first argument and prints the same lists with the expected answers:

predictions: {"length", "startFraction", "endFraction", "startLo", "startHi", "endLo", "endHi",
  "wide"} -> {"start", "end", "narrowStart": [lo, hi], "narrowEnd": [lo, hi]}
  L = max(length, 2). P = clamp(round(L x start fraction), startLo, startHi);
  Q = max(P + 2, endLo, min(round(L x end fraction), endHi)); when P + 2 >= Q:
  Q = max(P + 2, endLo, min(P + max(round((end fraction - start fraction) x L), 3), endHi)).
  Half-widths over the window widths (at least 1): wide (Expert or sustain) hs = max(8,
  round(0.025 x start width)), he = max(12, round(0.035 x end width)); else hs = max(4,
  round(0.006 x ...)), he = max(6, round(0.008 x ...)). Narrow start window = clamp(P - hs,
  startLo, startHi) .. max(that, min(P + hs, startHi)); narrow end window likewise around Q with
  he in endLo..endHi. round is to the nearest, halves away from zero.
thresholds: {"interval", "root"} -> {"threshold"}: e < 12 and |e| > 9: 50; e < 12 and |e| <= 9:
  64; both raised to 70 when the root is a C (root >= 0 and root % 12 == 0); 12 <= e < 24: 72;
  e >= 24: 78.
spans: {"candidate", "placed"} -> {"accepted"}: D = max(placed, 1); accepted when the candidate
  lies within floor(0.9 x D) .. ceil(1.1 x D).
grid: {"root", "expert"} -> {"grid"}: Expert mode and root % 12 == 6 and root <= 30 (root >= 0).
"""
import json
import math
import sys
from fractions import Fraction


def round_half_away(x):
    x = Fraction(x)
    return math.floor(x + Fraction(1, 2)) if x >= 0 else -math.floor(-x + Fraction(1, 2))


def clamp(x, lo, hi):
    return max(lo, min(x, hi))


def prediction(c):
    L = max(c["length"], 2)
    sf, ef = Fraction(c["startFraction"]), Fraction(c["endFraction"])
    s_lo, s_hi, e_lo, e_hi = c["startLo"], c["startHi"], c["endLo"], c["endHi"]
    P = clamp(round_half_away(L * sf), s_lo, s_hi)
    Q = max(P + 2, e_lo, min(round_half_away(L * ef), e_hi))
    if P + 2 >= Q:
        Q = max(P + 2, e_lo, min(P + max(round_half_away((ef - sf) * L), 3), e_hi))
    start_width = max(1, s_hi - s_lo)
    end_width = max(1, e_hi - e_lo)
    if c["wide"]:
        hs = max(8, round_half_away(Fraction(25, 1000) * start_width))
        he = max(12, round_half_away(Fraction(35, 1000) * end_width))
    else:
        hs = max(4, round_half_away(Fraction(6, 1000) * start_width))
        he = max(6, round_half_away(Fraction(8, 1000) * end_width))
    ns_lo = clamp(P - hs, s_lo, s_hi)
    ns_hi = max(ns_lo, min(P + hs, s_hi))
    ne_lo = clamp(Q - he, e_lo, e_hi)
    ne_hi = max(ne_lo, min(Q + he, e_hi))
    return {"start": P, "end": Q, "narrowStart": [ns_lo, ns_hi], "narrowEnd": [ne_lo, ne_hi]}


def threshold(c):
    e, root = c["interval"], c["root"]
    if e >= 24:
        return {"threshold": 78}
    if e >= 12:
        return {"threshold": 72}
    t = 50 if abs(e) > 9 else 64
    if root >= 0 and root % 12 == 0:
        t = 70
    return {"threshold": t}


def span(c):
    D = max(c["placed"], 1)
    lo = math.floor(Fraction(9, 10) * D)
    hi = math.ceil(Fraction(11, 10) * D)
    return {"accepted": lo <= c["candidate"] <= hi}


def grid(c):
    root = c["root"]
    return {"grid": bool(c["expert"]) and root >= 0 and root % 12 == 6 and root <= 30}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    json.dump({
        "predictions": [prediction(c) for c in doc.get("predictions", [])],
        "thresholds": [threshold(c) for c in doc.get("thresholds", [])],
        "spans": [span(c) for c in doc.get("spans", [])],
        "grid": [grid(c) for c in doc.get("grid", [])],
    }, sys.stdout)


if __name__ == "__main__":
    main()
