// Families of inputs with random parameters (fixed seeds) for the plugin host's and the
// catalogue's text rules, answered by the program and worked out again by an independent judge
// written from the rules alone (tools/plugin_rules.py): the format of a plugin path and the message
// that refuses an unknown one, the instrument, effect and large-vendor classification, and the scan
// failure list as it reads and as a removal leaves the file on disk.

#include "CatalogueTestSupport.h"

#include "common/TestSupport.h"
#include "model/IndependentReader.h"
#include "pluginhost/PluginHost.h"
#include "plugins/PluginClassification.h"
#include "plugins/ScanFailureList.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace pluginrules
{
juce::String json (const juce::String& text)
{
    juce::String out ("\"");
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"' || c == '\\')
            out << "\\" << juce::String::charToString (c);
        else if (c < 0x20)
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            out << juce::String::charToString (c);
    }
    return out + "\"";
}

// A bare string literal would pick this overload, because a pointer converts to bool before it
// converts to juce::String. Texts must arrive as juce::String.
juce::String json (bool b) { return b ? "true" : "false"; }

// Keeps the order of the items, since the judge is given the list as read. An empty list gives
// "[]".
juce::String jsonList (const juce::StringArray& items)
{
    juce::StringArray quoted;
    for (const auto& s : items)
        quoted.add (json (s));
    return "[" + quoted.joinIntoString (", ") + "]";
}

// One seeded generator behind every draw. Each call moves it on, so the order of the calls decides
// the inputs: a draw added in the middle of a loop changes the rows that follow it.
class Draw
{
public:
    explicit Draw (unsigned seed) : random (seed) {}
    // Both ends are included, and lo must not exceed hi.
    int between (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); }
    // Draws 1 to 100, so chance (5) holds for 5 of the 100 values, chance (0) for none and chance
    // (100) for all of them.
    bool chance (int percent) { return between (1, 100) <= percent; }
    // The list must not be empty, as the upper end would then be -1. With string literals T is
    // const char*, and the pointer returned stays valid because literals live as long as the
    // program.
    template <typename T>
    T pick (std::initializer_list<T> values) { return *(values.begin() + between (0, (int) values.size() - 1)); }
    /** The text in random letter case. */
    juce::String anyCase (const juce::String& text)
    {
        // Letters are only ever raised, never lowered: ".clap" may come out as ".cLaP", but the S
        // of "Synth" stays a capital. One draw is spent on each character, letter or not.
        juce::String out;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            out << juce::String::charToString (chance (50) ? juce::CharacterFunctions::toUpperCase (*p) : *p);
        return out;
    }

private:
    std::mt19937 random;
};

// Hands the collected rows to the judge script in one go. The skip returns from this function
// only, so the tests call it as their last statement; expectations that failed earlier in the test
// still count.
void expectJudgeAgrees (const juce::StringArray& rows)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const auto judge = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/plugins/tools/plugin_rules.py");
    const auto verdict = corvanta::test::askIndependentReaderAt (judge, rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}
} // namespace pluginrules

// Builds a path from a folder, up to three name parts and up to two extensions, then records the
// format found. Paths that come out as Unknown or AudioUnit must also be refused by the host, and
// the judge checks the wording of that refusal.
TEST (PluginRuleFamilies, FormatOfAPathAndTheRefusalOfAnUnknownOne)
{
    pluginrules::Draw d (11);
    juce::StringArray rows;
    for (int i = 0; i < 3000; ++i)
    {
        // Folders and names with dots anywhere, the known extensions in any case and doubled,
        // dot files, trailing dots and separators.
        juce::String path = d.pick ({ "", "/", "./", "/usr/lib/clap/", "C:/Plugins/", "rel/dir.vst3/", "a.clap/" });
        const int parts = d.between (0, 3);
        for (int p = 0; p < parts; ++p)
            path << d.pick ({ "Synth", "", ".", "..", "x.y", "Zam Comp", ".hidden", "Ä-Pad", "v1.2" });
        // Two rounds give doubled extensions such as ".clap.vst3", and none leaves the path
        // without an added one.
        for (int e = d.between (0, 2); e > 0; --e)
            path << d.anyCase (d.pick ({ ".clap", ".vst3", ".component", ".vst", ".dll", ".bak", ".", ".clap ", ".so" }));
        if (d.chance (5))
            path << "/";
        const auto format = ph::detectPluginFormat (std::filesystem::path (path.toStdString()));
        juce::String row;
        // The format goes out as its number, so reordering the enum's values changes what the
        // judge is told.
        row << "{\"rule\": \"format\", \"in\": {\"path\": " << pluginrules::json (path) << "}, \"out\": {\"format\": "
            << (int) format;
        if (format == ph::PluginFormat::Unknown || format == ph::PluginFormat::AudioUnit)
        {
            // A new host for each path, so the message read below can only come from this refusal.
            ph::PluginHost host;
            EXPECT_EQ (host.createPlugin (path.toStdString(), 0), nullptr) << path;
            row << ", \"message\": " << pluginrules::json (juce::String::fromUTF8 (host.lastError().c_str()));
        }
        rows.add (row + "}}");
    }
    pluginrules::expectJudgeAgrees (rows);
}

// Mixes fragments into names, categories and makers, and has the three classification answers
// judged together for each description.
TEST (PluginRuleFamilies, InstrumentEffectAndVendorClassification)
{
    pluginrules::Draw d (22);
    juce::StringArray rows;
    // Close spellings stand side by side, such as "eq", "eq " and "Equinox", or "de-esser" and "de
    // esser", to reach the edges of word matching.
    const juce::StringArray fragments { "Grand", "Piano", "Pad", "Synth", "Keys", "eq", "eq ", "Equinox", "EQ8", "reverb",
                                        "Delay", "comp", "compressor", "de-esser", "de esser", "vari speed", "varispeed",
                                        "OB-Xd", "ob-x", "obxd", "Kontakt", "komplete kontrol", "komplete", "Halion",
                                        "falcon", "Omni sphere", "omnisphere", "keyscape", "trilian", "Spectrasonics",
                                        "non-instrument", "non instrument", "Audio Effect", "audioeffect",
                                        "effect-or-non-instrument", "Instrument", "Fx", "Ozone", "transient", " ", "-", "_" };
    // Joins none to `most` fragments, with a space after about 60 in 100 of them. "eq" and "Pad"
    // can thus meet as "eq Pad" or run together as "eqPad".
    const auto phrase = [&] (int most)
    {
        juce::String s;
        for (int k = d.between (0, most); k > 0; --k)
            s << d.anyCase (fragments[d.between (0, fragments.size() - 1)]) << (d.chance (60) ? " " : "");
        return s;
    };
    for (int i = 0; i < 3000; ++i)
    {
        const auto name = phrase (3), category = phrase (2), manufacturer = phrase (2);
        const bool flag = d.chance (80);
        auto description = corvanta::test::makeDescription (name, d.pick ({ "VST3", "CLAP", "AudioUnit" }), "/p/x", manufacturer, flag);
        // Set afterwards because the helper is given no category.
        description.category = category;
        juce::String row;
        // The drawn plugin format and the fixed path are not part of the row. A rule that began to
        // depend on either would need it added here, or the judge could not work out the same
        // answer.
        row << "{\"rule\": \"classify\", \"in\": {\"name\": " << pluginrules::json (name)
            << ", \"category\": " << pluginrules::json (category) << ", \"manufacturer\": " << pluginrules::json (manufacturer)
            << ", \"flag\": " << pluginrules::json (flag) << "}, \"out\": {\"instrument\": "
            << pluginrules::json (isInstrumentDescription (description)) << ", \"effect\": "
            << pluginrules::json (looksLikeEffectByName (name)) << ", \"vendor\": "
            << pluginrules::json (isLargePluginVendor (description)) << "}}";
        rows.add (row);
    }
    pluginrules::expectJudgeAgrees (rows);
}

// Each round writes a list, reads it, removes one candidate and records the bytes left on disk.
TEST (PluginRuleFamilies, FailureListReadsAndRemovals)
{
    pluginrules::Draw d (33);
    corvanta::test::TempFolder folder;
    juce::StringArray rows;
    const juce::StringArray paths { "/usr/lib/vst3/A.vst3", "/usr/lib/clap/B.clap", "/home/u/.clap/C.clap", "D.vst3",
                                    "/x/Mixed Case.vst3" };
    for (int i = 0; i < 400; ++i)
    {
        // A list as a hand, an older version or this program left it: any line ends, blanks,
        // tabs, details after "|", the same path in another case, empty lines.
        const auto file = folder.file ("failures-" + juce::String (i) + ".txt");
        // A missing file goes to the judge as null, while an existing list without entries goes as
        // an empty text.
        const bool exists = ! d.chance (10);
        juce::String before;
        if (exists)
        {
            for (int k = d.between (0, 6); k > 0; --k)
            {
                juce::String entry = d.pick ({ "", " ", "\t" }) + d.anyCase (paths[d.between (0, paths.size() - 1)]);
                if (d.chance (40))
                    entry << d.pick ({ "|", " | ", "|exit-3|", "| crash" });
                entry << d.pick ({ "", " ", "\t" });
                before << entry << d.pick ({ "\n", "\r\n", "\r", "\n\n", "\r\n \r\n" });
            }
            // Takes the line end off the last entry, so that lists ending without one occur too.
            if (d.chance (30) && before.isNotEmpty())
                before = before.trimEnd();
            // The null line-end argument keeps the mixed line ends as drawn; the default would
            // turn them into CRLF.
            ASSERT_TRUE (file.replaceWithText (before, false, false, nullptr));
        }
        // Must come before the removal, which may change the file: "read" describes the list as it
        // was written above.
        const auto read = readScanFailureList (file);
        const juce::String candidate = d.chance (10) ? juce::String (d.pick ({ "", "   " }))
                                                     : d.pick ({ "", " ", "\t" }) + d.anyCase (paths[d.between (0, paths.size() - 1)]);
        removeScanFailure (file, candidate);
        juce::MemoryBlock written;
        // Loads raw bytes, so the judge sees the exact line ends the removal left. Without a file
        // afterwards the row says null.
        const bool after = file.existsAsFile() && file.loadFileAsData (written);
        juce::String row;
        row << "{\"rule\": \"failureList\", \"in\": {\"before\": " << (exists ? pluginrules::json (before) : "null")
            << ", \"candidate\": " << pluginrules::json (candidate) << "}, \"out\": {\"read\": " << pluginrules::jsonList (read)
            << ", \"after\": " << (after ? pluginrules::json (written.toString()) : "null") << "}}";
        rows.add (row);
    }
    pluginrules::expectJudgeAgrees (rows);
}
