// The import's naming, ordering and reference-placement rules checked over seeded random families
// against outside judges (tools/naming_judge.py, tools/placement_judge.py) that know the rules
// only from their words: names with velocity, note, number and consolidated suffixes, dynamics
// words, separators of every kind, letters beyond ASCII (Cyrillic, precomposed and decomposed
// accents), roots with and without a note; predicted loops over windows of every width; dropped
// folder trees with stray files and names in other encodings (tools/collect_judge.py).

#include "import/AutosampleImportJob.h"
#include "import/ImportEntry.h"
#include "import/ImportFinish.h"
#include "import/PresetNaming.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

using namespace corvanta::test;

namespace
{
// Runs the import's functions and Python scripts on the same generated cases and compares the
// answers. Each test draws its family from fixed seeds, keeps the cases in vectors and copies them
// into one JSON document, so that a single script run answers all of them. The answers come back
// as arrays in the order of the cases, and the index is the only link between a case and its
// answer: both sides have to be filled in step. Disagreements are counted and logged up to a
// limit, so one broken rule does not flood the output, and a machine without python3 skips the
// tests instead of failing them.
juce::File judgeScript (const char* name)
{
    // The scripts are read from the source tree, so a built test binary still needs that tree in
    // place.
    return juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/import/tools").getChildFile (name);
}

/** Runs the judge on the document; a var that is void when python3 is missing or the judge failed. */
juce::var askJudge (const char* script, const juce::var& document, TempFolder& temp)
{
    // An empty path here makes the callers skip, not fail.
    const auto python = findProgram ("python3");
    if (python.isEmpty())
        return {};
    // The document travels through a file, so its size is not bound by the limits on a command
    // line.
    const auto input = temp.file ("cases.json");
    input.replaceWithText (juce::JSON::toString (document, true));
    juce::ChildProcess child;
    if (! child.start (juce::StringArray { python, judgeScript (script).getFullPathName(), input.getFullPathName() },
                       juce::ChildProcess::wantStdOut))
        return {};
    // Reading comes before waiting: a child that fills the pipe while nobody reads would block and
    // never exit.
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    const auto parsed = juce::JSON::parse (output);
    // A script that started but printed no valid JSON is a test failure with its output shown; the
    // void result then also stops the caller before it compares anything.
    EXPECT_FALSE (parsed.isVoid()) << output;
    return parsed;
}

//==================================================================================================
// The family of names.

juce::String pickFrom (juce::Random& random, const juce::StringArray& from)
{
    // The list must not be empty, since nextInt needs a positive bound; the result runs from 0 to
    // size - 1.
    return from[random.nextInt (from.size())];
}

// Two of the four draws leave the text as it is, so about half the calls change nothing.
juce::String randomCase (juce::Random& random, const juce::String& text)
{
    switch (random.nextInt (4))
    {
        case 0: return text.toUpperCase();
        case 1: return text.toLowerCase();
        default: return text;
    }
}

/** One instrument's names: a shared body with or without its own layer words, then per note an
    optional dynamics word, a velocity word, a note name, a take number, a consolidated suffix
    and an extension, with separators drawn from '_', '-' and ' '. */
std::vector<juce::String> randomNameSet (juce::Random& random, int count)
{
    // Some bodies are awkward on purpose: "Ab" is also in the list of notes, "808" is all digits,
    // and "Cello_Sus" and "Grand Piano" hold separators of their own. The accented "Café" is there
    // in both encodings, which look alike but differ in bytes.
    static const juce::StringArray bodies {
        "Pad", "Cello_Sus", "Grand Piano", "808", "Flute", "Warm-Strings", "Choir Aah", "Bass", "Ab", "E Piano",
        juce::CharPointer_UTF8 ("\xd0\xa1\xd0\xba\xd1\x80\xd0\xb8\xd0\xbf\xd0\xba\xd0\xb0"),           // Скрипка
        juce::CharPointer_UTF8 ("\xd0\x90\xd0\xbb\xd1\x8c\xd1\x82 \xd0\xbd\xd0\xb8\xd0\xb7"),          // Альт низ
        juce::CharPointer_UTF8 ("Cafe\xcc\x81_Organ"),                                                   // e + combining acute
        juce::CharPointer_UTF8 ("Caf\xc3\xa9_Organ"),                                                    // precomposed é
        juce::CharPointer_UTF8 ("\xc3\x84lbass"),                                                        // Älbass
        juce::CharPointer_UTF8 ("Guitarra_Espa\xc3\xb1ola"),
    };
    static const juce::StringArray dynamics { "pp", "p", "mp", "mf", "f", "ff", "PP", "Mf" };
    static const juce::StringArray velocityWords { "V", "v", "VEL", "vel", "Velocity", "VELOCITY" };
    static const juce::StringArray notes { "C", "C#", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B", "c", "g#", "a" };
    static const juce::StringArray separators { "_", "-", " " };
    static const juce::StringArray extensions { ".wav", ".aif", ".flac", ".WAV", "" };

    // All draws come from one generator, so adding, removing or moving a draw changes every name
    // and set after it.
    auto body = pickFrom (random, bodies);
    if (random.nextInt (4) == 0)
        body = randomCase (random, body);
    // In about one set of five each name draws its own body, so the base name has to be found for
    // names that may share little.
    const bool layeredBodies = random.nextInt (5) == 0;
    std::vector<juce::String> names;
    for (int i = 0; i < count; ++i)
    {
        // Drawn afresh at each use, so a single name can mix separators, as in "Pad_V-64 C3".
        auto sep = [&] { return pickFrom (random, separators); };
        juce::String name;
        if (random.nextInt (5) == 0)
            name << pickFrom (random, dynamics) << sep();
        name << (layeredBodies ? pickFrom (random, bodies) : body);
        // The separator between word and number is there half the time, giving both "vel100" and
        // "vel_100"; the number runs from 0 to 127.
        if (random.nextInt (3) == 0)
            name << sep() << pickFrom (random, velocityWords) << (random.nextBool() ? sep() : juce::String()) << random.nextInt (128);
        // The octave runs from 0 to 8, and one in six gets a minus sign, as in "C#-1", where the
        // '-' is a sign and not a separator.
        if (random.nextInt (3) != 0)
            name << sep() << pickFrom (random, notes) << (random.nextInt (6) == 0 ? "-" : "") << random.nextInt (9);
        // Takes run from 1 to 12, padded to two digits half the time: 7 becomes "07" or "7", while
        // 12 stays "12" either way.
        if (random.nextInt (3) == 0)
            name << sep() << juce::String (1 + random.nextInt (12)).paddedLeft ('0', random.nextBool() ? 2 : 1);
        if (random.nextInt (8) == 0)
            name << pickFrom (random, separators) << "consolidated";
        // A separator left dangling before the extension, as in "Flute_C4_.wav".
        if (random.nextInt (10) == 0)
            name << sep();
        name << pickFrom (random, extensions);
        // Now and then the whole name is replaced by an empty one or by a bare dynamics word such
        // as "pp.wav", where no body is left.
        if (random.nextInt (30) == 0)
            name = random.nextBool() ? juce::String() : pickFrom (random, dynamics) + ".wav";
        names.push_back (name);
    }
    return names;
}

// Half the draws are spread over 0 to 127; the others are -1, a value from 128 to 327, or 60, so
// roots outside the MIDI range and ties both turn up often.
int randomRoot (juce::Random& random)
{
    switch (random.nextInt (6))
    {
        case 0: return -1;
        case 1: return 128 + random.nextInt (200);
        case 2: return 60; // repeated roots sort by name
        default: return random.nextInt (128);
    }
}

// Only the name and the root are set, and these are the two fields the order is compared by; the
// rest keeps its defaults.
SampleModel judgedSample (const juce::String& fileName, int root)
{
    SampleModel s;
    s.fileName = fileName;
    s.rootNote = root;
    return s;
}
} // namespace

// Checks three results for each set: the stem of each name, the base name of the whole set, and
// the order after new samples are merged into those already in the editor.
TEST (ImportRulesJudge, StemsBaseNamesAndOrderOfARandomFamilyFollowTheirRules)
{
    TempFolder temp;
    juce::Random random (0x5107);
    struct Set
    {
        std::vector<juce::String> names;
        // Runs parallel to names: roots[i] belongs to names[i].
        std::vector<int> roots;
        int oldCount = 0; // the first samples were in the editor before the import
    };
    std::vector<Set> sets;
    juce::Array<juce::var> docSets;
    for (int k = 0; k < 300; ++k)
    {
        Set set;
        // Every tenth set can hold up to 88 names, the others up to 12; none is empty, which the
        // draw of oldCount relies on.
        set.names = randomNameSet (random, 1 + random.nextInt (k % 10 == 0 ? 88 : 12));
        // Always less than the number of names, so at least one sample is new; 0 stands for an
        // import into an empty editor.
        set.oldCount = random.nextInt ((int) set.names.size());
        juce::Array<juce::var> names, roots;
        for (const auto& n : set.names)
        {
            set.roots.push_back (randomRoot (random));
            names.add (n);
            roots.add (set.roots.back());
        }
        // The var made from this pointer below takes a counted reference and frees the object, so
        // it is not deleted here.
        auto* object = new juce::DynamicObject();
        object->setProperty ("names", names);
        object->setProperty ("roots", roots);
        docSets.add (juce::var (object));
        sets.push_back (std::move (set));
    }
    auto* doc = new juce::DynamicObject();
    doc->setProperty ("sets", docSets);
    const auto judged = askJudge ("naming_judge.py", juce::var (doc), temp);
    if (judged.isVoid())
        GTEST_SKIP() << "no outside judge (python3)";
    const auto* answers = judged["sets"].getArray();
    ASSERT_NE (answers, nullptr);
    // A short answer would shift or miss cases, so the sizes must match before anything is
    // indexed.
    ASSERT_EQ (answers->size(), (int) sets.size());

    int wrong = 0;
    // The limit is looked at between sets only, so one large set can still log more than 12
    // failures.
    for (size_t k = 0; k < sets.size() && wrong < 12; ++k)
    {
        const auto& set = sets[k];
        const auto& answer = (*answers)[(int) k];
        std::vector<SampleModel> samples;
        for (size_t i = 0; i < set.names.size(); ++i)
        {
            const auto& n = set.names[i];
            // The extension goes at the last '.', and the spaces around the rest are trimmed
            // before the suffix is stripped: "Flute_C4 .wav" is handed on as "Flute_C4".
            const auto stem = stripLayerSuffixFromName ((n.containsChar ('.') ? n.upToLastOccurrenceOf (".", false, false) : n).trim());
            if (stem != answer["stems"][(int) i].toString())
            {
                ++wrong;
                ADD_FAILURE() << "stem of \"" << n << "\": " << stem << ", judge " << answer["stems"][(int) i].toString();
            }
            samples.push_back (judgedSample (n, set.roots[i]));
        }
        // Taken over the whole set, before it is split into old and new samples.
        const auto base = derivePresetBaseName (samples);
        if (base != answer["base"].toString())
        {
            ++wrong;
            juce::StringArray all;
            for (const auto& n : set.names)
                all.add (n);
            ADD_FAILURE() << "base name of [" << all.joinIntoString (" | ") << "]: " << base << ", judge " << answer["base"].toString();
        }

        // The order, through the finish's merge: the editor's samples first, the new ones appended
        // and everything re-sorted; the judge's order of the whole list tells where each new one lands.
        std::vector<SampleModel> editor (samples.begin(), samples.begin() + set.oldCount);
        // The split follows list order: the first oldCount samples are the editor's, the rest are
        // moved into the merge.
        std::vector<SampleModel> added (samples.begin() + set.oldCount, samples.end());
        // The editor's part is put in order first, so the merge starts from a sorted list.
        sortSamplesByRootNoteThenName (editor);
        auto merged = editor;
        // The positions are indices into merged as it stands after the merge.
        const auto positions = mergeImportedSamples (merged, std::move (added));

        std::vector<SampleModel> byOrder;
        std::vector<int> judgedPositions;
        // The judge sorted the list as handed, the editor's part unsorted: a stable sort keeps
        // equal samples in list order either way, so the orders must agree.
        const auto* order = answer["order"].getArray();
        // The order holds indices into the unsorted list, so an index of oldCount or more marks a
        // new sample. With oldCount 2 and the order 2, 0, 3, 1 the new ones land at positions 0
        // and 2.
        ASSERT_NE (order, nullptr);
        for (int p = 0; p < order->size(); ++p)
        {
            const int i = (int) (*order)[p];
            byOrder.push_back (samples[(size_t) i]);
            if (i >= set.oldCount)
                judgedPositions.push_back (p);
        }
        // The size is compared first because the loop indexes both lists with the same p.
        bool same = merged.size() == byOrder.size();
        for (size_t p = 0; same && p < merged.size(); ++p)
            same = merged[p].fileName == byOrder[p].fileName && merged[p].rootNote == byOrder[p].rootNote;
        if (! same)
        {
            ++wrong;
            juce::String got, want;
            for (const auto& s : merged)
                got << s.rootNote << ":" << s.fileName << " | ";
            for (const auto& s : byOrder)
                want << s.rootNote << ":" << s.fileName << " | ";
            ADD_FAILURE() << "order\n program " << got << "\n judge   " << want;
        }
        // The judged positions are collected in rising order, so the program's are sorted to
        // match: 2, 0 becomes 0, 2.
        auto sortedPositions = positions;
        std::sort (sortedPositions.begin(), sortedPositions.end());
        // Names and roots are compared, not the bare positions, so samples equal in both fields
        // may stand in for each other.
        std::vector<std::pair<juce::String, int>> newAt, judgedAt;
        for (int p : sortedPositions)
            newAt.emplace_back (merged[(size_t) p].fileName, merged[(size_t) p].rootNote);
        for (int p : judgedPositions)
            judgedAt.emplace_back (byOrder[(size_t) p].fileName, byOrder[(size_t) p].rootNote);
        EXPECT_EQ (newAt, judgedAt) << "the new samples' positions name the new samples";
    }
    EXPECT_EQ (wrong, 0);
}

// Four independent families share one document and one script run: predicted loops, seam
// thresholds, accepted spans and grid roots.
TEST (ImportRulesJudge, ReferencePredictionThresholdsSpansAndGridFollowTheirRules)
{
    TempFolder temp;
    juce::Random random (0x7123);

    struct Prediction
    {
        int length;
        double sf, ef;
        // Both ends of each window are inclusive, and the draws below keep startLo <= startHi <=
        // endLo <= endHi.
        int startLo, startHi, endLo, endHi;
        bool wide;
    };
    std::vector<Prediction> predictions;
    juce::Array<juce::var> predictionDocs, thresholdDocs, spanDocs, gridDocs;
    for (int k = 0; k < 3000; ++k)
    {
        Prediction p;
        // Lengths from a handful of frames to a minute at 96 kHz; windows anywhere inside, some
        // of them a single frame wide or touching.
        p.length = k % 7 == 0 ? random.nextInt (40) : 2 + random.nextInt (5760000);
        // Lengths of 0 and 1 are passed on as they are, but their windows are drawn as if there
        // were two frames, so L - 1 is at least 1.
        const int L = std::max (p.length, 2);
        p.sf = random.nextDouble() * 0.9;
        // Always above the start fraction by a small margin and never above 1: from 0.5 the sum
        // can reach just over 1 and is then cut to 1.
        p.ef = std::min (1.0, p.sf + 0.00001 + random.nextDouble() * (1.0 - p.sf));
        // Draws with both ends included, so inside (3, 5) gives 3, 4 or 5; an empty or reversed
        // range gives lo, which keeps the bound of nextInt positive.
        auto inside = [&] (int lo, int hi) { return hi <= lo ? lo : lo + random.nextInt (hi - lo + 1); };
        p.startLo = inside (0, L - 1);
        p.startHi = random.nextInt (6) == 0 ? p.startLo : inside (p.startLo, L - 1);
        // One in six end windows begins on the very frame where the start window ends. The others
        // begin at least two frames later, unless the sample is too short: with startHi at L - 1
        // the clamp puts endLo there too.
        p.endLo = random.nextInt (6) == 0 ? p.startHi : inside (std::min (p.startHi + 2, L - 1), L - 1);
        p.endHi = random.nextInt (6) == 0 ? p.endLo : inside (p.endLo, L - 1);
        p.wide = random.nextBool();
        predictions.push_back (p);
        auto* o = new juce::DynamicObject();
        o->setProperty ("length", p.length);
        o->setProperty ("startFraction", p.sf);
        o->setProperty ("endFraction", p.ef);
        o->setProperty ("startLo", p.startLo);
        o->setProperty ("startHi", p.startHi);
        o->setProperty ("endLo", p.endLo);
        o->setProperty ("endHi", p.endHi);
        o->setProperty ("wide", p.wide);
        predictionDocs.add (juce::var (o));
    }
    std::vector<std::pair<int, int>> thresholds, spans, grids;
    // Each interval from -60 to 60 meets each of the twelve roots, 1452 cases in all, with nothing
    // left to chance.
    for (int e = -60; e <= 60; ++e)
        for (int root : { -1, 0, 6, 12, 29, 30, 36, 41, 48, 59, 60, 127 })
            thresholds.emplace_back (e, root);
    for (int k = 0; k < 4000; ++k)
    {
        // The first 2000 spans take the placed lengths 0 to 1999 in turn, where rounding weighs
        // most; the rest are spread below two million.
        const int placed = k < 2000 ? k : random.nextInt (2000000);
        // Between 85 and 115 percent of the placed length, moved by up to one frame and never
        // negative: for 100 the candidates lie from 84 to 116.
        const int candidate = std::max (0, (int) std::llround (placed * (0.85 + random.nextDouble() * 0.3)) + random.nextInt (3) - 1);
        spans.emplace_back (candidate, placed);
    }
    // One frame below, on and above 110 and 90 percent. The placed lengths are multiples of 10, so
    // the divisions are exact: 10 gives 10, 11, 12 and 8, 9, 10.
    for (int placed : { 10, 50, 90, 100, 1000, 4410 })
        for (int delta : { -1, 0, 1 })
        {
            spans.emplace_back (placed * 11 / 10 + delta, placed);
            spans.emplace_back (placed * 9 / 10 + delta, placed);
        }
    for (int root = -12; root <= 130; ++root)
        grids.emplace_back (root, root % 2 == 0 ? 1 : 0), grids.emplace_back (root, 1);
    // The documents are built from the finished vectors in the same order, which keeps each answer
    // at the index of its case.
    for (auto [e, root] : thresholds)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("interval", e);
        o->setProperty ("root", root);
        thresholdDocs.add (juce::var (o));
    }
    for (auto [candidate, placed] : spans)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("candidate", candidate);
        o->setProperty ("placed", placed);
        spanDocs.add (juce::var (o));
    }
    for (auto [root, expert] : grids)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("root", root);
        o->setProperty ("expert", expert != 0);
        gridDocs.add (juce::var (o));
    }
    auto* doc = new juce::DynamicObject();
    doc->setProperty ("predictions", predictionDocs);
    doc->setProperty ("thresholds", thresholdDocs);
    doc->setProperty ("spans", spanDocs);
    doc->setProperty ("grid", gridDocs);
    const auto judged = askJudge ("placement_judge.py", juce::var (doc), temp);
    if (judged.isVoid())
        GTEST_SKIP() << "no outside judge (python3)";

    // One counter serves all the loops, and the limits rise by 12 each time, so a family that used
    // up its share still leaves the next one room to report.
    int wrong = 0;
    for (size_t k = 0; k < predictions.size() && wrong < 12; ++k)
    {
        const auto& p = predictions[k];
        const auto got = predictReferenceGuidedLoop (p.length, p.sf, p.ef, p.startLo, p.startHi, p.endLo, p.endHi, p.wide);
        const auto want = judged["predictions"][(int) k];
        // The loop points and all four narrowed window bounds must agree to the frame; there is no
        // tolerance.
        const bool same = got.start == (int) want["start"] && got.end == (int) want["end"]
                          && got.narrowStartLo == (int) want["narrowStart"][0] && got.narrowStartHi == (int) want["narrowStart"][1]
                          && got.narrowEndLo == (int) want["narrowEnd"][0] && got.narrowEndHi == (int) want["narrowEnd"][1];
        if (! same)
        {
            ++wrong;
            ADD_FAILURE() << "L " << p.length << " fractions " << p.sf << ".." << p.ef << " windows " << p.startLo << ".."
                          << p.startHi << " / " << p.endLo << ".." << p.endHi << (p.wide ? " wide" : "") << ": program "
                          << got.start << ".." << got.end << " [" << got.narrowStartLo << ", " << got.narrowStartHi << "] ["
                          << got.narrowEndLo << ", " << got.narrowEndHi << "], judge " << juce::JSON::toString (want, true);
        }
    }
    for (size_t k = 0; k < thresholds.size() && wrong < 24; ++k)
    {
        const auto [e, root] = thresholds[k];
        // The judge's threshold is read as a whole number, which a float of this size holds
        // exactly, so comparing with != is sound.
        const float want = (float) (int) judged["thresholds"][(int) k]["threshold"];
        if (referenceGuidedSeamThreshold (e, root) != want)
        {
            ++wrong;
            ADD_FAILURE() << "threshold for interval " << e << " root " << root << ": " << referenceGuidedSeamThreshold (e, root)
                          << ", judge " << want;
        }
    }
    for (size_t k = 0; k < spans.size() && wrong < 36; ++k)
    {
        const auto [candidate, placed] = spans[k];
        const bool want = (bool) judged["spans"][(int) k]["accepted"];
        if (referenceGuidedSpanAccepted (candidate, placed) != want)
        {
            ++wrong;
            ADD_FAILURE() << "span " << candidate << " against " << placed << ": " << referenceGuidedSpanAccepted (candidate, placed)
                          << ", judge " << want;
        }
    }
    for (size_t k = 0; k < grids.size() && wrong < 48; ++k)
    {
        const auto [root, expert] = grids[k];
        const bool want = (bool) judged["grid"][(int) k]["grid"];
        // Reports by itself and leaves the counter alone, so this loop runs through all its cases.
        EXPECT_EQ (referenceGuidedGridRoot (root, expert != 0), want) << "root " << root << " expert " << expert;
    }
    EXPECT_EQ (wrong, 0);
}

// Builds real folder trees, lets the program collect from each one at once and asks the judge
// about all of them at the end. The judge is handed only the paths of the dropped items, so the
// trees must stay on disk unchanged until it has answered.
TEST (ImportRulesJudge, DroppedTreesOfStrayFilesAndOtherEncodingsBringInWhatTheRulesSay)
{
    // Seeded trees as users drop them: instruments in nested folders, names in other scripts and
    // in decomposed form, extensions in any case, macOS leftovers ("._" copies, .DS_Store), files
    // with no or other extensions, folders with a '.' in their names, and names in Latin-1 bytes.
    struct Drop
    {
        juce::Array<juce::File> items;
        // Files keeps the order in which the program returned them, and that order is part of the
        // check; leftOut is compared as a sorted list.
        juce::StringArray files, leftOut;
    };
    std::vector<Drop> drops;
    juce::Array<juce::var> docDrops;
    TempFolder temp;
    // The draws below use the literal lengths of these tables, 16 stems, 14 extensions and 8
    // folders, so a new entry needs its number changed too. Names that differ only in case or in
    // accent form may fall on the same file, depending on the file system.
    static const char* const stems[] = { "Piano_C3", "piano_c3", "Pad-01", "Kick", "\xd0\x91\xd0\xb0\xd1\x81",
                                         "Cafe\xcc\x81", "Caf\xc3\xa9", "_Zeta", "[Bell]", "~tmp", "Strings.v2",
                                         "._Piano_C3", ".DS_Store", "README", "a", "Z" };
    static const char* const extensions[] = { ".wav", ".WAV", ".Flac", ".aif", ".AIFF", ".caf", ".sfz", ".exs",
                                              ".elmulti", ".wave", ".txt", ".wav.bak", "", ".mp3" };
    static const char* const folders[] = { "Kit", "kit 2", "Samples.v1", "\xd0\x9f\xd0\xb0\xd0\xb4", "Fl\xc3\xbcgel",
                                           "Release Tails", "__MACOSX", "A" };
    for (int tree = 0; tree < 60; ++tree)
    {
        // Each tree has its own seed, so changing the draws in one leaves the others as they were.
        juce::Random random (0x7101 + tree);
        const auto root = temp.file ("drop" + juce::String (tree));
        ASSERT_TRUE (root.createDirectory());
        // Paths are kept as plain bytes, because the Latin-1 names below are not valid UTF-8 and
        // have to reach the system calls untouched.
        std::vector<std::string> dirs { root.getFullPathName().toStdString() };
        // The bound is drawn again before each pass, so the loop tends to stop early: the second
        // pass happens five times in six, and there are at most six.
        for (int d = 0; d < 1 + random.nextInt (6); ++d)
        {
            // The parent is any folder made so far, which gives nested as well as flat trees.
            const auto parent = dirs[(size_t) random.nextInt ((int) dirs.size())];
            std::string name = folders[random.nextInt (8)];
            if (random.nextInt (8) == 0)
                name = "Fl\xfc" "gel " + std::to_string (d); // Latin-1
            const auto path = parent + "/" + name;
            // Only folders really made are remembered. A repeated name, or bytes the file system
            // refuses, is passed over, and no file is later aimed at a missing folder.
            if (::mkdir (path.c_str(), 0755) == 0)
                dirs.push_back (path);
        }
        // This bound is redrawn on each pass as well: four passes are certain and 33 are the most.
        for (int f = 0; f < 4 + random.nextInt (30); ++f)
        {
            std::string name = stems[random.nextInt (16)];
            if (random.nextInt (10) == 0)
                name = "Fl\xf6te " + std::to_string (f); // Latin-1
            name += extensions[random.nextInt (14)];
            const auto path = dirs[(size_t) random.nextInt ((int) dirs.size())] + "/" + name;
            // A file that cannot be opened is simply not part of the tree; a name drawn twice in
            // one folder rewrites the same file.
            if (FILE* out = std::fopen (path.c_str(), "wb"))
            {
                std::fputs ("x", out);
                std::fclose (out);
            }
        }

        // Dropped: the folder, and now and then a folder of the tree too.
        Drop drop;
        drop.items.add (root);
        // The second item lies inside the first, so its files can be reached twice. The size check
        // keeps the root from being dropped as its own inner folder.
        if (dirs.size() > 1 && random.nextBool())
            drop.items.add (juce::File (juce::String (juce::CharPointer_UTF8 (dirs.back().c_str()))));
        juce::Array<juce::var> hexItems;
        for (const auto& item : drop.items)
        {
            const std::string raw (item.getFullPathName().toRawUTF8());
            // Hex digits without grouping carry the path through JSON as plain ASCII: "Kit"
            // becomes "4b6974".
            hexItems.add (juce::String::toHexString (raw.data(), (int) raw.size(), 0));
        }
        docDrops.add (hexItems);
        // Fills the left-out names through the pointer, so it has to run before the drop is moved
        // into the list.
        const auto files = collectImportFiles (drop.items, &drop.leftOut);
        for (const auto& f : files)
            drop.files.add (f.getFullPathName());
        drops.push_back (std::move (drop));
    }

    auto* doc = new juce::DynamicObject();
    doc->setProperty ("drops", docDrops);
    const auto judged = askJudge ("collect_judge.py", juce::var (doc), temp);
    if (judged.isVoid())
        GTEST_SKIP() << "no outside judge (python3)";
    const auto* answers = judged["drops"].getArray();
    ASSERT_NE (answers, nullptr);
    ASSERT_EQ (answers->size(), (int) drops.size());
    // The family reaches what it is for: files taken, and names left out.
    int taken = 0, named = 0;
    // Guards against an empty comparison: if hardly any files were made or left out, both sides
    // could agree without testing much.
    for (const auto& d : drops)
    {
        taken += d.files.size();
        named += d.leftOut.size();
    }
    EXPECT_GT (taken, 200);
    EXPECT_GT (named, 10);

    int wrong = 0;
    for (size_t k = 0; k < drops.size() && wrong < 10; ++k)
    {
        SCOPED_TRACE ("tree " + std::to_string (k));
        auto& drop = drops[k];
        juce::StringArray want, wantLeftOut;
        for (const auto& f : *(*answers)[(int) k]["files"].getArray())
            want.add (f.toString());
        for (const auto& f : *(*answers)[(int) k]["leftOut"].getArray())
            wantLeftOut.add (f.toString());
        // Compared entry by entry and in order, so a right set of files in the wrong order fails
        // too.
        if (drop.files != want)
        {
            ++wrong;
            ADD_FAILURE() << "files\n program " << drop.files.joinIntoString ("\n         ") << "\n judge   "
                          << want.joinIntoString ("\n         ");
        }
        // Both lists are sorted with case respected, so only which names were left out counts, and
        // how often, not their order.
        drop.leftOut.sort (false);
        wantLeftOut.sort (false);
        if (drop.leftOut != wantLeftOut)
        {
            ++wrong;
            ADD_FAILURE() << "left out: program " << drop.leftOut.joinIntoString (" | ") << ", judge "
                          << wantLeftOut.joinIntoString (" | ");
        }
    }
    EXPECT_EQ (wrong, 0);
}
