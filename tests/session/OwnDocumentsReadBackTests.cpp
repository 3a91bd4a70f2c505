// Every document the program writes reads back with its own reader, whatever text the user typed
// or imported: every control character, quotes and backslashes, escapes written out as text,
// characters beyond the basic plane. Sessions and profiles are written and read as the commands do.

#include "SessionTestSupport.h"
#include "base/BoundedText.h"
#include "session/ProfileDocument.h"
#include "session/SessionArchive.h"

#include <gtest/gtest.h>

using namespace corvanta::test;

namespace
{
/** Texts a user can type, paste or bring in with an imported file. Each keeps a letter at both ends,
    since names are trimmed where they are read. */
juce::StringArray hostileTexts()
{
    juce::StringArray texts;
    // The loop starts at 1 because a juce::String ends at a zero character, and stops before the
    // space at 0x20. That gives 31 texts with one control character each, so a failing text points
    // at the exact character; tab and newline are among them.
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        texts.add ("A" + juce::String::charToString (c) + "B");
    texts.add ("A" + juce::String::charToString (0x7f) + "B");
    // The doubled backslashes are C++ spelling: the text holds a backslash followed by u0007 as
    // six ordinary characters. It must come back as those six characters, so a writer that leaves
    // the backslash unescaped would turn it into a single BEL on reading.
    for (const char* literal : { "quote \" and backslash \\ end", "written escapes \\a \\u0007 \\n \\\" end",
                                 "trailing backslash \\", "braces {\"a\": [1, 2]} end", "slash / and // end" })
        texts.add (literal);
    // The bytes are UTF-8: three umlauts of two bytes, the line separator U+2028, and U+1F3B9,
    // which lies above U+FFFF. As a JSON unicode escape that last character needs a surrogate
    // pair, so it must not come back as two characters.
    texts.add (juce::String::fromUTF8 ("Klavier \xc3\xa4\xc3\xb6\xc3\xbc \xe2\x80\xa8 line separator \xf0\x9f\x8e\xb9 keys"));
    juce::String all = "A";
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        all += juce::String::charToString (c);
    texts.add (all + "B");
    return texts;
}
} // namespace

TEST (OwnDocumentsReadBack, JsonTextEscapesEveryControlCharacterAsUnicode)
{
    for (const auto& text : hostileTexts())
    {
        auto* o = new juce::DynamicObject();
        // The var takes a counted reference to the object and frees it at the end of the pass. The
        // raw pointer o stays usable for the two calls below because value is still alive.
        juce::var value (o);
        o->setProperty ("name", text);
        o->setProperty (juce::Identifier ("key " + text), 1);
        const auto json = corvanta::toJsonText (value, true);
        // The limit of 0x20 also rules out a raw newline (0x0a), so the text has to stay on one
        // line. The 0x7f character passes this check, as JSON allows it unescaped.
        for (auto p = json.getCharPointer(); ! p.isEmpty(); ++p)
            EXPECT_GE ((int) *p, 0x20) << "a raw control character in " << json;
        if (text.containsChar (7))
            EXPECT_TRUE (json.contains ("\\u0007")) << json;
        const auto back = corvanta::parseBoundedJson (json);
        ASSERT_TRUE (back.has_value()) << json;
        EXPECT_EQ ((*back)["name"].toString(), text);
        EXPECT_TRUE (back->getDynamicObject()->hasProperty (juce::Identifier ("key " + text)));
    }
    // Files earlier versions wrote with BEL as "\a" still open.
    const auto legacy = corvanta::parseBoundedJson (juce::String (R"({"name": "A\aB"})"));
    ASSERT_TRUE (legacy.has_value());
    EXPECT_EQ ((*legacy)["name"].toString(), "A" + juce::String::charToString (7) + "B");
}

TEST (OwnDocumentsReadBack, SessionsKeepEveryTextThroughSaveAndOpen)
{
    TempFolder temp;
    std::vector<SampleModel> samples;
    const auto texts = hostileTexts();
    for (const auto& text : texts)
    {
        auto s = sessionSample (text, 1, 64, 48000.0);
        // The typed text goes into the document's fields, while the WAV entries are numbered by
        // position. Control characters and slashes in a name therefore do not reach an entry name.
        s.fileName = text + ".wav";
        s.exportName = text;
        s.importDynamicsLayer = text;
        s.importSfzArticulationSlug = text;
        s.crossfadeCurve = text;
        samples.push_back (std::move (s));
    }
    auto* ui = new juce::DynamicObject();
    // The joined string puts all the texts into one value, so an error in one escape that swallows
    // its neighbour shows here even if the texts pass one by one.
    ui->setProperty ("namePrefix", texts.joinIntoString ("|"));
    juce::String error;
    const auto archive = temp.file ("texts.corvanta");
    ASSERT_TRUE (writeSessionArchive (archive, samples, juce::var (ui), error)) << error;

    const auto loaded = readSessionArchive (archive, error);
    ASSERT_TRUE (loaded.has_value()) << error;
    ASSERT_EQ (loaded->samples.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (loaded->samples[i].fileName, samples[i].fileName);
        EXPECT_EQ (loaded->samples[i].exportName, samples[i].exportName);
        EXPECT_EQ (loaded->samples[i].importDynamicsLayer, samples[i].importDynamicsLayer);
        EXPECT_EQ (loaded->samples[i].importSfzArticulationSlug, samples[i].importSfzArticulationSlug);
        EXPECT_EQ (loaded->samples[i].crossfadeCurve, samples[i].crossfadeCurve);
    }
    EXPECT_EQ (loaded->ui["namePrefix"].toString(), texts.joinIntoString ("|"));
}

TEST (OwnDocumentsReadBack, ProfilesKeepEveryTextAndPresetThroughSaveAndLoad)
{
    TempFolder temp;
    ProfileEditorState state;
    juce::Array<juce::var> presets;
    for (const auto& text : hostileTexts())
    {
        auto* preset = new juce::DynamicObject();
        preset->setProperty ("format", "corvanta-keyboard-preset");
        preset->setProperty ("name", text);
        presets.add (juce::var (preset));
    }
    state.keyboardPresets = presets;
    state.namePrefix = hostileTexts().joinIntoString ("|");
    auto* autosampler = new juce::DynamicObject();
    autosampler->setProperty ("instrumentName", state.namePrefix);
    const auto document = profileDocument (profileEditorToVar (state), juce::var (autosampler), juce::Time::getCurrentTime());

    juce::String error;
    const auto file = temp.file ("texts.profile");
    ASSERT_TRUE (writeProfileDocument (file, document, error)) << error;
    const auto read = readProfileDocument (file, error);
    ASSERT_TRUE (read.has_value()) << error;
    const auto apply = profileEditorApplyFromVar ((*read)["editor"]);
    ASSERT_TRUE (apply.has_value());
    // With value_or a prefix that was not read turns into an empty string and fails the
    // comparison, instead of reading an empty optional.
    EXPECT_EQ (apply->namePrefix.value_or (juce::String()), state.namePrefix);
    ASSERT_TRUE (apply->keyboardPresets.has_value());
    ASSERT_EQ (apply->keyboardPresets->size(), presets.size());
    // hostileTexts builds the same list in the same order on each call, so index i names the text
    // that preset i was made from. The size check above keeps getReference within the array.
    for (int i = 0; i < presets.size(); ++i)
        EXPECT_EQ (apply->keyboardPresets->getReference (i)["name"].toString(), hostileTexts()[i]);
    EXPECT_EQ ((*read)["autosampler"]["instrumentName"].toString(), state.namePrefix);
}
