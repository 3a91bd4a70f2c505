#include "export/TonverkExport.h"
#include "model/ElmultiMapping.h"

#include "ExportTestSupport.h"

// Every mapping is loaded by python's tomllib (the format is TOML), and by the project's own
// .elmulti reader, which must find the same slots.

using namespace corvanta::test;

namespace
{
juce::var tv (const juce::String& fileName, int midiNote, int velocity = 110, int rrIndex = 0)
{
    return region ({ { "fileName", fileName }, { "midiNote", midiNote }, { "velocity", velocity }, { "loopEnabled", false },
                     { "rrIndex", rrIndex }, { "autosampleUsedVelocityLayers", false } });
}

juce::var slice (juce::var r, int trimStart, int trimEnd, bool last = false)
{
    auto* o = r.getDynamicObject();
    o->setProperty ("trimStartExport", trimStart);
    o->setProperty ("trimEndExclusiveExport", trimEnd);
    if (last)
        o->setProperty ("elmultiOmitTrimEnd", true);
    return r;
}

// One python start for many files (it is the slow part): one JSON line per file, in order.
const char* const tomlToJson = R"(import json, sys, tomllib
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        print(json.dumps(tomllib.load(f)))
)";

/** Each file loaded by tomllib, as parsed JSON; empty when python3 is missing. */
std::vector<juce::var> loadWithTomllib (const juce::StringArray& paths, const juce::String& context)
{
    std::vector<juce::var> documents;
    if (findTool ("python3").isEmpty())
        return documents;
    juce::StringArray arguments { "-c", tomlToJson };
    arguments.addArray (paths);
    const auto run = runTool ("python3", arguments, true);
    EXPECT_EQ (run.exitCode, 0) << run.output << "\n" << context;
    for (const auto& line : linesOf (run.output))
        documents.push_back (juce::JSON::parse (line));
    EXPECT_EQ (documents.size(), (size_t) paths.size()) << run.output;
    return documents;
}

struct CheckedMapping
{
    juce::var toml;                         // void when python3 is missing
    std::optional<ElmultiMapping> ours;
};

/** Writes the mapping, loads it with tomllib and with our reader. */
CheckedMapping checkedMapping (const TempFolder& folder, const juce::String& text)
{
    const auto file = writeText (folder, "mapping.elmulti", text);
    CheckedMapping result;
    if (const auto documents = loadWithTomllib ({ file.getFullPathName() }, text); documents.size() == 1)
        result.toml = documents.front();
    juce::String error;
    result.ours = parseElmultiMapping (file.getFullPathName(), error);
    return result;
}

/** (pitch, sample) of every slot in file order, from the TOML document. */
juce::StringArray tomlSlots (const juce::var& toml)
{
    juce::StringArray slots;
    if (auto* zones = toml["key-zones"].getArray())
        for (const auto& zone : *zones)
            if (auto* layers = zone["velocity-layers"].getArray())
                for (const auto& layer : *layers)
                    if (auto* samples = layer["sample-slots"].getArray())
                        for (const auto& slot : *samples)
                            slots.add (zone["pitch"].toString() + " " + slot["sample"].toString());
    return slots;
}

juce::StringArray ourSlots (const std::optional<ElmultiMapping>& mapping)
{
    juce::StringArray slots;
    if (mapping)
        for (const auto& slot : mapping->slots)
            slots.add (juce::String (slot.pitch) + " " + slot.sample);
    return slots;
}

/** "velocity strategy" of every layer, from the text. */
juce::StringArray layersOf (const juce::String& text)
{
    juce::StringArray layers;
    const auto lines = linesOf (text);
    for (int i = 0; i + 2 < lines.size(); ++i)
        if (lines[i] == "[[key-zones.velocity-layers]]")
            layers.add (lines[i + 1].fromFirstOccurrenceOf ("= ", false, false) + " " + lines[i + 2].fromFirstOccurrenceOf ("= ", false, false));
    return layers;
}
} // namespace

TEST (TonverkExport, WholeFileExample)
{
    TempFolder folder;
    const auto text = writeElmultiMapping (regions ({ looped (tv ("Keys C3.wav", 60), 1200, 48200) }), false, "Keys");
    const juce::StringArray expected {
        "# ELEKTRON MULTI-SAMPLE MAPPING FORMAT",
        "version = 0",
        "name = 'Keys'",
        "",
        "[[key-zones]]",
        "pitch = 60",
        "key-center = 60.0",
        "",
        "[[key-zones.velocity-layers]]",
        "velocity = 0.86274511",
        "strategy = 'Forward'",
        "",
        "[[key-zones.velocity-layers.sample-slots]]",
        "sample = 'Keys C3.wav'",
        "loop-mode = 'Forward'",
        "loop-start = 1200",
        "loop-end = 48199",
        "loop-crossfade = 32",
        "",
    };
    EXPECT_EQ (linesOf (text), expected);

    const auto loaded = checkedMapping (folder, text);
    if (! loaded.toml.isVoid())
    {
        EXPECT_EQ (loaded.toml["name"].toString(), "Keys");
        const auto slot = loaded.toml["key-zones"][0]["velocity-layers"][0]["sample-slots"][0];
        EXPECT_EQ ((int) slot["loop-start"], 1200);
        EXPECT_EQ ((int) slot["loop-end"], 48199);
        EXPECT_EQ ((int) slot["loop-crossfade"], 32);
    }
    ASSERT_TRUE (loaded.ours.has_value());
    ASSERT_EQ (loaded.ours->slots.size(), 1u);
    EXPECT_EQ (loaded.ours->slots[0].sample, "Keys C3.wav");
    EXPECT_EQ (loaded.ours->slots[0].velocity, 110);
}

TEST (TonverkExport, HeaderRows)
{
    struct Row
    {
        const char* name;
        const char* written;
    };
    const Row rows[] = { { "", "preset" }, { "   ", "preset" }, { " Bob's 'Keys' ", "Bobs Keys" }, { "'", "" } };
    TempFolder folder;
    juce::StringArray paths;
    for (const auto& row : rows)
    {
        const auto text = writeElmultiMapping ({}, false, row.name);
        EXPECT_EQ (text, juce::String ("# ELEKTRON MULTI-SAMPLE MAPPING FORMAT\nversion = 0\nname = '") + row.written + "'\n\n");
        paths.add (writeText (folder, "header" + juce::String (paths.size()) + ".elmulti", text).getFullPathName());
    }
    const auto documents = loadWithTomllib (paths, "header rows");
    for (size_t i = 0; i < documents.size() && i < std::size (rows); ++i)
        EXPECT_EQ (documents[i]["name"].toString(), rows[i].written);
}

TEST (TonverkExport, ZonesAscendAndARootlessRegionPlaysAtSixty)
{
    TempFolder folder;
    const auto text = writeElmultiMapping (regions ({ tv ("c4.wav", 60), tv ("c3.wav", 48), tv ("none.wav", -1), tv ("high.wav", 300) }),
                                           false, "Keys");
    const auto loaded = checkedMapping (folder, text);
    const juce::StringArray expected { "48 c3.wav", "60 c4.wav", "60 none.wav", "127 high.wav" };
    EXPECT_EQ (ourSlots (loaded.ours), expected);
    if (! loaded.toml.isVoid())
    {
        EXPECT_EQ (tomlSlots (loaded.toml), expected);
    }
    EXPECT_FALSE (text.contains ("pitch = 0\n"));
}

TEST (TonverkExport, VelocityLayers)
{
    struct Row
    {
        const char* what;
        juce::Array<juce::var> regions;
        juce::StringArray layers;      // "value strategy", in file order
        juce::StringArray slots;
    };
    const Row rows[] = {
        { "three velocities, highest first", regions ({ tv ("v40.wav", 60, 40), tv ("v127.wav", 60, 127), tv ("v100.wav", 60, 100) }),
          { "0.99607843 'Forward'", "0.78431374 'Forward'", "0.31372550 'Forward'" }, { "v127.wav", "v100.wav", "v40.wav" } },
        { "a velocity out of range falls back to even steps", regions ({ tv ("a.wav", 60, 127), tv ("b.wav", 60, 0) }),
          { "0.99607843 'Forward'", "0.50196081 'Forward'" }, { "a.wav", "b.wav" } },
        { "round robins alone in their layers merge", regions ({ tv ("rr3.wav", 60, 112, 3), tv ("rr1.wav", 60, 110, 1), tv ("rr2.wav", 60, 111, 2) }),
          { "0.99607843 'RandomNoRepeat'" }, { "rr1.wav", "rr2.wav", "rr3.wav" } },
        { "a round robin of 0 prevents the merge", regions ({ tv ("rr3.wav", 60, 112, 3), tv ("rr0.wav", 60, 110, 0), tv ("rr2.wav", 60, 111, 2) }),
          { "0.87843138 'Forward'", "0.87058824 'Forward'", "0.86274511 'Forward'" }, { "rr3.wav", "rr2.wav", "rr0.wav" } },
        { "one layer of several regions", regions ({ tv ("x2.wav", 60, 110, 2), tv ("x1.wav", 60, 110, 1) }),
          { "0.99607843 'RandomNoRepeat'" }, { "x1.wav", "x2.wav" } },
        { "equal regions keep their export order", regions ({ tv ("first.wav", 60), tv ("second.wav", 60), tv ("third.wav", 60) }),
          { "0.99607843 'RandomNoRepeat'" }, { "first.wav", "second.wav", "third.wav" } },
        { "three layers at even steps", regions ({ tv ("a.wav", 60, 0), tv ("b.wav", 60, 200), tv ("c.wav", 60, 64) }),
          { "0.99607843 'Forward'", "0.66666669 'Forward'", "0.32941177 'Forward'" }, { "b.wav", "c.wav", "a.wav" } },
    };
    TempFolder folder;
    juce::StringArray paths;
    std::vector<juce::StringArray> expectedSlots;
    for (const auto& row : rows)
    {
        const auto text = writeElmultiMapping (row.regions, false, "Keys");
        EXPECT_EQ (layersOf (text), row.layers) << row.what;

        juce::StringArray slots;
        for (const auto& s : row.slots)
            slots.add ("60 " + s);
        const auto file = writeText (folder, "layers" + juce::String (paths.size()) + ".elmulti", text);
        juce::String error;
        EXPECT_EQ (ourSlots (parseElmultiMapping (file.getFullPathName(), error)), slots) << row.what;
        paths.add (file.getFullPathName());
        expectedSlots.push_back (slots);
    }
    const auto documents = loadWithTomllib (paths, "velocity layers");
    for (size_t i = 0; i < documents.size() && i < expectedSlots.size(); ++i)
        EXPECT_EQ (tomlSlots (documents[i]), expectedSlots[i]) << rows[i].what;
}

TEST (TonverkExport, VelocityValues)
{
    const std::pair<int, const char*> rows[] = { { 110, "0.86274511" }, { 127, "0.99607843" }, { 64, "0.50196081" },
                                                 { 1, "0.00784314" },   { 0, "0.00784314" },   { 500, "0.99607843" } };
    for (const auto& [velocity, text] : rows)
    {
        EXPECT_EQ (elmultiVelocityValue (velocity), text) << velocity;
        if (velocity >= 1 && velocity <= 127)
        {
            EXPECT_EQ ((int) std::round (elmultiVelocityValue (velocity).getDoubleValue() * 127.5), velocity);
        }
    }
}

TEST (TonverkExport, SlotLoopLines)
{
    struct Row
    {
        const char* what;
        juce::var region;
        bool loopOnRelease;
        const char* expectedTail; // the lines after the sample line
    };
    const Row rows[] = {
        { "one-frame loop is not written", looped (tv ("a.wav", 60), 100, 101), false, "\n" },
        { "crossfade limited to half the loop", looped (tv ("a.wav", 60), 0, 600, 500), false,
          "loop-mode = 'Forward'\nloop-start = 0\nloop-end = 599\nloop-crossfade = 300\n\n" },
        { "crossfade of the record", looped (tv ("a.wav", 60), 0, 600, 20), true,
          "loop-mode = 'Forward'\nloop-start = 0\nloop-end = 599\nloop-crossfade = 20\nkeep-looping-on-release = true\n\n" },
        { "one-shot", tv ("a.wav", 60), true, "\n" },
        { "negative start", looped (tv ("a.wav", 60), -10, 50), false,
          "loop-mode = 'Forward'\nloop-start = 0\nloop-end = 49\nloop-crossfade = 25\n\n" },
    };
    for (const auto& row : rows)
    {
        juce::String out;
        writeElmultiSlot (out, row.region, row.loopOnRelease);
        EXPECT_EQ (out, juce::String ("[[key-zones.velocity-layers.sample-slots]]\nsample = 'a.wav'\n") + row.expectedTail) << row.what;
    }

    // A record without loopEnabled counts as looped.
    auto withoutKey = looped (tv ("a.wav", 60), 0, 100);
    withoutKey.getDynamicObject()->removeProperty ("loopEnabled");
    juce::String out;
    writeElmultiSlot (out, withoutKey, false);
    EXPECT_TRUE (out.contains ("loop-end = 99\n"));
}

TEST (TonverkExport, PooledSlicesCarryTrims)
{
    TempFolder folder;
    const auto text = writeElmultiMappingPooled (regions ({ slice (tv ("Pool.wav", 48), 0, 1000), slice (tv ("Pool.wav", 60), 5800, 7800),
                                                            slice (looped (tv ("Pool.wav", 72), 12700, 15500), 12600, 15600, true),
                                                            slice (tv ("Pool.wav", 84), 500, 500) }),
                                                 true, "Pool");
    EXPECT_TRUE (text.contains ("sample = 'Pool.wav'\ntrim-start = 0\ntrim-end = 1000\n\n"));
    EXPECT_TRUE (text.contains ("sample = 'Pool.wav'\ntrim-start = 5800\ntrim-end = 7800\n\n"));
    EXPECT_TRUE (text.contains ("sample = 'Pool.wav'\ntrim-start = 12600\nloop-mode = 'Forward'\nloop-start = 12700\nloop-end = 15499\n"
                                "loop-crossfade = 32\nkeep-looping-on-release = true\n\n"));
    EXPECT_TRUE (text.contains ("pitch = 84\nkey-center = 84.0\n\n[[key-zones.velocity-layers]]\nvelocity = 0.86274511\nstrategy = 'Forward'\n\n"
                                "[[key-zones.velocity-layers.sample-slots]]\nsample = 'Pool.wav'\n\n"));

    const auto loaded = checkedMapping (folder, text);
    ASSERT_TRUE (loaded.ours.has_value());
    ASSERT_EQ (loaded.ours->slots.size(), 4u);
    EXPECT_EQ (loaded.ours->slots[1].trimStart, 5800);
    EXPECT_EQ (loaded.ours->slots[1].trimEnd, std::optional<int64_t> (7800));
    EXPECT_EQ (loaded.ours->slots[2].trimStart, 12600);
    EXPECT_FALSE (loaded.ours->slots[2].trimEnd.has_value());
    if (! loaded.toml.isVoid())
    {
        EXPECT_EQ ((int) loaded.toml["key-zones"][2]["velocity-layers"][0]["sample-slots"][0]["trim-start"], 12600);
        EXPECT_TRUE (loaded.toml["key-zones"][2]["velocity-layers"][0]["sample-slots"][0]["trim-end"].isVoid());
    }
}

TEST (TonverkExport, FileNameWithApostropheStaysValid)
{
    TempFolder folder;
    const auto text = writeElmultiMapping (regions ({ tv ("Bob's Keys C3.wav", 48), tv ("Plain C4.wav", 60) }), false, "Bob's Keys");
    EXPECT_TRUE (text.contains ("sample = \"Bob's Keys C3.wav\"\n"));
    EXPECT_TRUE (text.contains ("sample = 'Plain C4.wav'\n"));
    EXPECT_TRUE (text.contains ("name = 'Bobs Keys'\n"));

    const auto loaded = checkedMapping (folder, text);
    const juce::StringArray expected { "48 Bob's Keys C3.wav", "60 Plain C4.wav" };
    EXPECT_EQ (ourSlots (loaded.ours), expected);
    if (! loaded.toml.isVoid())
    {
        EXPECT_EQ (tomlSlots (loaded.toml), expected);
    }
    EXPECT_EQ (elmultiQuotedText ("a'b\"c\\d"), "\"a'b\\\"c\\\\d\"");

    // Control characters in a name: escaped in a basic string, left out of the preset name; the
    // document stays valid TOML and reads back exactly.
    const auto controls = writeElmultiMapping (regions ({ tv ("Bell\x01\nC3.wav", 48) }), false, "Line\x01Two\n");
    EXPECT_TRUE (controls.contains ("sample = \"Bell\\u0001\\nC3.wav\"\n")) << controls;
    EXPECT_TRUE (controls.contains ("name = 'LineTwo'\n")) << controls;
    const auto reloaded = checkedMapping (folder, controls);
    if (! reloaded.toml.isVoid())
    {
        EXPECT_EQ (tomlSlots (reloaded.toml), juce::StringArray ({ "48 Bell\x01\nC3.wav" }));
    }
}
