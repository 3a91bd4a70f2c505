// Families of inputs with random parameters (fixed seeds) for the catalogue's hosting rules,
// answered by the program and worked out again by an independent judge written from the rules
// alone (tools/host_rules.py): stability records through sequences of updates and their file read
// back, the load policy of a plugin by its description, history and bundle size, the host lists read
// from their files, the format preferences through their file, the editor windows' layout and
// placement, the CLAP window's sizing, and the chooser's lists and texts.

#include "CatalogueTestSupport.h"

#include "common/TestSupport.h"
#include "model/IndependentReader.h"
#include "plugins/PluginChooserLists.h"
#include "plugins/PluginTextRules.h"
#include "plugins/PluginWindowLayout.h"

#include <gtest/gtest.h>

#include <random>
#include <unistd.h>

namespace hostrules
{
using corvanta::test::CatalogueFixture;
using corvanta::test::makeDescription;

// One seeded source of random values, made anew by each test. Every draw advances the same engine,
// so adding, removing or reordering a draw changes all the inputs drawn after it in that test. The
// engine's number sequence is fixed by the C++ standard, but uniform_int_distribution is not, so
// another standard library may turn the same seed into other inputs.
class Draw
{
public:
    explicit Draw (unsigned seed) : random (seed) {}
    // Both ends are included, and lo must not be greater than hi, as the distribution requires.
    int between (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); }
    // Draws from 1 to 100, so chance (5) is true for the five values 1 to 5, chance (0) would
    // never be true and chance (100) would always be.
    bool chance (int percent) { return between (1, 100) <= percent; }
    // The list must hold at least one entry, since an empty one would ask between for the range 0
    // to -1. An entry that appears twice in the list is twice as likely, which several callers use
    // as a weight.
    juce::String pick (const juce::StringArray& values) { return values[between (0, values.size() - 1)]; }
    // Raises each character with a chance of one half and never lowers one, so "vital" may become
    // "ViTal" while a capital stays as it is. One number is drawn per character, so the length of
    // the text decides how far the engine moves on.
    juce::String anyCase (const juce::String& text)
    {
        juce::String out;
        // The pointer steps over whole characters, not bytes, so an umlaut stays intact. Raising
        // one character gives one character, so the text keeps its length.
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            out << juce::String::charToString (chance (50) ? juce::CharacterFunctions::toUpperCase (*p) : *p);
        return out;
    }
    /** Up to `most` pieces joined by one of the separators. */
    juce::String joined (const juce::StringArray& pieces, int most, const juce::StringArray& separators)
    {
        juce::String out;
        // The same piece may be drawn again. A separator is left out as long as the result is
        // still empty, so drawing "" and then "exit-3" gives "exit-3" with no leading separator,
        // while "exit-3" followed by "" ends in a separator. If k is drawn as 0 the result is
        // empty.
        for (int k = between (0, most); k > 0; --k)
            out << (out.isEmpty() ? juce::String() : pick (separators)) << pick (pieces);
        return out;
    }

private:
    std::mt19937 random;
};

/** Texts written in this file as UTF-8. */
juce::StringArray utf8 (std::initializer_list<const char*> texts)
{
    // A juce::String built straight from a char pointer expects plain ASCII, so texts with umlauts
    // or Cyrillic letters have to go through fromUTF8.
    juce::StringArray out;
    for (auto* t : texts)
        out.add (juce::String::fromUTF8 (t));
    return out;
}

/** A JSON object built member by member. */
struct Obj
{
    // The object is reference counted, so a copy of an Obj shares its members with the first
    // instead of getting its own.
    juce::DynamicObject::Ptr o { new juce::DynamicObject() };
    // Returns the object itself so that calls can be chained. Setting a name a second time
    // replaces the earlier value.
    Obj& set (const char* name, const juce::var& value)
    {
        o->setProperty (name, value);
        return *this;
    }
    // The var holds a reference to the same object, which keeps it alive after a temporary Obj in
    // a chained expression is gone.
    operator juce::var() const { return juce::var (o.get()); }
};

// Keeps order, duplicates and empty strings, so positions in the JSON array match those in the
// source list.
juce::var list (const juce::StringArray& items)
{
    juce::Array<juce::var> out;
    for (auto& s : items)
        out.add (s);
    return out;
}

juce::var ints (std::initializer_list<int> values)
{
    juce::Array<juce::var> out;
    for (int v : values)
        out.add (v);
    return out;
}

// The order is x, y, width, height, both for rectangles given to the judge as input and for those
// reported as answers.
juce::var rect (juce::Rectangle<int> r) { return ints ({ r.getX(), r.getY(), r.getWidth(), r.getHeight() }); }

// Packs one case as JSON: the rule's name, what the program was given and what it answered. The
// final true asks JUCE for the form on a single line, so one row stays one line of text.
juce::String row (const char* rule, const juce::var& in, const juce::var& out)
{
    return juce::JSON::toString (Obj().set ("rule", rule).set ("in", in).set ("out", out), true);
}

// Hands all rows of a test over in one call and puts the judge's report into the failure message.
// The skip leaves only this helper, not the test that called it, so this call belongs at the very
// end of a test, where nothing follows it.
void expectJudgeAgrees (const juce::StringArray& rows)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const auto judge = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/plugins/tools/host_rules.py");
    const auto verdict = corvanta::test::askIndependentReaderAt (judge, rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}

// Gives the judge the identifier string as JUCE computes it, next to the plain fields, so a rule
// that matches on identifiers can be checked without rebuilding that string.
juce::var describe (const juce::PluginDescription& d)
{
    return Obj()
        .set ("name", d.name)
        .set ("manufacturer", d.manufacturerName)
        .set ("format", d.pluginFormatName)
        .set ("fileOrIdentifier", d.fileOrIdentifier)
        .set ("identifier", d.createIdentifierString());
}

/** A bundle folder of `bytes` bytes (a sparse file: the size counts, the disk does not fill). */
juce::File makeBundle (const juce::File& folder, const juce::String& name, juce::int64 bytes)
{
    auto binary = folder.getChildFile (name).getChildFile ("Contents/x86_64-linux/plugin.so");
    binary.getParentDirectory().createDirectory();
    // truncate only resizes a file that is already there, so the folders and the empty file have
    // to be made first. The result is the bundle folder, not the binary inside it.
    binary.create();
    EXPECT_EQ (::truncate (binary.getFullPathName().toRawUTF8(), (off_t) bytes), 0);
    return folder.getChildFile (name);
}

// Shared by the stability and the policy test, so a change here shifts the inputs of both. Besides
// plain tags it holds one in capitals, one with text after a colon, one with characters that XML
// must escape, a blank and an empty piece.
const juce::StringArray reasonPieces { "history-crash", "history-slow-load", "HISTORY-SLOW-LOAD", "sandbox-timeout",
                                       "no-scan-output", "preflight-timeout", "runtime-host-timeout", "runtime-probe-failed",
                                       "create-instance-failed", "create-instance-failed: no factory",
                                       "prepare-for-realtime-failed", "layer2-unsupported-path", "exit-3",
                                       "preflight-crash", "Fehler beim Laden <x> & y", "license-prompt", " ", "" };

// Each family applies a random sequence of updates to one catalogue, asks for the resulting states
// and reasons, then opens the catalogue again and asks the same from the stored file. The judge
// gets the updates, the file's text and both sets of answers.
TEST (HostingRuleFamilies, StabilityRecordUpdatesReadBackFromTheirFile)
{
    Draw d (120);
    juce::StringArray rows;
    const juce::StringArray names = utf8 ({ "Synth", "SYNTH", "Pad <Ä&\">", "Grand | Piano", "Ärger", "Keys" });
    // Some entries differ from another only in case or in surrounding blanks, and one is empty, so
    // the record key is tried on paths that nearly coincide.
    const juce::StringArray files = utf8 ({ "/x/Synth.vst3", "/X/SYNTH.VST3", " /x/Synth.vst3 ", "/p/Ärger.clap", "", "/p/a&b<c>.vst3" });
    const juce::StringArray states { "ok", "warn", " warn ", "", "untested", "unstable", "Warn" };
    const juce::StringArray tags { "history-crash", "HISTORY-SLOW-LOAD", " history-slow-load ", "", "custom-Tag", "runtime-probe-failed" };
    for (int family = 0; family < 150; ++family)
    {
        CatalogueFixture f;
        auto& c = *f.catalogue;
        juce::Array<juce::PluginDescription> descriptions;
        juce::Array<juce::var> described;
        for (int k = d.between (1, 4); k > 0; --k)
        {
            // Names, formats and files are drawn independently, so two descriptions in a family
            // may be equal and then address the same record. The compiler may evaluate these
            // arguments in any order, so inputs can differ between compilers; the row records the
            // values actually drawn.
            auto p = makeDescription (d.pick (names), d.pick ({ "VST3", "CLAP" }), d.pick (files), "Maker", true, d.between (1, 3));
            descriptions.add (p);
            // Must grow in step with descriptions, because the updates refer to a plugin by its
            // position in both arrays.
            described.add (Obj().set ("id", pluginIdentifierKey (p)).set ("file", p.fileOrIdentifier));
        }
        juce::Array<juce::var> ops;
        for (int k = d.between (1, 12); k > 0; --k)
        {
            const int which = d.between (0, descriptions.size() - 1);
            if (d.chance (60))
            {
                const auto state = d.pick (states);
                // The separators include ";;" and ones with blanks around them, so a reason can
                // hold empty or padded parts, such as "history-crash;;exit-3".
                const auto reason = d.joined (reasonPieces, 3, { ";", "; ", " ;  ", ";;" });
                c.setPluginStability (descriptions[which], state, reason);
                // Records exactly the values passed to the program in the line before. A call
                // without its record, or records in another order, would make the judge work from
                // a different history.
                ops.add (Obj().set ("op", "set").set ("d", which).set ("state", state).set ("reason", reason));
            }
            else
            {
                const auto tag = d.pick (tags);
                c.addPluginHistoryTag (descriptions[which], tag);
                ops.add (Obj().set ("op", "tag").set ("d", which).set ("tag", tag));
            }
        }
        // Asked once after the last update, so the answers show the final record and not the steps
        // in between.
        juce::StringArray stateAnswers, reasonAnswers;
        for (auto& p : descriptions)
            stateAnswers.add (c.getPluginStabilityState (p)), reasonAnswers.add (c.getPluginStabilityReason (p));
        const auto file = f.data ("plugin-stability.xml");
        // Read before the catalogue is opened again, because this text is both the judge's input
        // and the base for spotting a change made while loading.
        const auto written = file.loadFileAsString();

        // From here on only the reopened catalogue is asked, so its answers come from what was
        // stored and not from the memory of the first one.
        auto& again = f.reopen();
        again.loadPluginStability();
        juce::StringArray reloadedStates, reloadedReasons;
        for (auto& p : descriptions)
            reloadedStates.add (again.getPluginStabilityState (p)), reloadedReasons.add (again.getPluginStabilityReason (p));
        // Compares texts, after the load and the lookups. A file written again with identical
        // content therefore counts as not rewritten.
        const bool rewritten = file.loadFileAsString() != written;

        rows.add (row ("stability",
                       Obj().set ("descriptions", described).set ("ops", ops).set ("file", written),
                       Obj()
                           .set ("states", list (stateAnswers))
                           .set ("reasons", list (reasonAnswers))
                           .set ("reloadedStates", list (reloadedStates))
                           .set ("reloadedReasons", list (reloadedReasons))
                           .set ("rewrittenAtLoad", rewritten)));
    }
    expectJudgeAgrees (rows);
}

// Each family writes an allow list, opens a catalogue on it, may give the plugin a warning
// history, and then asks for the load policy. The row carries every field compared here together
// with the inputs it may depend on.
TEST (HostingRuleFamilies, LoadPolicyByDescriptionHistoryAndBundleSize)
{
    Draw d (121);
    // Lives outside the loop because the two bundles are made once and used by all families.
    corvanta::test::TempFolder bundles;
    // 52428800 is 50 x 1024 x 1024 bytes, and the second bundle is one byte larger, so a limit at
    // exactly that size is tried on both sides.
    const auto small = makeBundle (bundles.folder, "Small.vst3", 52428800).getFullPathName();
    const auto large = makeBundle (bundles.folder, "Large.vst3", 52428801).getFullPathName();
    // Some names only contain another as a part, such as "my vital pad", so whole and partial
    // matches both come up.
    const juce::StringArray names { "Synth", "Vital", "my vital pad", "ExtraBold", "ZENOLOGY", "SH-101 Lead", "Protected Keys",
                                    "Modular", "MiniFreak V", "Grand" };
    const juce::StringArray makers { "Maker", "Spectrasonics", "Roland Corp", "Softube", "Spacey Sounds", "DisplayWorks",
                                     "Outputs Inc", "ExtraBold Audio", "Arturia", "Waves", "" };
    const juce::StringArray allowLists { "", "MiniFreak|Arturia\n", "Vital|\n|Roland\n", "# none\nModular|\n", "synth|maker\n" };
    juce::StringArray rows;
    for (int family = 0; family < 400; ++family)
    {
        CatalogueFixture f;
        const auto allow = d.pick (allowLists);
        // The list is written before reopen() so that it is in place when the catalogue under test
        // is opened. The explicit "\n" overrides JUCE's default line ending of "\r\n".
        f.data ("plugin-native-ui-allow-list.txt").replaceWithText (allow, false, false, "\n");
        auto& c = f.reopen();

        // VST3 and AudioUnit are listed twice, so each is drawn in two of six cases and CLAP and
        // LV2 in one each.
        const auto format = d.pick ({ "VST3", "VST3", "AudioUnit", "AudioUnit", "CLAP", "LV2" });
        const auto fileKey = d.pick ({ small, large, "/nowhere/x.vst3", "jp.co.roland.px.zenology", " /p/ilok/Keys.vst3 ", "/p/ExtraBold.component" });
        // The judge cannot look at the disk, so it is told the size. Only the two bundles made
        // above have one; the other keys name no bundle created here and count as 0.
        const juce::int64 size = fileKey == small ? 52428800 : fileKey == large ? 52428801 : 0;
        const auto p = makeDescription (d.pick (names), format, fileKey, d.pick (makers));
        const auto reason = d.joined (reasonPieces, 3, { "; " });
        // A blank reason, for instance when no piece was drawn, leaves the plugin without a
        // record. The row still carries the reason as drawn.
        if (reason.trim().isNotEmpty())
            c.setPluginStability (p, "warn", reason);
        const auto policy = c.computePluginLoadPolicy (p);

        rows.add (row ("policy",
                       Obj()
                           .set ("d", describe (p))
                           .set ("reason", reason)
                           .set ("size", (juce::int64) size)
                           .set ("allow", list (juce::StringArray::fromLines (allow)))
                           .set ("quirkMaker", "ExtraBold"), // the maker's short name, chosen by the program
                       Obj()
                           .set ("risk", policy.risk)
                           .set ("settleMs", policy.settleMs)
                           .set ("warmupBlocks", policy.warmupBlocks)
                           .set ("isolated", policy.isolated)
                           .set ("requireIsolated", policy.requireIsolated)
                           .set ("genericEditor", policy.genericEditor)
                           .set ("pauseDeviceOnUiOpen", policy.pauseDeviceOnUiOpen)
                           .set ("pauseDeviceOnUiClose", policy.pauseDeviceOnUiClose)
                           .set ("skipWarmupProcessBlock", policy.skipWarmupProcessBlock)
                           .set ("requireAudioThreadForWarmup", policy.requireAudioThreadForWarmup)
                           .set ("strictBlockSizeMatch", policy.strictBlockSizeMatch)
                           .set ("useAVAudioEngineRendering", policy.useAVAudioEngineRendering)
                           .set ("noUiBoundsPersistence", policy.noUiBoundsPersistence)
                           .set ("policySimpleUiEmbed", policy.policySimpleUiEmbed)));
    }
    expectJudgeAgrees (rows);
}

// Writes two random host lists per family and asks one catalogue about four plugins, which gives
// 120 x 4 = 480 rows. Both lists go to the judge as lines, exactly as they were written.
TEST (HostingRuleFamilies, HostListsReadFromTheirFilesDecideIsolation)
{
    Draw d (122);
    const juce::StringArray names { "Modular", "My VITAL", "Other", "Grand Piano", "mod" };
    const juce::StringArray makers { "Softube", "Anyone", "Else", "Roland" };
    juce::StringArray rows;
    for (int family = 0; family < 120; ++family)
    {
        juce::Array<juce::PluginDescription> plugins;
        // The index in the path gives each of the four its own file, even when name, format and
        // maker are drawn alike.
        for (int k = 0; k < 4; ++k)
            plugins.add (makeDescription (d.pick (names), d.pick ({ "VST3", "AudioUnit", "CLAP" }), "/x/" + juce::String (k) + ".vst3",
                                          d.pick (makers)));
        // Entries as a user writes them: markers in any case, blanks, comments, empty lines, parts
        // in any case, identifier strings in any case, and three parts.
        const auto entry = [&]
        {
            // Two of the eight choices are empty, so about a quarter of the entries carry no
            // marker. The others mix "require:" and "!" in both orders, with and without a blank
            // behind them.
            juce::String e = d.pick ({ "", "", "require:", "REQUIRE: ", "!", "! ", "require:!", "!require:" });
            // A quarter of the entries use the full identifier of one of this family's plugins, so
            // that such an entry has a real chance to match. The rest are name and maker parts, of
            // which either or both may be empty.
            if (d.chance (25))
                e << d.anyCase (plugins[d.between (0, 3)].createIdentifierString());
            else
                e << d.anyCase (d.pick ({ "modular", "vital", "", " piano ", "oth", "mod" })) << "|"
                  << d.anyCase (d.pick ({ "", "softube", "roland", " else", "x" })) << (d.chance (10) ? "|zzz" : "");
            return d.pick ({ "", "  ", "\t" }) + e + d.pick ({ "", " " });
        };
        // Gives up to four lines, about a fifth of them comments or blanks. "#Modular|Softube"
        // would be a matching entry without its first character, so it shows whether comments are
        // really skipped.
        const auto listText = [&]
        {
            juce::String text;
            for (int k = d.between (0, 4); k > 0; --k)
                text << (d.chance (20) ? juce::String (d.pick ({ "# comment", "#Modular|Softube", "", "   " })) : entry()) << "\n";
            return text;
        };
        const auto isolatedText = listText(), allowText = listText();
        CatalogueFixture f;
        f.data ("plugin-isolated-host-list.txt").replaceWithText (isolatedText, false, false, "\n");
        f.data ("plugin-native-ui-allow-list.txt").replaceWithText (allowText, false, false, "\n");
        auto& c = f.reopen();
        // All four plugins are put to the same catalogue, and the three answers stand side by side
        // in the row, so a disagreement shows which of the decisions differs.
        for (auto& p : plugins)
            rows.add (row ("hostLists",
                           Obj()
                               .set ("isolated", list (juce::StringArray::fromLines (isolatedText)))
                               .set ("allow", list (juce::StringArray::fromLines (allowText)))
                               .set ("d", describe (p)),
                           Obj()
                               .set ("allow", c.isOnNativeUiAllowList (p))
                               .set ("requireEntry", c.matchesIsolationRequireEntry (p))
                               .set ("isolated", c.isIsolationRequired (p))));
    }
    expectJudgeAgrees (rows);
}

// Stores random preferences, looks up four names, then opens the catalogue again and repeats the
// same lookups from the file. Names that differ only in case or blanks show which of them share an
// entry.
TEST (HostingRuleFamilies, FormatPreferencesThroughTheirFileWithOddNames)
{
    Draw d (123);
    const juce::StringArray names = utf8 ({ "Synth", "SYNTH", " synth ", "Ärger Pad", "ÄRGER PAD", "a<b>&\"c'", "Grand | Piano", "Жар",
                                    "Straße", "", "   ", "x\ty" });
    const juce::StringArray formats { "VST3", "CLAP", " AudioUnit ", "", "vst3" };
    juce::StringArray rows;
    for (int family = 0; family < 150; ++family)
    {
        CatalogueFixture f;
        auto& c = *f.catalogue;
        juce::Array<juce::var> sets;
        // With no round drawn nothing is set, and the lookups then have to be answered from an
        // empty store. The same name may also be set more than once with different formats.
        for (int k = d.between (0, 6); k > 0; --k)
        {
            const auto name = d.pick (names), format = d.pick (formats);
            c.setPluginFormatPreference (name, format);
            sets.add (list ({ name, format }));
        }
        juce::StringArray lookups;
        // Drawn apart from the names that were set, so some lookups ask for a name without a
        // preference. The changed case tests whether a lookup depends on it, also for letters
        // outside ASCII.
        for (int k = 0; k < 4; ++k)
            lookups.add (d.anyCase (d.pick (names)));
        juce::StringArray answers, reloaded;
        for (auto& n : lookups)
            answers.add (c.getPluginFormatPreference (n));
        // Taken before the catalogue is opened again, so the judge sees what the setters stored. A
        // file that does not exist reads as an empty text.
        const auto written = f.data ("plugin-format-preferences.xml").loadFileAsString();
        auto& again = f.reopen();
        again.loadPluginFormatPreferences();
        for (auto& n : lookups)
            reloaded.add (again.getPluginFormatPreference (n));
        rows.add (row ("formatPreferences", Obj().set ("sets", sets).set ("lookups", list (lookups)).set ("file", written),
                       Obj().set ("lookups", list (answers)).set ("reloaded", list (reloaded))));
    }
    expectJudgeAgrees (rows);
}

// Puts three separate calculations to the judge: the window's layout, the choice of embedding and
// scale, and the placement on the displays. They are plain function calls without a catalogue, so
// 2000 cases of each can go into one list of rows.
TEST (HostingRuleFamilies, EditorWindowLayoutChoiceAndPlacement)
{
    Draw d (124);
    juce::StringArray rows;
    for (int i = 0; i < 2000; ++i)
    {
        const bool simple = d.chance (50), generic = d.chance (40), resizable = d.chance (50), persist = d.chance (70);
        // The ranges start at -5, so editors that report no size or a negative one are among the
        // cases.
        const int w = d.between (-5, 2600), h = d.between (-5, 1800);
        // The widths include 119 and 120 and the heights 79 and 80, so neighbouring values that a
        // minimum size could separate are both drawn. pick only handles strings, hence the
        // conversion back to numbers.
        const juce::Rectangle<int> remembered (d.between (-100, 1500), d.between (-100, 900), d.pick ({ "0", "119", "120", "100", "800" }).getIntValue(),
                                               d.pick ({ "0", "79", "80", "300", "600" }).getIntValue());
        const auto layout = computePluginUiWindowLayout (simple, generic, resizable, w, h, persist, remembered);
        // When the layout has remembered bounds, the width and height in the answer are taken from
        // them and not from the layout's own fields. Remembered bounds of 800 by 600 are thus
        // reported as 800 and 600. Without them the "remembered" member is null.
        rows.add (row ("uiLayout",
                       Obj().set ("simpleEmbed", simple).set ("generic", generic).set ("resizable", resizable).set ("persist", persist)
                           .set ("w", w).set ("h", h).set ("remembered", rect (remembered)),
                       Obj().set ("resizable", layout.resizable).set ("cornerResizer", layout.cornerResizer)
                           .set ("useDecorator", layout.useDecorator).set ("hasLimits", layout.hasLimits)
                           .set ("remembered", layout.rememberedBounds ? rect (*layout.rememberedBounds) : juce::var())
                           .set ("width", layout.rememberedBounds ? layout.rememberedBounds->getWidth() : layout.width)
                           .set ("height", layout.rememberedBounds ? layout.rememberedBounds->getHeight() : layout.height)
                           .set ("minW", layout.minWidth).set ("minH", layout.minHeight)
                           .set ("maxW", layout.maxWidth).set ("maxH", layout.maxHeight)));
    }
    // Every text field is drawn from this one list, so a product name can turn up as the maker or
    // an identifier as the name. This shows which field each rule really looks at.
    const juce::StringArray texts { "", "Vital", "VITAL 2", "Zenology Pro", "SH-101", "system 100", "Grand", "jp.co.roland.px.zenology",
                                    "jp.co.roland.sh101", "Roland", "roland cloud", "/p/Synth.vst3" };
    for (int i = 0; i < 2000; ++i)
    {
        const bool layer2 = d.chance (30), policySimple = d.chance (15), half = d.chance (50);
        const auto name = d.anyCase (d.pick (texts)), maker = d.anyCase (d.pick (texts)), file = d.anyCase (d.pick (texts));
        // For the second layer the loaded name and identifier stay empty and the half-size setting
        // is passed as false. The row must repeat the same substitutions, or the judge would work
        // from values the program did not get.
        const auto loadedName = layer2 ? juce::String() : d.anyCase (d.pick (texts));
        const auto loadedId = layer2 ? juce::String() : d.anyCase (d.pick (texts));
        const auto choice = choosePluginUiLayout (name, maker, file, loadedName, loadedId, policySimple, layer2 ? false : half);
        rows.add (row ("layoutChoice",
                       Obj().set ("name", name).set ("manufacturer", maker).set ("fileOrIdentifier", file).set ("loadedName", loadedName)
                           .set ("loadedIdentifier", loadedId).set ("layer2", layer2).set ("policySimple", policySimple)
                           .set ("uiHalf", layer2 ? false : half),
                       Obj().set ("vital", choice.vitalSimpleEmbed).set ("roland", choice.rolandMinimalHostUi)
                           .set ("simple", choice.simpleEmbed).set ("scale", (double) choice.uiScale)));
    }
    for (int i = 0; i < 2000; ++i)
    {
        // One to three displays side by side, each with a user area inside it; the point falls on one.
        juce::Array<PluginWindowDisplay> displays;
        juce::Array<juce::var> described;
        int x = d.between (-2000, 0);
        for (int k = d.between (1, 3); k > 0; --k)
        {
            const juce::Rectangle<int> total (x, d.between (-300, 300), d.between (640, 2560), d.between (480, 1440));
            // At most 40 is cut from the top, 60 from the bottom and 50 from the left. The
            // smallest display of 640 by 480 still keeps a user area of 590 by 380, so no user
            // area is empty.
            const auto user = total.withTrimmedTop (d.between (0, 40)).withTrimmedBottom (d.between (0, 60)).withTrimmedLeft (d.between (0, 50));
            displays.add ({ total, user });
            described.add (Obj().set ("total", rect (total)).set ("user", rect (user)));
            // The next display starts where this one ends, so the displays touch but do not
            // overlap.
            x = total.getRight();
        }
        const auto& on = displays.getReference (d.between (0, displays.size() - 1)).totalArea;
        // One point in twenty is missing. The right and bottom edges lie just outside a rectangle,
        // hence the - 1: a display from x = 0 with width 640 covers 0 to 639.
        const std::optional<juce::Point<int>> point = d.chance (5) ? std::nullopt
                                                                    : std::optional<juce::Point<int>> ({ d.between (on.getX(), on.getRight() - 1),
                                                                                                         d.between (on.getY(), on.getBottom() - 1) });
        // Sizes reach 3000 by 2000, more than the largest display of 2560 by 1440, so windows that
        // cannot fit anywhere are included.
        const int w = d.between (100, 3000), h = d.between (80, 2000);
        const auto placed = clampPluginWindowPosition (point, w, h, displays);
        rows.add (row ("clamp",
                       Obj().set ("point", point ? ints ({ point->x, point->y }) : juce::var()).set ("w", w).set ("h", h)
                           .set ("displays", described),
                       Obj().set ("point", placed ? ints ({ placed->x, placed->y }) : juce::var())));
    }
    expectJudgeAgrees (rows);
}

// Follows the steps of sizing a window: the first content size from the display, the size for a
// given editor, then the shrinking into the limits set by the main window. Each row holds all
// three results.
TEST (HostingRuleFamilies, ClapWindowFollowsTheEditorWithinTheDisplayAndTheMainWindow)
{
    Draw d (125);
    juce::StringArray rows;
    for (int i = 0; i < 3000; ++i)
    {
        const std::optional<juce::Rectangle<int>> area = d.chance (10) ? std::nullopt
                                                                        : std::optional<juce::Rectangle<int>> ({ d.between (-100, 100), d.between (0, 60),
                                                                                                                 d.between (100, 4000), d.between (100, 2400) });
        // The occasional 5000 is beyond the largest area drawn above, 4000 by 2400, so an editor
        // too big for its display is tried regularly.
        const int ew = d.chance (5) ? 5000 : d.between (0, 3000), eh = d.chance (5) ? 5000 : d.between (0, 2000);
        const juce::Point<int> main (d.between (0, 2600), d.between (0, 1600)), border (d.between (0, 40), d.between (0, 60));
        const auto initial = initialClapContentSize (area);
        const auto content = clapContentSizeForEditor (ew, eh, area);
        // Stays at -1 unless the function writes its count, so a count that was not reported
        // cannot pass for zero passes.
        int passes = -1;
        // Works on the content size from the step before, so a difference there can also show up
        // in the shrunk size.
        const auto shrunk = shrinkClapContentIntoLimits (content, border, clapWindowLimits (main), &passes);
        rows.add (row ("clapSizes",
                       Obj().set ("userArea", area ? rect (*area) : juce::var()).set ("editor", ints ({ ew, eh }))
                           .set ("main", ints ({ main.x, main.y })).set ("border", ints ({ border.x, border.y })),
                       Obj().set ("initial", ints ({ initial.x, initial.y })).set ("content", ints ({ content.x, content.y }))
                           .set ("shrunk", ints ({ shrunk.x, shrunk.y })).set ("passes", passes)));
    }
    expectJudgeAgrees (rows);
}

// The first loop builds whole chooser lists from random plugins, filters and preferences; the
// other two check the text of a single entry and the text shown without a selection. The rows of
// all three go to the judge together.
TEST (HostingRuleFamilies, ChooserListsOrderAndTexts)
{
    Draw d (126);
    const juce::StringArray names = utf8 ({ "Piano", "piano", "Pad", "Bass", "Ärger", "Zeta", "pad 2", "B" });
    const juce::StringArray formats { "VST3", "AudioUnit", "CLAP", "VST", "VST2", "LV2" };
    const juce::StringArray makers { "Acme", "Roland", "Pad Co", "" };
    juce::StringArray rows;
    for (int family = 0; family < 600; ++family)
    {
        PluginChooserInputs in;
        juce::Array<juce::var> described;
        juce::StringArray taken;
        // The callbacks below capture these pointers by value, so the lists live as long as any
        // copy of the callbacks that the inputs hold.
        auto notInstruments = std::make_shared<juce::StringArray>(), quarantinedOnes = std::make_shared<juce::StringArray>();
        for (int k = d.between (0, 9); k > 0; --k)
        {
            // Unique name and format pairs: the sort is not stable, so equal pairs have no order.
            const auto name = d.pick (names), format = d.pick (formats);
            if (taken.contains (name + "\n" + format))
                continue;
            // Neither names nor formats contain a line break, so the joined key stands for exactly
            // one pair. A repeated pair is dropped, so a family may hold fewer plugins than were
            // drawn.
            taken.add (name + "\n" + format);
            auto p = makeDescription (name, format, "/p/" + name + "." + format.toLowerCase(), d.pick (makers));
            in.knownTypes.add (p);
            const bool isInstrument = d.chance (85), isQuarantined = d.chance (10);
            if (! isInstrument)
                notInstruments->add (p.createIdentifierString());
            if (isQuarantined)
                quarantinedOnes->add (p.createIdentifierString());
            described.add (Obj().set ("name", name).set ("format", format).set ("manufacturer", p.manufacturerName)
                               .set ("file", p.fileOrIdentifier).set ("identifier", p.createIdentifierString())
                               .set ("instrument", isInstrument).set ("quarantined", isQuarantined));
        }
        in.filterVst3 = d.chance (80), in.filterAu = d.chance (50), in.filterClap = d.chance (80);
        // Most families have no filter text, since several filters at once would often leave
        // nothing to list. The texts include one with blanks around it, one that fits a path and
        // one that fits nothing.
        in.filterText = d.chance (70) ? juce::String() : d.anyCase (d.pick ({ "pad", " piano ", "acme", "/p/b", "clap", "zz" }));
        for (auto& q : in.queries)
            q = d.chance (60) ? juce::String() : d.anyCase (d.pick ({ "pad", "piano", "roland", "vst3", "/p/", " b " }));
        // The check for an empty list comes before the draw, as there is no valid index without
        // plugins. The choice ignores filters, so a loaded plugin may be one that is filtered out,
        // quarantined or not an instrument.
        for (auto& loaded : in.loadedIdentifiers)
            loaded = d.chance (50) && ! in.knownTypes.isEmpty() ? in.knownTypes[d.between (0, in.knownTypes.size() - 1)].createIdentifierString()
                                                                : juce::String();
        auto preferences = std::make_shared<juce::StringPairArray>();
        if (d.chance (50))
            preferences->set (d.pick ({ "piano", "pad", "bass" }), d.pick ({ "CLAP", "AudioUnit", "VST3" }));
        in.isInstrument = [notInstruments] (const juce::PluginDescription& p) { return ! notInstruments->contains (p.createIdentifierString()); };
        in.isQuarantined = [quarantinedOnes] (const juce::PluginDescription& p) { return quarantinedOnes->contains (p.createIdentifierString()); };
        // The keys stored above are in lower case, matching the lower-case name the chooser passes
        // in. A name without a preference gives an empty string.
        in.formatPreference = [preferences] (const juce::String& lowerName) { return (*preferences)[lowerName]; };
        // State and reason are the same for all plugins here, so they cannot explain a difference
        // in the order. Their effect on the texts is tried in the next loop.
        in.stabilityState = [] (const juce::PluginDescription&) { return juce::String ("untested"); };
        in.stabilityReason = [] (const juce::PluginDescription&) { return juce::String(); };
        const auto lists = buildPluginChooserLists (in);

        // The order is reported by identifier, because names alone can repeat across formats.
        juce::StringArray order;
        for (auto& p : lists.chooserTypes)
            order.add (p.createIdentifierString());
        juce::Array<juce::var> layers;
        for (auto& indices : lists.layerIndices)
        {
            juce::Array<juce::var> l;
            for (int i : indices)
                l.add (i);
            layers.add (l);
        }
        auto prefs = Obj();
        for (auto& key : preferences->getAllKeys())
            prefs.set (key.toRawUTF8(), (*preferences)[key]);
        rows.add (row ("chooser",
                       Obj().set ("types", described).set ("vst3", in.filterVst3).set ("au", in.filterAu).set ("clap", in.filterClap)
                           .set ("filterText", in.filterText).set ("queries", list ({ in.queries[0], in.queries[1] }))
                           .set ("loaded", list ({ in.loadedIdentifiers[0], in.loadedIdentifiers[1] })).set ("preferences", prefs),
                       Obj().set ("order", list (order)).set ("layers", layers)));
    }
    const juce::StringArray tags { "history-crash", "SANDBOX-TIMEOUT", "no-types-found", "license", "manually-skipped",
                                   "manually-skipped-scan", "preflight-whatever", "preflight-failed-x", "Preflight-Failed",
                                   "runtime-probe-timeout", "create-instance-failed", "exit-3", "", " " };
    for (int i = 0; i < 1500; ++i)
    {
        // "warn" is listed twice to make it more frequent. Variants in other case and with a
        // leading blank show how exactly the state is compared.
        const auto state = d.pick ({ "warn", "warn", "Warn", "unstable", "UNSTABLE", "ok", "untested", "", " warn" });
        const auto reason = d.joined (tags, 3, { ";", "; ", " ;" });
        const auto p = makeDescription (d.pick (names), d.pick (formats), "/p/x");
        rows.add (row ("itemText", Obj().set ("name", p.name).set ("format", p.pluginFormatName).set ("state", state).set ("reason", reason),
                       Obj().set ("text", pluginChooserItemText (p, state, reason))));
    }
    for (int i = 0; i < 500; ++i)
    {
        const auto query = d.pick ({ "", "", "pad", "x" });
        const int count = d.between (0, 4);
        // A selection is only drawn when there is at least one entry, so the impossible case of a
        // selected plugin in an empty list does not arise.
        const bool selected = count > 0 && d.chance (30);
        const auto fallback = d.pick ({ "Choose Plugin", "Choose Layer 2 Plugin" });
        rows.add (row ("nothingSelected", Obj().set ("query", query).set ("count", count).set ("selected", selected).set ("default", fallback),
                       Obj().set ("text", pluginChooserNothingSelectedText (query, count, selected, fallback))));
    }
    expectJudgeAgrees (rows);
}
// Starts from no file, a broken one, one with a foreign root or one with an existing entry, then
// saves random bounds and loads some back. Only free functions and a temporary folder are
// involved, so what is loaded can only come from the file.
TEST (HostingRuleFamilies, RememberedEditorBoundsThroughTheirFileWithOddKeys)
{
    Draw d (130);
    // Several keys share the part before "@@" or differ only in case, so entries that must be kept
    // apart or matched by that part are close together. A hex escape swallows all hex digits that
    // follow it, so the character after one must not be such a digit; here "r" and "@" end them.
    const auto keys = utf8 ({ "VST3-Synth-1a2b-3c4d", "VST3-Synth-1a2b-3c4d@@extra", "VST3-synth-1a2b-3c4d", "CLAP-\xc3\x84rger <&\"'>-9",
                              "a@@b@@c", "@@lead", "Grand | Piano", " spaced ", "\xd0\x96\xd0\xb0\xd1\x80@@x", "" });
    const juce::StringArray starts { "", "not xml at all <", "<?xml version=\"1.0\"?><OTHER/>",
                                     "<?xml version=\"1.0\"?>\r\n<PLUGIN_UI_SIZES><PLUGIN id=\"VST3-Synth-1a2b-3c4d\" name=\"old\" x=\"1\" y=\"2\" w=\"3\" h=\"4\"/></PLUGIN_UI_SIZES>" };
    juce::StringArray rows;
    for (int family = 0; family < 300; ++family)
    {
        corvanta::test::TempFolder temp;
        const auto file = temp.file ("plugin-ui-sizes.xml");
        const int startIndex = d.between (0, starts.size() - 1);
        // Index 0 means that no file exists at all, which is not the same as an empty file. The
        // row marks it with null instead of a text.
        if (startIndex > 0)
            file.replaceWithText (starts[startIndex]);
        juce::Array<juce::var> saves;
        juce::Array<juce::var> saved;
        for (int k = d.between (0, 6); k > 0; --k)
        {
            const auto key = d.pick (keys);
            const juce::Rectangle<int> bounds (d.between (-2000, 3000), d.between (-500, 2000), d.between (0, 2500), d.between (0, 1700));
            // Keeps what the save reported, so the judge checks its result as well as its effect.
            // The same key can be saved several times with different bounds.
            saved.add (savePluginUiSize (file, key, bounds));
            saves.add (juce::Array<juce::var> { key, rect (bounds) });
        }
        juce::StringArray loads;
        juce::Array<juce::var> loaded;
        for (int k = 0; k < 4; ++k)
        {
            loads.add (d.pick (keys));
            // Called after all saves, also for keys that were not saved. loads[k] is the key added
            // one line earlier, since the list grows by one per round.
            loaded.add (rect (loadPluginUiSizes (file, loads[k])));
        }
        rows.add (row ("uiSizes",
                       Obj().set ("start", startIndex > 0 ? juce::var (starts[startIndex]) : juce::var()).set ("saves", saves)
                           .set ("loads", list (loads)).set ("file", file.existsAsFile() ? file.loadFileAsString() : juce::String()),
                       Obj().set ("saved", saved).set ("loads", loaded)));
    }
    expectJudgeAgrees (rows);
}
// Adds random entries to a list that may already hold some, then compares the file's text, the
// entries in memory and the entries read by a reopened catalogue. Near duplicates in case and
// blanks test when an entry counts as already present.
TEST (HostingRuleFamilies, IsolatedHostListGrowsOnceByEntryAndReadsBack)
{
    Draw d (131);
    const auto pieces = utf8 ({ "VST3-Synth-1a2b-3c4d", "vst3-synth-1a2b-3c4d", "Modular|Softube", "MODULAR|softube", "require: Pad|",
                                "! \xc3\x84rger|", "  ", "", " Grand Piano ", "x|y|z" });
    juce::StringArray rows;
    for (int family = 0; family < 200; ++family)
    {
        juce::String before;
        for (int k = d.between (0, 4); k > 0; --k)
            before << d.pick (utf8 ({ "# mine", "", "   ", "Keys|Maker", " Modular|Softube ", "#Modular|Softube", "\xd0\x96\xd0\xb0\xd1\x80|" })) << "\n";
        CatalogueFixture f;
        const auto file = f.data ("plugin-isolated-host-list.txt");
        // In about 15 of 100 families there is no file. The text is then cleared too, because the
        // row reports it as the starting content.
        if (d.chance (85))
            file.replaceWithText (before, false, false, "\n");
        else
            file.deleteFile(), before.clear();
        auto& c = f.reopen();
        juce::StringArray adds;
        for (int k = d.between (0, 5); k > 0; --k)
        {
            adds.add (d.pick (pieces));
            c.addToIsolatedHostList (adds[adds.size() - 1]);
        }
        // A copy, taken before the catalogue is opened again, so the row shows the entries as they
        // stood after the additions and not those read back.
        const auto entries = c.isolatedHostListEntries;
        const auto after = file.loadFileAsString();
        auto& again = f.reopen();
        rows.add (row ("isolatedAdds", Obj().set ("before", before).set ("adds", list (adds)),
                       Obj().set ("after", after).set ("entries", list (entries)).set ("reread", list (again.isolatedHostListEntries))));
    }
    expectJudgeAgrees (rows);
}
// Gives the flags random values, loads a random flags file over them and reports the result. This
// shows both how each spelling of a value is read and what becomes of a flag the file does not
// mention.
TEST (HostingRuleFamilies, HostFlagsReadWithTheirDefaults)
{
    Draw d (132);
    const juce::StringArray attributes { "experimentalVst3LoadGate", "experimentalVst3InitWorker", "sourceIsHardwareMode",
                                         "minimalAuHostUiForAll", "scanPluginFilterVst3", "scanPluginFilterAu",
                                         "scanPluginFilterClap", "scanPluginFilterVst2" };
    const juce::StringArray values { "0", "1", "true", "yes", "no", "false", " 1", "Y", "", "2", "T" };
    juce::StringArray rows;
    for (int family = 0; family < 300; ++family)
    {
        CatalogueFixture f;
        const auto file = f.data ("plugin-host-flags.xml");
        // Stays void when no file is written, so the judge can tell a missing file from one with
        // no attributes.
        juce::var fileText;
        if (! d.chance (10))
        {
            juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<");
            const auto tag = d.chance (10) ? juce::String ("OTHER_FLAGS") : d.anyCase ("PLUGIN_HOST_FLAGS");
            text << tag;
            // Each attribute is left out in about 40 of 100 cases, so defaults and given values
            // mix within one file.
            for (auto& a : attributes)
                if (d.chance (60))
                    text << " " << a << "=\"" << d.pick (values) << "\"";
            text << "/>\r\n";
            file.replaceWithText (text);
            fileText = text;
        }
        auto& c = f.reopen();
        // The random values have to be set after reopening and before loading. Otherwise a flag
        // that the load leaves alone could not be told from one that it sets to its default.
        c.scanFilterToggles = { d.chance (50), d.chance (50), d.chance (50), d.chance (50) };
        c.minimalAuHostUiForAll = d.chance (50);
        c.hardwareSourceMode = d.chance (50);
        c.experimentalVst3LoadGate = d.chance (50);
        c.experimentalVst3InitWorker = d.chance (50);
        // Holds the earlier values of the four scan filters and the minimal host setting only. The
        // gate, worker and hardware flags are randomised as well but not recorded, so the judge
        // can agree on them only if their result does not depend on what they were before.
        const auto before = Obj().set ("vst3", c.scanFilterToggles.vst3).set ("au", c.scanFilterToggles.au)
                                .set ("clap", c.scanFilterToggles.clap).set ("vst2", c.scanFilterToggles.vst2)
                                .set ("minimalAu", c.minimalAuHostUiForAll);
        c.loadPluginHostFlags();
        rows.add (row ("hostFlags", Obj().set ("file", fileText).set ("before", before),
                       Obj().set ("gate", c.experimentalVst3LoadGate).set ("worker", c.experimentalVst3InitWorker)
                           .set ("hardware", c.hardwareSourceMode).set ("minimalAu", c.minimalAuHostUiForAll)
                           .set ("vst3", c.scanFilterToggles.vst3).set ("au", c.scanFilterToggles.au)
                           .set ("clap", c.scanFilterToggles.clap).set ("vst2", c.scanFilterToggles.vst2)));
    }
    expectJudgeAgrees (rows);
}
} // namespace hostrules
