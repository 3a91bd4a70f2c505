// Families of the main window's size, placement and scale rules and of the settings readers, drawn
// with fixed seeds far wider than the worked examples, each answer held against tools/shell_rules.py:
// the same rules worked out in Python from their own words, with none of the program's code.

#include "base/CrashReporting.h"
#include "base/Settings.h"
#include "base/UiScale.h"
#include "base/WindowSizing.h"
#include "common/TestSupport.h"
#include "loop/SoundRegions.h"

#include <gtest/gtest.h>

#include <random>

using namespace corvanta;

namespace
{
using corvanta::test::findProgram;

// The order x, y, width, height is the wire format shared with the script: rectOf reads its
// answers back by the same positions, so the two must change together.
juce::var rect (Area r) { return juce::Array<juce::var> { r.getX(), r.getY(), r.getWidth(), r.getHeight() }; }

juce::var areasVar (const juce::Array<Area>& areas)
{
    juce::Array<juce::var> list;
    for (const auto& a : areas)
        list.add (rect (a));
    return list;
}

// Indexing a juce::var needs a real array with the index in range, so an answer must hold at least
// four elements; the callers check the number of answers before they get here.
Area rectOf (const juce::var& v) { return { (int) v[0], (int) v[1], (int) v[2], (int) v[3] }; }

// The returned raw pointer turns into a juce::var, which holds a reference to the DynamicObject
// and frees it with the last copy. A void value stays in the object as a member and is written as
// null.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        o->setProperty (name, value);
    return o;
}

/** The judge's answers to `cases`, in their order. */
juce::var judge (const juce::Array<juce::var>& cases)
{
    // Kept for the whole function, because the script is handed the path of a file inside it and
    // opens that file while it runs.
    corvanta::test::TempFolder temp;
    const auto file = temp.file ("cases.json");
    EXPECT_TRUE (file.replaceWithText (juce::JSON::toString (cases, true)));
    const auto script = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/app/tools/shell_rules.py");
    juce::ChildProcess child;
    // A failed start returns a void var, whose size is 0, so the callers' ASSERT_EQ on the number
    // of answers stops the test before anything is indexed.
    if (! child.start (juce::StringArray { findProgram ("python3"), script.getFullPathName(), file.getFullPathName() }))
        return {};
    // Read to the end before waiting: a child with a lot to print blocks once the pipe is full, so
    // waiting first could hang both sides. ChildProcess captures stderr along with stdout by
    // default, so a Python traceback lands in this text and shows in the failure messages below.
    const auto output = child.readAllProcessOutput();
    EXPECT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    // Text that is not valid JSON parses to a void var of size 0. The size check then fails and
    // prints the first 2000 characters of what the script really said.
    const auto answers = juce::JSON::parse (output);
    EXPECT_EQ (answers.size(), cases.size()) << output.substring (0, 2000);
    return answers;
}

/** A display's user area: anywhere on a wide desktop, from a small netbook to a large monitor. */
Area randomArea (std::mt19937& rng)
{
    std::uniform_int_distribution<int> pos (-3000, 3000), w (300, 5200), h (240, 3000);
    // Braced initialisers are evaluated left to right, so x is drawn before y. Halving y keeps it
    // within -1500 to 1500, which spreads the displays more sideways than up and down.
    return { pos (rng), pos (rng) / 2, w (rng), h (rng) };
}

/** A stored percentage as a user or an older version may have left it: steps, ties, odd values. */
double randomPct (std::mt19937& rng)
{
    static const double picks[] = { 75, 87.5, 100, 112.4, 112.5, 112.6, 125, 50, 95.35, 150, 0, -20, 200 };
    // The upper bound is inclusive, so with 13 picks this draws 0 to 26: 13 of the 27 outcomes
    // take a listed value and the other 14 fall through to a random one.
    std::uniform_int_distribution<int> pick (0, 2 * (int) std::size (picks));
    const int i = pick (rng);
    if (i < (int) std::size (picks))
        return picks[i];
    // Drawing whole hundredths and dividing gives values of two decimals, for example 8735 becomes
    // 87.35.
    return std::uniform_int_distribution<int> (4000, 14000) (rng) / 100.0; // 40.00 .. 140.00
}
} // namespace

// Each loop draws an input, asks the program at once, and queues the same input as a JSON case
// together with a check that holds the program's answer. The judge then runs once over the whole
// batch, which avoids starting Python for each case, and the checks compare afterwards.
TEST (ShellRuleFamilies, WindowSizePlacementAndScaleAgreeWithAnIndependentReading)
{
    if (findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";
    // One generator feeds all the loops in turn, so adding, removing or moving a single draw
    // changes the cases that come after it.
    std::mt19937 rng (20261218);
    std::uniform_int_distribution<int> coin (0, 1), small (-400, 400), size (1, 4200), count (0, 3);

    juce::Array<juce::var> cases;
    // Runs parallel to cases: checks[i] judges the answer to cases[i], so each cases.add needs
    // exactly one push_back here. The lambdas capture by copy because they run after the loops,
    // when the locals they name are gone.
    std::vector<std::function<juce::String (const juce::var&)>> checks; // empty text: agreed

    for (int i = 0; i < 400; ++i)
    {
        const float text = coin (rng) ? 1.25f : 1.0f;
        const double pct = randomPct (rng);
        const std::optional<Area> primary = coin (rng) ? std::optional<Area> (randomArea (rng)) : std::nullopt;
        // With no primary display the member is a void var, which reaches the script as null
        // rather than being left out.
        cases.add (object ({ { "rule", "height" }, { "text", text }, { "scalePct", pct }, { "primary", primary ? rect (*primary) : juce::var() } }));
        const int got = defaultMainWindowHeightFor (text, pct, primary);
        checks.push_back ([=] (const juce::var& a) {
            return (int) a == got ? juce::String() : "height text " + juce::String (text) + " scale " + juce::String (pct) + ": " + juce::String (got);
        });
    }
    for (const float text : { 1.0f, 1.25f })
    {
        cases.add (object ({ { "rule", "width" }, { "text", text } }));
        const int got = defaultMainWindowWidthFor (text);
        checks.push_back ([=] (const juce::var& a) { return (int) a == got ? juce::String() : "width " + juce::String (got); });
    }
    for (int i = 0; i < 400; ++i)
    {
        const auto primary = randomArea (rng);
        const int W = coin (rng) ? 1200 : 1500;
        const int H = std::uniform_int_distribution<int> (480, 1156) (rng);
        cases.add (object ({ { "rule", "initial" }, { "primary", rect (primary) }, { "W", W }, { "H", H } }));
        const auto got = initialMainWindowBounds (primary, W, H);
        checks.push_back ([=] (const juce::var& a) {
            return rectOf (a) == got ? juce::String() : "initial on " + primary.toString() + ": " + got.toString() + " judge " + rectOf (a).toString();
        });
    }
    for (int i = 0; i < 400; ++i)
    {
        const auto area = randomArea (rng);
        // The window's corner lies up to 1600 across and 800 down from the area's corner, either
        // way, so it may be inside, overlapping or clear of it. Integer halving lets the height be
        // 0, when size draws 1.
        const Area current (area.getX() + small (rng) * 4, area.getY() + small (rng) * 2, size (rng), size (rng) / 2);
        const int W = coin (rng) ? 1200 : 1500;
        const int H = std::uniform_int_distribution<int> (480, 1156) (rng);
        cases.add (object ({ { "rule", "place" }, { "current", rect (current) }, { "area", rect (area) }, { "W", W }, { "H", H } }));
        const auto got = placedMainWindowBounds (current, area, W, H);
        checks.push_back ([=] (const juce::var& a) {
            return rectOf (a) == got ? juce::String() : "place " + current.toString() + " in " + area.toString() + ": " + got.toString() + " judge " + rectOf (a).toString();
        });
    }
    for (int i = 0; i < 300; ++i)
    {
        juce::Array<Area> areas;
        // The count may be 0, so the limits are also asked for with an empty list of displays.
        for (int n = count (rng); n > 0; --n)
            areas.add (randomArea (rng));
        const int minW = std::uniform_int_distribution<int> (100, 1600) (rng);
        const int minH = std::uniform_int_distribution<int> (100, 1200) (rng);
        // Drawn without regard to minH, so the maximum may be below the minimum, such as 50
        // against 1200, and the two sides must settle that conflict alike.
        const int maxH = std::uniform_int_distribution<int> (50, 2400) (rng);
        juce::ComponentBoundsConstrainer c;
        applyWindowSizeLimits (c, minW, minH, maxH, areas);
        // The limits are read back from the constrainer, and their order here is the order the
        // script's four numbers are compared in.
        const juce::Array<int> got { c.getMinimumWidth(), c.getMinimumHeight(), c.getMaximumWidth(), c.getMaximumHeight() };
        cases.add (object ({ { "rule", "limits" }, { "minW", minW }, { "minH", minH }, { "maxH", maxH }, { "areas", areasVar (areas) } }));
        checks.push_back ([=] (const juce::var& a) {
            for (int k = 0; k < 4; ++k)
                if ((int) a[k] != got[k])
                    return "limits " + juce::String (minW) + "x" + juce::String (minH) + " max " + juce::String (maxH) + ": differs at " + juce::String (k);
            return juce::String();
        });
    }
    for (int i = 0; i < 400; ++i)
    {
        juce::Array<Area> areas;
        // One to four displays, not zero: the primary is picked below by an index from 0 to size -
        // 1, which needs a non-empty list.
        for (int n = 1 + count (rng); n > 0; --n)
            areas.add (randomArea (rng));
        const std::optional<Area> primary = coin (rng) ? std::optional<Area> (areas[std::uniform_int_distribution<int> (0, areas.size() - 1) (rng)]) : std::nullopt;
        // Mostly far off every display, so the pull has something to do.
        const Area r (std::uniform_int_distribution<int> (-12000, 12000) (rng), std::uniform_int_distribution<int> (-8000, 8000) (rng),
                      size (rng), size (rng) / 2);
        const int minW = std::uniform_int_distribution<int> (320, 1500) (rng), minH = std::uniform_int_distribution<int> (280, 1000) (rng);
        cases.add (object ({ { "rule", "pull" }, { "rect", rect (r) }, { "areas", areasVar (areas) }, { "primary", primary ? rect (*primary) : juce::var() },
                             { "minW", minW }, { "minH", minH } }));
        const auto got = pullOntoDisplays (r, areas, primary, minW, minH);
        checks.push_back ([=] (const juce::var& a) {
            return rectOf (a) == got ? juce::String() : "pull " + r.toString() + ": " + got.toString() + " judge " + rectOf (a).toString();
        });
    }
    for (int i = 0; i < 500; ++i)
    {
        const auto area = randomArea (rng);
        const Area window (area.getX() + small (rng), area.getY() + small (rng), std::uniform_int_distribution<int> (200, 3000) (rng),
                           std::uniform_int_distribution<int> (150, 2000) (rng));
        // Half of the cases use a global scale of exactly 1; the others use 0.40 to 1.00 in
        // hundredths.
        const float global = coin (rng) ? 1.0f : std::uniform_int_distribution<int> (40, 100) (rng) / 100.0f;
        const float requested = std::uniform_int_distribution<int> (50, 150) (rng) / 100.0f;
        cases.add (object ({ { "rule", "fit" }, { "window", rect (window) }, { "area", rect (area) }, { "global", global }, { "requested", requested } }));
        const auto got = fitUiScale (window, area, global, requested);
        checks.push_back ([=] (const juce::var& a) {
            // The scale gets a small tolerance because the program works it out in float while
            // Python numbers are doubles. The bounds are whole pixels and must match exactly.
            const bool same = std::abs ((double) a[0] - got.effective) < 1.0e-5 && rectOf (a[1]) == got.bounds;
            return same ? juce::String()
                        : "fit " + window.toString() + " in " + area.toString() + " g " + juce::String (global) + " req " + juce::String (requested) + ": "
                              + juce::String (got.effective) + " " + got.bounds.toString() + " judge " + juce::String ((double) a[0]) + " " + rectOf (a[1]).toString();
        });
    }
    for (int i = 0; i < 300; ++i)
    {
        // The first three cases are exact halves, which a float holds without rounding, so a tie
        // really is a tie. The rest are hundredths from 0.00 to 200.00.
        const float pct = i < 3 ? std::array<float, 3> { 87.5f, 112.5f, 62.5f }[(size_t) i] : std::uniform_int_distribution<int> (0, 20000) (rng) / 100.0f;
        cases.add (object ({ { "rule", "snap" }, { "pct", pct } }));
        const int got = snapUiScalePercent (pct);
        checks.push_back ([=] (const juce::var& a) { return (int) a == got ? juce::String() : "snap " + juce::String (pct) + ": " + juce::String (got); });
    }

    const auto answers = judge (cases);
    // Must be fatal: the loop below indexes answers by the number of checks.
    ASSERT_EQ (answers.size(), (int) checks.size());
    int differing = 0;
    // The count goes up for each disagreement, but only the first 20 are printed. With 25
    // differing cases the log shows 20 messages and the final check reports 25.
    for (size_t i = 0; i < checks.size(); ++i)
        if (const auto why = checks[i] (answers[(int) i]); why.isNotEmpty() && ++differing <= 20)
            ADD_FAILURE() << why;
    EXPECT_EQ (differing, 0);
}

namespace
{
struct SettingsFamily : ::testing::Test
{
    // Must stay above dataFolder, whose initialiser uses temp.folder. Members are destroyed in
    // reverse order, so dataFolder also goes first.
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.folder.getChildFile ("start") };
};

/** A stored value's text as a hand edit, an older version or another writer may leave it. */
juce::String randomText (std::mt19937& rng, const juce::StringArray& specials)
{
    // Outcomes 0 to 4 have one chance in ten each, and the remaining half fall to the default.
    std::uniform_int_distribution<int> pick (0, 9);
    switch (pick (rng))
    {
        // The list must not be empty, as the index is drawn up to size - 1.
        case 0: return specials[std::uniform_int_distribution<int> (0, specials.size() - 1) (rng)];
        case 1: return "abc";
        case 2: return {};
        // The leading space is deliberate input: it tests that both readers treat white space
        // before a number the same way.
        case 3: return " " + juce::String (std::uniform_int_distribution<int> (-3, 3) (rng));
        case 4: return juce::String (std::uniform_int_distribution<int> (-50, 200) (rng));
        // Two decimals are always written, so 8750 gives "87.50" and whole numbers appear as
        // "5.00".
        default: return juce::String (std::uniform_int_distribution<int> (-5000, 20000) (rng) / 100.0, 2);
    }
}
} // namespace

TEST_F (SettingsFamily, SettingsWrittenByAnotherWriterReadAsTheirTextSays)
{
    // Another writer leaves the settings file (the XML form of a properties file); the program's
    // readers then give what the stored texts say: consent 1 or 0 else undecided, the answered
    // flag, the text size factor and the default window size from it and the UI scale, and the
    // Helix Easy range clamped to 30..65 and start + 30..95.
    if (findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";
    std::mt19937 rng (918);
    const char* keys[] = { "sentryConsent", "sentryConsentAsked", "uiScalePct", "uiTextScalePct", "helixEasyLoopStartPct", "helixEasyLoopEndPct" };
    // Matched to keys by position: specials[k] holds the telling texts for keys[k], so a new key
    // needs its list at the same index.
    const juce::StringArray specials[] = { { "1", "0", "-1", "2", "1.0" }, { "1", "0", "2" }, { "87.5", "110", "125", "75", "95.35" },
                                           { "112.5", "112.4", "125", "100" }, { "30", "65", "70", "29.5", "40" }, { "85", "95", "96", "60" } };
    juce::Array<juce::var> cases;
    std::vector<std::optional<Area>> primaries;
    for (int round = 0; round < 80; ++round)
    {
        auto* values = new juce::DynamicObject();
        for (size_t k = 0; k < std::size (keys); ++k)
            if (std::uniform_int_distribution<int> (0, 4) (rng) != 0) // now and then a key is missing
                values->setProperty (keys[k], randomText (rng, specials[k]));
        const std::optional<Area> primary = round % 3 != 0 ? std::optional<Area> (randomArea (rng)) : std::nullopt;
        primaries.push_back (primary);
        // The file name is the same in each round, so each round needs a folder of its own.
        const auto folder = temp.folder.getChildFile ("round-" + juce::String (round));
        ASSERT_TRUE (folder.createDirectory());
        // The test does not write this file itself. The path and the values go to the script,
        // which has to leave the file there before the program opens it in the second loop.
        cases.add (object ({ { "rule", "settings" }, { "file", folder.getChildFile ("Corvanta.settings").getFullPathName() },
                             { "values", juce::var (values) }, { "primary", primary ? rect (*primary) : juce::var() } }));
    }
    // All the files are asked for in this one run, so it has to come before the loop that opens
    // them.
    const auto answers = judge (cases);
    ASSERT_EQ (answers.size(), cases.size());

    for (int round = 0; round < cases.size(); ++round)
    {
        const auto file = juce::File (cases[round]["file"].toString());
        setUserDataFolderForTesting (file.getParentDirectory()); // the program opens the other writer's file
        // Fetched again in each round, after the folder has been switched, so that no pointer from
        // the previous round's settings is used.
        auto* s = sharedApplicationProperties().getUserSettings();
        ASSERT_NE (s, nullptr);
        const auto& a = answers[round];
        const auto stored = juce::JSON::toString (cases[round]["values"], true);
        // Adds the round's stored texts to any failure below, which is enough to see the input
        // that caused it.
        SCOPED_TRACE (stored);
        EXPECT_EQ (readCrashReportConsent(), (int) a["consent"]);
        EXPECT_EQ (wasCrashReportConsentAsked(), (bool) a["asked"]);
        // The judge's double is narrowed to float before the exact comparison. Without that, a
        // factor such as 1.1 would differ from 1.1f merely by its precision.
        EXPECT_EQ (uiTextScaleFactor (s), (float) (double) a["textFactor"]);
        EXPECT_EQ (defaultMainWindowWidth(), (int) a["width"]);
        // The primary display is passed in from the round's case, so the result does not hang on
        // the screen of the machine running the test. A missing scale key falls back to 100.
        EXPECT_EQ (defaultMainWindowHeightFor (uiTextScaleFactor (s), s->getDoubleValue ("uiScalePct", 100.0), primaries[(size_t) round]), (int) a["height"]);
        double start = 0, end = 0;
        readHelixEasyLoopRangePct (start, end);
        EXPECT_EQ (start, (double) a["helixStart"]);
        EXPECT_EQ (end, (double) a["helixEnd"]);
    }
}

TEST_F (SettingsFamily, EveryNumberTheProgramStoresReadsBackExactlyInAnotherReader)
{
    // The fitted UI scale and the loop range are stored as numbers with all the digits that matter
    // (not cut to a few decimals): another reader, and the program itself after a restart, read
    // the same value.
    if (findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";
    std::mt19937 rng (77);
    std::uniform_real_distribution<double> fitted (50.0, 125.0), range (30.0, 95.0);
    auto* s = sharedApplicationProperties().getUserSettings();
    ASSERT_NE (s, nullptr);
    std::map<juce::String, double> written;
    for (int i = 0; i < 40; ++i)
    {
        const auto key = "uiScalePct" + juce::String (i);
        // A widened float needs many digits: 95.35 as a float becomes about 95.3499985 as a
        // double, which a text of two decimals would not give back.
        written[key] = i < 20 ? fitted (rng) : (double) (float) range (rng); // floats widened, as the window's scale is
        s->setValue (key, written[key]);
    }
    // The next double above 95.3515625, so it takes 16 significant digits to write it apart from
    // its neighbour.
    written["uiScalePct"] = 95.35156250000001;
    s->setValue ("uiScalePct", written["uiScalePct"]);
    // The values have to be on disk before the script opens the file.
    ASSERT_TRUE (saveSettingsIfNeeded());

    const auto file = getUserDataFolder().getChildFile ("Corvanta.settings");
    const auto answers = judge ({ object ({ { "rule", "stored" }, { "file", file.getFullPathName() } }) });
    ASSERT_EQ (answers.size(), 1);
    setUserDataFolderForTesting (file.getParentDirectory()); // reopened from disk
    for (const auto& [key, value] : written)
    {
        const auto text = answers[0][juce::Identifier (key)].toString();
        // The bound is relative, about 1e-10 for a value near 95, so a text cut to a few decimals
        // fails: 95.35 for 95.3515625 is off by about 0.0016.
        EXPECT_NEAR (std::stod (text.toStdString()), value, std::abs (value) * 1.0e-12) << key << " stored as " << text;
        // Compared exactly, since both sides start from the same stored text and should parse it
        // to the same double.
        EXPECT_EQ (sharedApplicationProperties().getUserSettings()->getDoubleValue (key), std::stod (text.toStdString())) << key;
    }
}
