#!/usr/bin/env python3
"""The main window's size, placement and scale rules and the settings readers' answers, worked out
from the rules' own words with none of the program's code.

Usage: shell_rules.py CASES.json

CASES.json is a list of objects, each with "rule" and its inputs; the answer list is printed as
JSON in the same order. Rectangles are [x, y, width, height].

Rules:
- width {text}: default window width for the text scale factor.
- height {text, scalePct, primary|null}: default window height.
- initial {primary, W, H}: the bounds of a newly built window on the primary display.
- place {current, area, W, H}: the bounds placeMainWindow gives.
- limits {minW, minH, maxH, areas}: [min width, min height, max width, max height].
- pull {rect, areas, primary|null, minW, minH}: a rectangle pulled back onto the displays.
- fit {window, area, global, requested}: [effective scale, bounds] of a UI scale fitted to a display.
- snap {pct}: the stored UI scale snapped to 75, 100 or 125.
- settings {file, values|null, primary|null}: first, when "values" (key -> text) is given, writes
  them as the settings file `file` in the properties file's XML form; then reads `file` as the
  program's readers would: consent, asked, textFactor, width, height (on the case's primary
  display), helixStart, helixEnd.
- stored {file}: every key of the settings file with its value's text.
- looptab {start, end, ops}: the Helix Easy loop-range tab opened on a stored range (null: none
  stored) and worked by `ops`, each ["lower", v] or ["upper", v] (a thumb dragged to v; a thumb
  cannot be dragged past the other one or out of 30..95), ["apply"] or ["reset"]. Gives, after
  each step, [lower, upper, readout text, status text, Apply enabled].
"""
import json
import math
import struct
import sys
import xml.etree.ElementTree as ET


def f32(x):
    """x as a 32-bit float (the height rule works in float arithmetic)."""
    return struct.unpack("f", struct.pack("f", x))[0]


def nearest(x):
    """The nearest integer, halves away from zero."""
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def half(n):
    """An integer half, truncated toward zero."""
    return int(n / 2) if abs(n) < 2 ** 52 else n // 2


def clamp(x, lo, hi):
    """max(lo, min(x, hi)): the lower bound wins when the bounds cross."""
    return max(lo, min(x, hi))


def text_factor(text_pct):
    return 1.25 if text_pct / 100.0 >= 1.125 else 1.0


def default_width(text):
    return 1500 if text == 1.25 else 1200


def default_height(text, scale_pct, primary):
    scale = f32(f32(clamp(scale_pct, 75.0, 125.0)) / f32(100.0))
    h = f32(f32(max(scale, 1.0)) * f32(max(text, 1.0)))
    h = f32(h * f32(740.0))
    height = max(nearest(h), 740)
    if primary is not None:
        height = min(height, max(primary[3] * 70 // 100, 480))
    return height


def initial(primary, W, H):
    x, y, w, h = primary
    width = W
    a = nearest(0.7 * w)
    if a >= W:
        width = min(a, 1680)
    height = H
    b = nearest(0.74 * h)
    if b >= H:
        height = min(b, 1040)
    width = max(320, min(max(w - 32, 1), width))
    height = max(280, min(max(h - 32, 1), height))
    return [x + half(w - width), y + half(h - height), width, height]


def place(current, area, W, H):
    ax, ay = area[0] + 10, area[1] + 10
    aw, ah = max(area[2] - 20, 0), max(area[3] - 20, 0)
    width = min(aw, max(W, current[2]))
    height = min(ah, max(H, current[3]))
    x = max(ax, min(current[0], ax + aw - width))
    y = max(ay, min(current[1], ay + ah - height))
    return [x, y, width, height]


def limits(minW, minH, maxH, areas):
    largest_w = max([a[2] for a in areas] + [1024])
    largest_h = max([a[3] for a in areas] + [768])
    minW = min(minW, largest_w - 40)
    minH = min(minH, largest_h - 40)
    min_width = clamp(minW, 320, 3840)
    min_height = max(280, min(minH, maxH))
    return [min_width, min_height, 3840, max(min_height, maxH)]


def positive(r):
    return r[2] > 0 and r[3] > 0


def overlaps(r, a):
    return r[0] < a[0] + a[2] and a[0] < r[0] + r[2] and r[1] < a[1] + a[3] and a[1] < r[1] + r[3]


def on_any(r, areas):
    return positive(r) and any(positive(a) and overlaps(r, a) for a in areas)


def pull(rect, areas, primary, minW, minH):
    x, y, w, h = rect
    if w <= 0 or h <= 0:
        return rect
    areas = [a for a in areas if positive(a)]
    if not areas or on_any(rect, areas):
        return rect
    t = primary if primary is not None else areas[0]
    if w > max(t[2] - 24, 1):
        w = max(max(t[2] - 24, 1), minW)
    if h > max(t[3] - 24, 1):
        h = max(max(t[3] - 24, 1), minH)
    x = t[0] if x < t[0] else min(x, t[0] + t[2] - w)
    y = t[1] if y < t[1] else min(y, t[1] + t[3] - h)
    if not on_any([x, y, w, h], areas):
        x = t[0] + half(t[2]) - half(w)
        y = t[1] + half(t[3]) - half(h)
    return [x, y, w, h]


def fit(window, area, g, requested):
    requested = clamp(requested, 0.75, 1.25)
    g = max(g, 0.01)
    base_w = max(1200, nearest(window[2] / g))
    base_h = max(740, nearest(window[3] / g))
    fit_w = 0.98 * area[2] / base_w if area[2] > 0 else 1.0
    fit_h = 0.98 * area[3] / base_h if area[3] > 0 else 1.0
    # The effective scale is kept as the window's scale, a 32-bit float, before the sizes use it.
    effective = f32(min(requested, max(0.5, min(fit_w, fit_h))))
    new_w = min(nearest(base_w * effective), nearest(area[2] * 0.98))
    new_h = min(nearest(base_h * effective), nearest(area[3] * 0.98))
    return [effective, [area[0] + half(area[2] - new_w), area[1] + half(area[3] - new_h), new_w, new_h]]


def snap(pct):
    if pct != pct:
        return 100
    best = None
    for step in (75, 100, 125):  # ascending, so a tie keeps the smaller
        if best is None or abs(pct - step) < abs(pct - best):
            best = step
    return best


def number(text, default):
    """A stored value read as a number: its text's number, 0 for a text that is none."""
    if text is None:
        return default
    try:
        return float(text.strip())
    except ValueError:
        return 0.0


def write_settings(path, values):
    """The properties file's form: PROPERTIES holding one VALUE per key, the key in "name" and the
    value's text in "val"."""
    root = ET.Element("PROPERTIES")
    for name, text in values.items():
        ET.SubElement(root, "VALUE", {"name": name, "val": text})
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


def stored_values(path):
    values = {}
    root = ET.parse(path).getroot()
    if root.tag == "PROPERTIES":
        for v in root.findall("VALUE"):
            values[v.get("name")] = v.get("val")
    return values


def settings_answers(path, values, primary):
    if values is not None:
        write_settings(path, values)
    values = stored_values(path)
    consent_text = values.get("sentryConsent")
    consent = -1 if consent_text is None else int(number(consent_text, -1))
    asked_text = values.get("sentryConsentAsked")
    asked = asked_text is not None and int(number(asked_text, 0)) != 0
    text = text_factor(number(values.get("uiTextScalePct"), 100.0))
    scale_pct = number(values.get("uiScalePct"), 100.0)
    start = clamp(number(values.get("helixEasyLoopStartPct"), 40.0), 30.0, 65.0)
    end = clamp(number(values.get("helixEasyLoopEndPct"), 85.0), start + 30.0, 95.0)
    return {
        "consent": consent if consent in (0, 1) else -1,
        "asked": asked,
        "textFactor": text,
        "width": default_width(text),
        "height": default_height(text, scale_pct, primary),
        "helixStart": start,
        "helixEnd": end,
    }


UNSAVED = "Unsaved changes - click Apply to use these values for the next import / autosample."


def loop_tab(stored_start, stored_end, ops):
    def read_range(start, end):
        start = clamp(40.0 if start is None else start, 30.0, 65.0)
        return start, clamp(85.0 if end is None else end, start + 30.0, 95.0)

    saved = read_range(stored_start, stored_end)
    a, b = saved
    last = [a, b]
    states = []

    def state():
        s, e = nearest(a), nearest(b)
        same = s == nearest(saved[0]) and e == nearest(saved[1])
        status = "Saved: %d %% - %d %%." % (nearest(saved[0]), nearest(saved[1])) if same else UNSAVED
        return [a, b, "%d %% - %d %%  (%d pp span)" % (s, e, e - s), status, not same]

    for op in ops:
        if op[0] in ("lower", "upper"):
            if op[0] == "lower":
                moved = clamp(op[1], 30, b)
                changed = moved != a
                a = moved
            else:
                moved = clamp(op[1], a, 95)
                changed = moved != b
                b = moved
            if changed:
                if b - a < 30:
                    if abs(a - last[0]) >= abs(b - last[1]):
                        a = max(30, min(last[1] - 30, a))
                        b = min(95, max(a + 30, last[1]))
                    else:
                        b = min(95, max(last[0] + 30, b))
                        a = max(30, min(b - 30, last[0]))
                last = [a, b]
        elif op[0] == "apply":
            start = clamp(a, 30, 65)
            end = clamp(b, start + 30, 95)
            saved = read_range(start, end)
            a, b = saved
            last = [a, b]
        elif op[0] == "reset":
            a, b = 40, 85
            last = [a, b]
        states.append(state())
    return states


def answer(case):
    rule = case["rule"]
    if rule == "width":
        return default_width(case["text"])
    if rule == "height":
        return default_height(case["text"], case["scalePct"], case.get("primary"))
    if rule == "initial":
        return initial(case["primary"], case["W"], case["H"])
    if rule == "place":
        return place(case["current"], case["area"], case["W"], case["H"])
    if rule == "limits":
        return limits(case["minW"], case["minH"], case["maxH"], case["areas"])
    if rule == "pull":
        return pull(case["rect"], case["areas"], case.get("primary"), case["minW"], case["minH"])
    if rule == "fit":
        return fit(case["window"], case["area"], case["global"], case["requested"])
    if rule == "snap":
        return snap(case["pct"])
    if rule == "settings":
        return settings_answers(case["file"], case.get("values"), case.get("primary"))
    if rule == "looptab":
        return loop_tab(case.get("start"), case.get("end"), case["ops"])
    if rule == "stored":
        return stored_values(case["file"])
    raise SystemExit("unknown rule " + rule)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    print(json.dumps([answer(c) for c in cases]))


if __name__ == "__main__":
    main()
