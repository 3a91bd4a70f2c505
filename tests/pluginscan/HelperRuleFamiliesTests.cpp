// The helper's rules over families of random inputs (fixed seeds), answered by the program and
// worked out again by the independent judge of the hosting rules (tests/plugins/tools/host_rules.py):
// the isolated host's command file (keys at the start of a line only and in their own case, the
// last of a repeated key, integers read like C's atoi, trimmed texts, which command runs once and
// the live message it sends), the scan's choice of an instrument by keywords, and the unique id of
// a CLAP plugin.

#include "common/TestSupport.h"
#include "model/IndependentReader.h"
#include "pluginhost/CorvantaClapPluginFormat.h"
#include "pluginscan/RuntimeHost.h"
#include "pluginscan/ScanJob.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using namespace corvanta;

// The judge gets all rows in one call, so a disagreement shows up as one failure, with the details
// in the judge's report.
void expectHostRulesJudgeAgrees (const juce::StringArray& rows)
{
    const auto judge = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/plugins/tools/host_rules.py");
    const auto verdict = corvanta::test::askIndependentReaderAt (judge, rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}

// Builds one row as JSON on a single line: the rule's name, its input and the program's answer.
// The vars take over the reference-counted objects, so callers pass them straight from `new` and
// must not delete them.
juce::String ruleRow (const char* rule, juce::DynamicObject* in, juce::DynamicObject* out)
{
    auto* r = new juce::DynamicObject();
    r->setProperty ("rule", rule);
    r->setProperty ("in", juce::var (in));
    r->setProperty ("out", juce::var (out));
    return juce::JSON::toString (juce::var (r), true);
}

TEST (HelperRuleFamilies, CommandFileKeysValuesSeqAndLiveMessage)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    std::mt19937 random (127);
    // Both ends are included, which is why the list picks below end at size() - 1. The seed fixes
    // the engine's numbers, but the standard leaves the distribution's method open, so another
    // standard library may draw other cases.
    const auto between = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); };
    const juce::StringArray keys { "seq", "cmd", "note", "velocity", "durationMs", "tailMs", "outputPath", "statePath",
                                   "timeMs", "Seq", " seq", "seqx", "CMD", "note " };
    const juce::StringArray numbers { "", "7", " 12", "-3", "+5", "64x", "x1", "300", "0", "100000", "\t2", "127", "128", "1" };
    const juce::StringArray commands { "noteOn", " noteOff ", "allNotesOff", "render", "NoteOn", "", "noteOn " };
    const juce::StringArray texts { "", "a=b", " /d/out.wav ", "x" };
    juce::StringArray rows;
    for (int i = 0; i < 3000; ++i)
    {
        // Each key mostly with values of its own kind, now and then with any value.
        juce::String text;
        for (int k = between (0, 8); k > 0; --k)
        {
            const auto key = keys[between (0, keys.size() - 1)];
            // One time in seven a key gets a text whatever its kind, so number keys also meet
            // values such as "a=b". Ignoring case here gives "CMD" command values too, which makes
            // a wrongly accepted "CMD" visible in the answer.
            const auto& kind = between (0, 6) == 0 ? texts : key.containsIgnoreCase ("cmd") ? commands
                               : key.containsIgnoreCase ("path") ? texts : numbers;
            // One line in ten has a colon where the equals sign belongs. With the value "a=b" that
            // gives "outputPath:a=b", a line whose first '=' comes after something that is not a
            // known key.
            text << key << (between (0, 9) == 0 ? ":" : "=") << kind[between (0, kind.size() - 1)];
            // Chosen anew for each line, so one text can mix both line endings.
            text << (between (0, 1) == 0 ? "\n" : "\r\n");
        }
        // Leaves about a quarter of the texts without a final line break, and takes blanks off the
        // end of the last value as well.
        if (between (0, 3) == 0)
            text = text.trimEnd();
        // The range overlaps the small numbers in the list, so a command's seq falls below, on and
        // above the last one. For "7", a lastSeq of 6, 7 or 8 gives the three cases.
        const juce::int64 lastSeq = between (-1, 8);
        const auto command = parseRuntimeHostCommand (text);
        auto seqAfter = lastSeq;
        // Works on a copy, because the call can change the number: the row needs the value before
        // it as input and the value after it as answer.
        const bool runs = takeRuntimeHostCommand (command, seqAfter);
        // Stays void when the command sends no live message, which becomes null in the JSON and so
        // differs from an empty list.
        juce::var live;
        if (const auto message = liveMessageFor (command))
        {
            juce::Array<juce::var> bytes;
            for (int b = 0; b < message->getRawDataSize(); ++b)
                bytes.add ((int) message->getRawData()[b]);
            live = bytes;
        }
        auto* in = new juce::DynamicObject();
        in->setProperty ("text", text);
        in->setProperty ("lastSeq", lastSeq);
        auto* out = new juce::DynamicObject();
        out->setProperty ("seq", command.seq);
        out->setProperty ("cmd", command.cmd);
        out->setProperty ("note", command.note);
        out->setProperty ("velocity", command.velocity);
        out->setProperty ("durationMs", command.durationMs);
        out->setProperty ("tailMs", command.tailMs);
        out->setProperty ("outputPath", command.outputPath);
        out->setProperty ("statePath", command.statePath);
        out->setProperty ("runs", runs);
        out->setProperty ("lastSeqAfter", seqAfter);
        out->setProperty ("live", live);
        rows.add (ruleRow ("commandFile", in, out));
    }
    expectHostRulesJudgeAgrees (rows);
}

TEST (HelperRuleFamilies, InstrumentByKeywordsAndClapUniqueIds)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    std::mt19937 random (128);
    const auto between = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); };
    const juce::StringArray words { "Fx|Delay", "fx|", "|Fx", "Audio Effect", "audioeffect", "Instrument", "Synth", "synthesizer",
                                    "Sampler", "ROMPLER", "Generator", "Piano", "Fx", "Instrument|Synth", "", " " };
    // Joins up to three words, each with or without a blank after it. "Synth" and "Fx" can become
    // "SynthFx", so keywords also turn up inside longer words, and a phrase can be empty.
    const auto phrase = [&] {
        juce::String s;
        for (int k = between (0, 3); k > 0; --k)
            s << words[between (0, words.size() - 1)] << (between (0, 1) == 0 ? " " : "");
        return s;
    };
    juce::StringArray rows;
    for (int i = 0; i < 2000; ++i)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        juce::Array<juce::var> described;
        // Zero rounds are possible, so the empty list of types is tested too; nothing can be
        // picked from it and its index is -1.
        for (int k = between (0, 3); k > 0; --k)
        {
            auto* t = types.add (new juce::PluginDescription());
            // The comma operator fixes the order of the three draws, which keeps the cases the
            // same from run to run.
            t->category = phrase(), t->name = phrase(), t->descriptiveName = phrase();
            auto* o = new juce::DynamicObject();
            o->setProperty ("category", t->category);
            o->setProperty ("name", t->name);
            o->setProperty ("descriptiveName", t->descriptiveName);
            described.add (juce::var (o));
        }
        const auto* picked = pickInstrumentByKeywords (types);
        auto* in = new juce::DynamicObject();
        in->setProperty ("types", described);
        auto* out = new juce::DynamicObject();
        // The picked pointer refers to an element of `types`, so its position identifies it even
        // when two descriptions have equal texts.
        out->setProperty ("index", picked != nullptr ? types.indexOf (picked) : -1);
        rows.add (ruleRow ("keywords", in, out));
    }
    // Names beyond ASCII and beyond the basic plane (a keyboard emoji): the hash runs over code points.
    juce::StringArray pieces;
    // fromUTF8 is needed because these bytes are not plain ASCII. The emoji is four bytes but one
    // code point, so a hash over bytes would give another id.
    for (const char* piece : { "/usr/lib/clap/", "Zam", " ", "\xc3\x84rger", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x8e\xb9", ".clap",
                               "com.zamaudio.", "x" })
        pieces.add (juce::String::fromUTF8 (piece));
    for (int i = 0; i < 2000; ++i)
    {
        juce::String path, id;
        for (int k = between (0, 5); k > 0; --k)
            path << pieces[between (0, pieces.size() - 1)];
        for (int k = between (0, 3); k > 0; --k)
            id << pieces[between (0, pieces.size() - 1)];
        auto* in = new juce::DynamicObject();
        in->setProperty ("path", path);
        in->setProperty ("pluginId", id);
        auto* out = new juce::DynamicObject();
        // The id goes in before the path, unlike the order in the row. Both are strings, so
        // swapping them would still compile.
        out->setProperty ("uniqueId", corvantaClapUniqueId (0, id, path));
        rows.add (ruleRow ("clapUniqueId", in, out));
    }
    // Judges 4000 rows of two rules together; the rule name in each row tells them apart.
    expectHostRulesJudgeAgrees (rows);
}
} // namespace
