#!/usr/bin/env python3
"""What the main window's header should show after each step a user takes, worked out from the
rules' own words with none of the program's code.

Usage: header_rules.py RUN.json

RUN.json is a list of runs; a run is a list of steps in the order a user took them in one window.
Each step is an object:
- "act": what the user did (below);
- "pre": what the window showed just before (the inputs the rules read that this judge does not
  work out itself: which controls were on screen, the undo and redo depths, whether a preview
  played and in which mode, where the keyboard focus was);
- "post": the sample list just after, as facts: per sample [hasLoop, loopStart, loopEnd,
  layered, included, oneShot, roundRobin], and the focused sample's info facts.

The answer is, per run, a list of objects per step: the control states the rules give. A key is
left out where the rules leave it open at that step.

Acts:
- "load": a finished import puts a new list into the editor and focuses its first sample.
- "row:R": sample R is focused (-1: the focus is cleared), as the list's selection does it.
- "loop", "oneshot": the capture-mode buttons.
- "easy", "expert": the editor-mode buttons.
- "tab:T": the Expert header's tab T (0 Live Play, 1 Loop Detection, 2 Export).
- "lor", "lonly": the "Loop on Release" and "Loop only" switches are clicked.
- "tail:ID": the tail combo's item ID is picked.
- "target:ID": the export target's item ID is picked.
- "export:I": card I's export switch is clicked.
- "edit:I": card I reports a nudge of its loop start by 5 (one undo step).
- "card:I": a point of card I's background is clicked.
- "find:I": card I's "Find Loop" is clicked; its search runs on while the next steps are taken.
- "name": the NAME field is clicked; "bg": the window's background is clicked.
- "close": the shown export notice's close button is clicked (the notice goes).
- "key:SPEC": a key is pressed; SPEC is modifiers joined by "+" (ctrl, shift, alt) and the key:
  a letter, "space", "escape" or "return".

The rules:
- Export controls for loops: a sample's loop is usable when it has a loop and start < end. noLoop
  is false without samples; else, with a focused sample, whether it has no usable loop; else
  whether no sample has one. In One Shot with noLoop the tail shows "Original (As Is)" (2) and is
  disabled, both switches off and disabled; otherwise the tail is enabled and both switches are
  enabled. PEAK is enabled unless some sample has velocity layers, and then it and its label are
  drawn at 0.55 alpha. The refresh runs on a focus change, a capture-mode change, undo and redo,
  a finished import and a target's defaults.
  Where the program departs, on purpose: the rule switches "Loop on Release" on at every refresh
  while enabled, which threw away the user's "off"; the program keeps the user's choice while
  the switch stays enabled, and when it comes back from the disabled state it shows what it
  showed before it was disabled. A target's defaults that switch it on count as its state then.
- A target's defaults: tail 1 for OP-XY (1), else 2; "Loop on Release" on for OP-XY, Tonverk,
  Bento, Decent Sampler and Tonverk+ (1, 2, 3, 7, 8); then the refresh; the status line reads
  "Export defaults switched to " + the item text + "."; choosing Tonverk+ when the previous pick
  was not Tonverk+ shows the "Tonverk+ export" notice.
- "Loop only" switched on with target Tonverk (2) shows the "Loop-only export" notice.
- Preview buttons: without samples all three disabled; else the focused sample (the first when
  none is focused) decides: "Play Full" and "Loop Preview" when it is included in the export,
  "From Start" when it is included and not a one-shot.
- Capture mode: every sample's one-shot flag is the opposite of Loop; "Loop" shows the live mode
  "Start + Loop" (1), "One Shot" shows "One shot once" (3); both stop the preview.
- Editor mode: Easy and Expert are toggles of one pair; Expert opens on the "Loop Detection" tab.
- "RR" is enabled only when some sample's round-robin index is above 1.
- Keys, first rule that matches: Ctrl+0 (not pressed here); Ctrl+Z with samples, the editor on
  screen, no autosampler and no import or busy overlay: with Shift and a redo step redo, without
  Shift and an undo step undo; otherwise when the focus is not in a text field: Z and X without
  modifiers lower and raise the piano octave (clamped -4..4); a piano letter without Ctrl or Alt
  is the piano's; space toggles the loop preview (mode 3) of the focused card, refusing while a
  job runs ("Please wait until loop finding finishes before playing.") or when the sample is
  not included in the export (the German export-off text). Return and Escape in the NAME field
  hand the keys back to the window without applying the name.
- A click on the background while a text field has the focus takes the focus away from it.
"""
import json
import sys

USABLE, START, END, LAYERED, INCLUDED, ONESHOT, RR = range(7)

TARGET_TEXT = {1: "OP-XY", 2: "Tonverk", 3: "Bento", 4: "SFZ", 5: "Logic EXS", 6: "WAV", 7: "Decent Sampler",
               8: "Tonverk+ (1 elmulti & 1 wav file)"}
WAIT_TEXT = "Please wait until loop finding finishes before playing."
EXPORT_OFF_TEXT = "Export aus \u2014 keine Sound-Vorschau. Haken bei \u201eExport\u201c setzen zum Anh\u00f6ren."
PIANO = "AWSEDFTGYHUJKOLP"


def usable(s):
    return bool(s[USABLE]) and s[START] < s[END]


class Header:
    def __init__(self, first):
        # The run starts from what the window showed before its first step.
        self.loop = first["loopMode"]
        self.expert = first["expert"]
        self.tab = first["tab"]
        self.octave = first["octave"]
        self.tail = first["tailId"]
        self.lor = first["lorOn"]
        self.lonly = first["loOn"]
        self.target = first["target"]
        self.last_target = first["target"]
        self.disabled = not first["lorEnabled"]
        self.remembered = first["remembered"]
        self.focus = first["focus"]
        self.name_focus = first["nameFocus"]
        self.live_mode = first["liveMode"]

    def refresh(self, samples):
        if not samples:
            no_loop = False
        elif 0 <= self.focus < len(samples):
            no_loop = not usable(samples[self.focus])
        else:
            no_loop = not any(usable(s) for s in samples)
        if not self.loop and no_loop:
            if not self.disabled:
                self.remembered = self.lor
            self.disabled = True
            self.tail = 2
            self.lor = False
            self.lonly = False
        else:
            if self.disabled:
                self.lor = self.remembered
            self.disabled = False

    def apply_target_defaults(self, target, samples):
        self.tail = 1 if target == 1 else 2
        if target in (1, 2, 3, 7, 8):
            self.lor = True
            self.remembered = True
        self.refresh(samples)


def key_parts(spec):
    parts = spec.split("+")
    return set(parts[:-1]), parts[-1]


def judge_step(h, step):
    act = step["act"]
    pre = step["pre"]
    post = step["post"]
    samples = post["samples"]
    out = {}
    refresh = False
    status = None
    notice = None

    if act == "load":
        h.focus = 0 if samples else -1
        refresh = True
    elif act.startswith("row:"):
        h.focus = int(act[4:])
        refresh = True
    elif act in ("loop", "oneshot"):
        if pre["showing"].get(act, False):
            h.loop = act == "loop"
            h.live_mode = 1 if h.loop else 3
            refresh = True
            out["playing"] = False
    elif act in ("easy", "expert"):
        if pre["showing"].get(act, False):
            if act == "expert":
                h.tab = 1
            h.expert = act == "expert"
    elif act.startswith("tab:"):
        if pre["showing"].get("tabs", False):
            h.tab = int(act[4:])
    elif act == "lor":
        if pre["showing"].get("lor", False) and not h.disabled:
            h.lor = not h.lor
    elif act == "lonly":
        if pre["showing"].get("lonly", False) and not h.disabled:
            h.lonly = not h.lonly
            if h.lonly and h.target == 2:
                notice = "Loop-only export"
    elif act.startswith("tail:"):
        if pre["showing"].get("tail", False) and not h.disabled:
            h.tail = int(act[5:])
    elif act.startswith("target:"):
        t = int(act[7:])
        if pre["showing"].get("target", False) and t != h.target:
            h.target = t
            h.apply_target_defaults(t, samples)
            status = "Export defaults switched to " + TARGET_TEXT[t] + "."
            if t == 8 and h.last_target != 8:
                notice = "Tonverk+ export"
            h.last_target = t
    elif act.startswith("export:") or act.startswith("edit:") or act.startswith("card:"):
        pass  # the sample facts after the step carry what they changed
    elif act.startswith("find:"):
        # A card's tool makes its sample the focused one and nothing else of a focus change
        # happens; the search's result lands in a later step and changes only the sample.
        h.focus = post["focus"]
    elif act == "name":
        # Whether the click gives the field the keyboard is the toolkit's business (and the window
        # system's); what the keys then do is the rules'.
        h.name_focus = post["nameFocus"]
    elif act == "bg":
        h.name_focus = False
    elif act.startswith("key:"):
        mods, key = key_parts(act[4:])
        ctrl, shift, alt = "ctrl" in mods, "shift" in mods, "alt" in mods
        in_text = h.name_focus
        undo, redo = pre["undo"], pre["redo"]
        done = False
        if in_text and key in ("escape", "return") and not mods:
            # The NAME field's own keys: the window gets the keyboard back, nothing is renamed.
            h.name_focus = False
            done = True
        if not done and ctrl and key == "z" and not alt and samples and pre["editorShown"] \
                and not pre["autosamplerShown"] and not pre["importBusy"]:
            if shift and redo > 0:
                out["undo"], out["redo"] = undo + 1, redo - 1
                h.focus = post["focus"]  # where undo and redo put the focus is the editor's rule
                refresh = True
                done = True
            elif not shift and undo > 0:
                out["undo"], out["redo"] = undo - 1, redo + 1
                h.focus = post["focus"]
                refresh = True
                done = True
        if not done:
            out["undo"], out["redo"] = undo, redo
        if not done and not in_text:
            if not ctrl and not alt and not shift and key in ("z", "x"):
                h.octave = max(-4, min(4, h.octave + (-1 if key == "z" else 1)))
                done = True
            elif not ctrl and not alt and len(key) == 1 and key.upper() in PIANO:
                done = True  # the piano's; live play is off here, so nothing sounds
            elif key == "space" and not mods:
                card = pre["focusedCard"]
                if card < 0 and 0 <= h.focus < len(samples):
                    card = h.focus
                if card >= 0:
                    if pre["jobRunning"]:
                        status = WAIT_TEXT
                        out["playing"] = pre["playing"]
                    elif not samples[card][INCLUDED]:
                        status = EXPORT_OFF_TEXT
                        out["playing"] = pre["playing"]
                    elif pre["playing"] and pre["mode"] == 3:
                        out["playing"], out["playingSample"] = False, -1
                    else:
                        out["playing"], out["mode"], out["playingSample"] = True, 3, card
        if in_text and not done:
            # Keys the text field did not take are not the window's either (no piano, no space).
            out["playing"] = pre["playing"]

    if refresh:
        h.refresh(samples)
    if act in ("name", "bg") or act.startswith("key:"):
        pass
    else:
        # Whether a click on another control takes the keyboard focus is the toolkit's business.
        h.name_focus = post["nameFocus"]

    layered = any(s[LAYERED] for s in samples)
    out.update({
        "focus": h.focus,
        "loopMode": h.loop,
        "liveMode": h.live_mode,
        "expert": h.expert,
        "octave": h.octave,
        "tailId": h.tail,
        "tailEnabled": not h.disabled,
        "lorOn": h.lor,
        "lorEnabled": not h.disabled,
        "loOn": h.lonly,
        "loEnabled": not h.disabled,
        "target": h.target,
        "peakEnabled": not layered,
        "peakAlpha": round((0.55 if layered else 1.0) * 255),
        "nameFocus": h.name_focus,
        "oneShots": [not h.loop] * len(samples),
    })
    if h.expert:
        out["tab"] = h.tab
    # The preview buttons are set again by the steps that ask for it; a card's tool that moves
    # the focus does not, and a search landing later may: in between they are left open.
    preview_set = act == "load" or (act in ("loop", "oneshot") and pre["showing"].get(act, False)) \
        or act.startswith("row:") or act.startswith("export:") \
        or ("undo" in out and out["undo"] != pre["undo"]) or out.get("playingSample", -1) >= 0 \
        or (act == "key:space" and out.get("playing") is False and "playingSample" in out)
    if not preview_set:
        pass
    elif samples:
        s = samples[h.focus] if 0 <= h.focus < len(samples) else samples[0]
        out["playFull"] = bool(s[INCLUDED])
        out["fromStart"] = bool(s[INCLUDED]) and not s[ONESHOT]
        out["loopPreview"] = bool(s[INCLUDED])
    else:
        out["playFull"] = out["fromStart"] = out["loopPreview"] = False
    if post["showing"].get("rr", False):
        out["rrEnabled"] = any(s[RR] > 1 for s in samples)
    # A search that lands during the step writes its own status line after the step's.
    if status is not None and not (pre["jobRunning"] and not (status == WAIT_TEXT and post["jobRunning"])):
        out["status"] = status
    if notice is not None:
        out["notice"] = notice
    if act == "load" or act.startswith("row:"):
        out["info"] = info_text(h, post)  # the focus change writes the panel
    return out


def info_text(h, post):
    if not (0 <= h.focus < len(post["samples"])):
        return "No sample selected."
    f = post["info"]
    lines = [
        "File: " + f["fileName"],
        "Format: " + f["format"],
        "Sample Rate: %.2f Hz" % f["rate"],
        "Channels: %d" % f["channels"],
        "Length: %d samples" % f["length"],
        "Has Existing Loop: " + ("Yes" if f["hasLoop"] else "No"),
        "Loop Start: %d" % f["loopStart"],
        "Loop End: %d" % f["loopEnd"],
        "Crossfade Samples: %d (%s)" % (f["crossfade"], f["curve"]),
    ]
    # The release tail applies when the header's switch is on, the loop creator is not Flux, the
    # sample is not in Flux mode and it has a loop.
    if f["releaseTailSwitch"] and f["algorithm"] != 0 and not f["fluxMode"] and f["loopStart"] < f["loopEnd"]:
        lines.append("Release tail: on (header)")
    lines.append("Root Note: %d" % f["root"])
    lines.append("Mode: " + ("Keep Existing Loop" if f["importModeId"] == 1 else "Find New Loop"))
    if f["seamValid"]:
        p = round(100 * min(1.0, max(0.0, f["seam"])))
        word = "Great" if p >= 80 else "Good" if p >= 50 else "Fair" if p >= 30 else "Poor"
        lines.append("Seamless Match: " + word)
    else:
        lines.append("Seamless Match: --")
    return "\n".join(lines)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        runs = json.load(f)
    answers = []
    for run in runs:
        if not run:
            answers.append([])
            continue
        h = Header(run[0]["pre"]["header"])
        answers.append([judge_step(h, step) for step in run])
    json.dump(answers, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
