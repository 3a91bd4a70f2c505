#!/usr/bin/env python3
"""The first run of the program, driven from outside as a user would.

Runs under xvfb-run: starts the program with a fresh HOME, answers the privacy question, reads the
landing tour's card from a screenshot of the whole display (ImageMagick's import, text read with
tesseract), presses Next with xdotool up to Done, opens the Autosampler with the start screen's
"New autosample" card and checks that the inline-Autosampler tour starts by itself.

Usage: first_run_tours.py <Corvanta program> <folder for the screenshots>
"""

import csv
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy

missing = [tool for tool in ("import", "convert", "tesseract", "xdotool") if shutil.which(tool) is None]
if missing:
    print("skipped: " + ", ".join(missing) + " not installed (scripts/install-deps.sh)")
    sys.exit(77)

program, shots = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.makedirs(shots, exist_ok=True)
home = tempfile.mkdtemp(prefix="corvanta-first-run-")
# One thread for the text reading: the machine runs other tests at the same time.
env = dict(os.environ, HOME=home, OMP_THREAD_LIMIT="1")
env.pop("XDG_CONFIG_HOME", None)
env.pop("XDG_DATA_HOME", None)


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(*args, check=True):
    result = subprocess.run(args, env=env, capture_output=True, text=True)
    if check and result.returncode != 0:
        fail(" ".join(args) + ": " + result.stderr.strip())
    return result.stdout


def screenshot(name):
    path = os.path.join(shots, "first-run-" + name + ".png")
    run("import", "-window", "root", path)
    return path


def words(path, area=None, line=False):
    """The words tesseract reads, with their boxes, from the screenshot (or the area x, y, w, h of
    it) scaled up twice; `line` reads the area as one line of text."""
    big = path[:-4] + "-ocr.png"
    crop = ["-crop", "%dx%d+%d+%d" % (area[2], area[3], area[0], area[1]), "+repage"] if area else []
    # Dark text on white reads best: the card's light text is turned over.
    turn = ["-negate", "-normalize"] if area else []
    run("convert", path, *crop, "-resize", "200%", "-colorspace", "Gray", *turn, big)
    table = run("tesseract", big, "stdout", "--psm", "7" if line else "11", "tsv")
    os.remove(big)
    found = []
    for row in csv.DictReader(io.StringIO(table), delimiter="\t", quoting=csv.QUOTE_NONE):
        text = (row.get("text") or "").strip()
        if text and float(row.get("conf") or -1) > 30:
            x, y = int(row["left"]) // 2 + (area[0] if area else 0), int(row["top"]) // 2 + (area[1] if area else 0)
            w, h = int(row["width"]) // 2, int(row["height"]) // 2
            found.append((text, x + w // 2, y + h // 2))
    return found


def text_of(found):
    return " ".join(w for w, _, _ in found)


def counter(found):
    """The step counter "k / n" as the card shows it."""
    joined = re.sub(r"\s+", "", text_of(found))
    matches = re.findall(r"(\d{1,2})/(\d{1,2})", joined)
    return [(int(a), int(b)) for a, b in matches]


def wait_for(what, probe, seconds=60.0):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.25)
    fail("timed out waiting for " + what)


def click(x, y):
    run("xdotool", "mousemove", str(x), str(y), "click", "1")


def pixels(path):
    """The screenshot as a height x width x 3 array."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], env=env, capture_output=True, check=True).stdout
    # "P6", width, height and the largest value, each after white space, then one space and the bytes.
    fields, at = [], 2
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    width, height = fields[0], fields[1]
    return numpy.frombuffer(data[at + 1:at + 1 + width * height * 3], dtype=numpy.uint8).reshape(height, width, 3)


def card_area(image):
    """The tour card (filled 0x1e1e22) as x, y, w, h, or None when no card is shown."""
    card = numpy.all(image == numpy.array([0x1e, 0x1e, 0x22]), axis=2)
    rows, cols = numpy.nonzero(card.sum(axis=1) >= 300)[0], numpy.nonzero(card.sum(axis=0) >= 100)[0]
    if len(rows) == 0 or len(cols) == 0:
        return None
    return int(cols[0]), int(rows[0]), int(cols[-1] - cols[0] + 1), int(rows[-1] - rows[0] + 1)


def next_button(path):
    """The centre of the tour card's Next button: the blue fill inside the card."""
    image = pixels(path).astype(int)
    area = card_area(image)
    if area is None:
        fail("no tour card in " + path)
    x0, y0, w, h = area
    inside = image[y0:y0 + h, x0:x0 + w]
    r, g, b = inside[..., 0], inside[..., 1], inside[..., 2]
    # Its blue, plain or brightened under the pointer (the card may have moved under it).
    ys, xs = numpy.nonzero((b > 200) & (r < 140) & (g > 115) & (g < 190))
    if len(xs) < 200:
        fail("no Next button on the tour card in " + path)
    return int(x0 + numpy.median(xs)), int(y0 + numpy.median(ys))


def find_word(found, word):
    """The lowest place the word is read: a card's buttons sit below its text."""
    places = [(x, y) for text, x, y in found if text.strip(".,:;") == word]
    return max(places, key=lambda p: p[1]) if places else None


def card_counter(name, expected):
    """Takes a screenshot until the card's counter reads `expected`; returns the words."""
    seen = {}

    def probe():
        # The privacy question can come back over the card if a click reached it too early.
        path = screenshot(name)
        image = pixels(path)
        if privacy_dialog(image):
            declined()
            return None
        area = card_area(image)
        if area is None:
            return None
        # The counter sits alone in the card's top right corner.
        x, y, w, h = area
        shown = counter(words(path, (x + w // 2, y + 8, w // 2 - 8, 40), line=True))
        found = words(path, area)
        seen["text"] = "counter %s; %s" % (shown, text_of(found))
        return found if expected in shown else None

    try:
        return wait_for("the card counter %d / %d" % expected, probe, 40.0)
    except SystemExit:
        print("last text read: " + seen.get("text", ""), file=sys.stderr)
        raise


log = open(os.path.join(shots, "first-run-program.log"), "w")
app = subprocess.Popen([program], env=env, cwd=home, stdout=log, stderr=subprocess.STDOUT)
try:
    wait_for("the main window", lambda: run("xdotool", "search", "--onlyvisible", "--name", "^Corvanta", check=False).strip())

    # A first run asks about crash reports first, in a 540 x 320 dialog centred on the display.
    # It is found in the screenshot (its fill 0x1b1b1f and its blue accept button), not by window
    # name: a window search can miss it while the program opens and closes windows. Declined with a
    # click on "No thanks", 142, 281 from its corner, again until it has stayed away for a while.
    display = [int(v) for v in run("xdotool", "getdisplaygeometry").split()]
    corner = (display[0] // 2 - 270, display[1] // 2 - 160)

    def privacy_dialog(image=None):
        image = pixels(screenshot("privacy")) if image is None else image
        x, y = corner
        # The accept button's fill left of its caption (the caption's letters lie on its centre).
        fill, accept = image[y + 10, x + 10], image[y + 270, x + 290]
        return tuple(fill) == (0x1b, 0x1b, 0x1f) and accept[2] > 200 and accept[0] < 100

    def settled_corner():
        if not privacy_dialog():
            return False
        time.sleep(0.5)
        return privacy_dialog()

    def declined():
        if privacy_dialog():
            click(corner[0] + 142, corner[1] + 281)
        for _ in range(4):
            time.sleep(0.5)
            if privacy_dialog():
                return False
        return True

    wait_for("the privacy question", settled_corner)
    wait_for("the privacy question to close", declined)

    # The landing tour starts by itself on the start screen.
    found = card_counter("landing-1", (1, 6))
    if "Welcome to Corvanta" not in text_of(found):
        fail("the landing card's first step: " + text_of(found))
    # The card moves off whatever a step lights, so its Next (then Done) button is found anew on
    # every step's screenshot.
    for step in range(2, 7):
        click(*next_button(os.path.join(shots, "first-run-landing-%d.png" % (step - 1))))
        found = card_counter("landing-%d" % step, (step, 6))
    click(*next_button(os.path.join(shots, "first-run-landing-6.png")))

    # Done: the card is gone; the start screen's New autosample card opens the Autosampler.
    def start_screen():
        path = screenshot("start-screen")
        if card_area(pixels(path)) is not None:
            return None
        found = words(path)
        return found if find_word(found, "autosample") else None

    found = wait_for("the start screen without the tour card", start_screen)
    click(*find_word(found, "autosample"))

    # The chained inline-Autosampler tour starts by itself on the opened screen.
    found = card_counter("inline-autosampler-1", (1, 13))
    if "Autosampler" not in text_of(found) or "Welcome" not in text_of(found):
        fail("the inline tour's first card: " + text_of(found))
    click(*next_button(os.path.join(shots, "first-run-inline-autosampler-1.png")))
    found = card_counter("inline-autosampler-2", (2, 13))
    if "Easy" not in text_of(found):
        fail("the inline tour's second card: " + text_of(found))
    print("first run: landing 1/6 .. 6/6, Done, New autosample card -> inline tour 1/13, 2/13")
finally:
    app.send_signal(signal.SIGTERM)
    try:
        app.wait(timeout=10)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
    log.close()
