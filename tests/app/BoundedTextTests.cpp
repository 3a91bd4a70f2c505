// The bounded readers of outside documents: JSON and XML parsed without unbounded recursion or
// reading, strict UTF-8, only regular files, and values that convert to finite, saturated numbers.

#include "base/BoundedText.h"
#include "base/JsonValues.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <limits>
#include <string>

#include <sys/stat.h>

using corvanta::test::TempFolder;

namespace
{
std::string nested (char open, char close, int depth)
{
    return std::string ((size_t) depth, open) + std::string ((size_t) depth, close);
}
} // namespace

TEST (BoundedJson, ParsesDocumentsAsJuceDoes)
{
    const auto v = corvanta::parseBoundedJson (juce::String::fromUTF8 (
        R"( {"a": 1, "b": [true, false, null], "c": "x\u00e9\ud83c\udfb9\n", "d": -2.5e3, "e": 9000000000, "a": 2} )"));
    ASSERT_TRUE (v.has_value());
    EXPECT_EQ ((int) (*v)["a"], 2); // the last of repeated keys
    ASSERT_TRUE ((*v)["b"].isArray());
    EXPECT_EQ ((*v)["b"].size(), 3);
    EXPECT_TRUE ((*v)["b"][2].isVoid());
    EXPECT_EQ ((*v)["c"].toString(), juce::String::fromUTF8 ("x\xc3\xa9\xf0\x9f\x8e\xb9\n"));
    EXPECT_DOUBLE_EQ ((double) (*v)["d"], -2500.0);
    EXPECT_TRUE ((*v)["e"].isInt64());
    EXPECT_EQ ((juce::int64) (*v)["e"], 9000000000LL);

    // What the program writes comes back the same.
    juce::DynamicObject::Ptr o (new juce::DynamicObject());
    o->setProperty ("name", juce::String::fromUTF8 ("Pi\xc3\xa1no \"grand\""));
    o->setProperty ("gain", 0.125);
    const auto text = juce::JSON::toString (juce::var (o.get()), true, 15);
    const auto back = corvanta::parseBoundedJson (text);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ ((*back)["name"].toString(), o->getProperty ("name").toString());
    EXPECT_DOUBLE_EQ ((double) (*back)["gain"], 0.125);
}

TEST (BoundedJson, RefusesWhatItCannotBoundOrRead)
{
    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        { "100,000 nested arrays", nested ('[', ']', 100000) },
        { "65 nested objects", [] { std::string s; for (int i = 0; i < 65; ++i) s += "{\"a\":"; s += "1"; return s + std::string (65, '}'); }() },
        { "stray 0xFF byte", "{\"a\": \"\xff\"}" },
        { "overlong UTF-8", "{\"a\": \"\xc0\xaf\"}" },
        { "truncated UTF-8", "{\"a\": \"\xe2\x82\"}" },
        { "trailing garbage", "{} x" },
        { "bare nan", "{\"a\": NaN}" },
        { "bare infinity", "[Infinity]" },
        { "leading zeros", "[01]" },
        { "unterminated string", "[\"abc" },
        { "control character in string", "[\"a\tb\"]" },
        { "empty text", "" },
        { "too many members", [] { std::string s = "{"; for (int i = 0; i < 5000; ++i) s += (i ? ",\"k" : "\"k") + std::to_string (i) + "\":0"; return s + "}"; }() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (corvanta::parseBoundedJson (c.text.data(), c.text.size()).has_value());
    }
    // 64 levels are fine.
    const auto deep = nested ('[', ']', 64);
    EXPECT_TRUE (corvanta::parseBoundedJson (deep.data(), deep.size()).has_value());
}

TEST (BoundedJson, NumbersComeBackFiniteAndSaturated)
{
    const auto v = corvanta::parseBoundedJson (juce::String ("[1e309, -1e309, 1e-400, 99999999999999999999, 1e300]"));
    ASSERT_TRUE (v.has_value());
    EXPECT_EQ ((double) (*v)[0], std::numeric_limits<double>::max());
    EXPECT_EQ ((double) (*v)[1], -std::numeric_limits<double>::max());
    EXPECT_EQ ((double) (*v)[2], 0.0);
    EXPECT_TRUE ((*v)[3].isDouble());

    // Conversions to the types the program stores.
    struct Case
    {
        juce::var value;
        std::optional<int> asInt;
        std::optional<double> asDouble;
    };
    const Case cases[] = {
        { 1e300, std::numeric_limits<int>::max(), 1e300 },
        { -1e300, std::numeric_limits<int>::min(), -1e300 },
        { 42.9, 42, 42.9 },
        { juce::var ((juce::int64) 1 << 40), std::numeric_limits<int>::max(), (double) ((juce::int64) 1 << 40) },
        { "nan", std::nullopt, std::nullopt },
        { "inf", std::nullopt, std::nullopt },
        { "-Infinity", std::nullopt, std::nullopt },
        { "1e999", std::nullopt, std::nullopt },
        { "12 apples", 12, 12.0 },
        { "apples", 0, 0.0 },
        { juce::var(), 0, 0.0 },
        { true, 1, 1.0 },
        { juce::var (juce::Array<juce::var> { 1, 2 }), std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.toString().toStdString());
        EXPECT_EQ (numberAs<int> (c.value), c.asInt);
        EXPECT_EQ (numberAs<double> (c.value), c.asDouble);
    }
    EXPECT_EQ (numberAs<juce::int64> (juce::var (1e300)), std::numeric_limits<juce::int64>::max());
}

TEST (BoundedJson, AnArrayIsNotAnObject)
{
    const auto v = corvanta::parseBoundedJson (juce::String ("[[1], {\"a\": 1}]"));
    ASSERT_TRUE (v.has_value());
    EXPECT_EQ (objectIn ((*v)[0]), nullptr);
    EXPECT_NE (objectIn ((*v)[1]), nullptr);
}

TEST (BoundedFiles, OnlyRegularFilesWithinTheCapAreRead)
{
    TempFolder temp;
    const auto plain = temp.file ("plain.json");
    ASSERT_TRUE (plain.replaceWithText ("{\"a\": 1}"));
    juce::String reason;
    EXPECT_TRUE (corvanta::readBoundedJsonFile (plain, 1024, reason).has_value()) << reason;
    EXPECT_FALSE (corvanta::readBoundedJsonFile (plain, 4, reason).has_value());
    EXPECT_TRUE (reason.contains ("too large")) << reason;

    const auto fifo = temp.file ("fifo.json");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (corvanta::readRegularFileText (fifo, 1024, reason).has_value());
    EXPECT_TRUE (reason.contains ("not a regular file")) << reason;

    const auto link = temp.file ("zero.json");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (link, true));
    EXPECT_FALSE (corvanta::readRegularFileText (link, 1024, reason).has_value());

    // A /proc file says it is empty, yet holds more: the cap counts the bytes actually read.
    EXPECT_FALSE (corvanta::readRegularFileBytes (juce::File ("/proc/self/maps"), 16, reason).has_value());
    EXPECT_TRUE (reason.contains ("too large")) << reason;

    EXPECT_FALSE (corvanta::readRegularFileText (temp.folder, 1024, reason).has_value());
    EXPECT_FALSE (corvanta::readRegularFileText (temp.file ("missing"), 1024, reason).has_value());
}

TEST (BoundedXml, ParsesTheProgramsOwnFilesAndRefusesTheRest)
{
    const auto good = corvanta::parseBoundedXml (juce::String::fromUTF8 (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- list -->\n<PLUGINS><PLUGIN name=\"Z&amp;m &#233;\" a='&gt;'/>"
        "<X><![CDATA[<not a tag>]]></X></PLUGINS>"));
    ASSERT_NE (good, nullptr);
    EXPECT_EQ (good->getChildByName ("PLUGIN")->getStringAttribute ("name"), juce::String::fromUTF8 ("Z&m \xc3\xa9"));

    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        { "stray 0xFF", "<A b=\"\xff\"/>" },
        { "ill-formed UTF-8", "<A>\xed\xa0\x80</A>" },
        { "DOCTYPE reading a device", "<!DOCTYPE x SYSTEM \"/dev/zero\"><x/>" },
        { "external entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"/etc/passwd\">]><x>&e;</x>" },
        { "100,000 nested elements", [] { std::string s; for (int i = 0; i < 100000; ++i) s += "<a>"; for (int i = 0; i < 100000; ++i) s += "</a>"; return s; }() },
        { "unclosed comment", "<a><!-- </a>" },
        { "unknown entity", "<a>&unknown;</a>" },
        // Found by fuzzing: JUCE's parser never returned on this settings file.
        { "declaration inside the root, mismatched end tag, control character",
          "<?xml version=\"1.0\"?>\r\n<PROPERITES>\x0f\n  <VALUE name=\"a\" val=\"1\"/>\r\nBB<?xml version=\"1.0\"?>x</PROPERTIES>" },
        { "mismatched end tag", "<a><b></a></b>" },
        { "two root elements", "<a/><b/>" },
        { "not XML", "PLUGINS" },
        { "empty", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (corvanta::parseBoundedXml (c.text.data(), c.text.size()), nullptr);
    }
    std::string deep;
    for (int i = 0; i < 64; ++i)
        deep += "<a>";
    for (int i = 0; i < 64; ++i)
        deep += "</a>";
    EXPECT_NE (corvanta::parseBoundedXml (juce::String (deep)), nullptr);
}

TEST (BoundedXml, ADamagedFileIsSetAsideUnderANewName)
{
    TempFolder temp;
    const auto file = temp.file ("Corvanta.settings");
    const std::string damaged = "<PROPERTIES><VALUE name=\"x\" val=\"\xff\"/></PROPERTIES>";
    ASSERT_TRUE (file.replaceWithData (damaged.data(), damaged.size()));
    juce::String reason;
    EXPECT_EQ (corvanta::readBoundedXmlFile (file, 1 << 20, reason), nullptr);
    const auto aside = corvanta::setDamagedFileAside (file);
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (aside.existsAsFile());
    EXPECT_TRUE (aside.getFileName().startsWith ("Corvanta.settings.damaged-")) << aside.getFileName();
}

TEST (BoundedXml, EachDamagedOwnFileIsSetAsideAndToldOnce)
{
    TempFolder temp;
    (void) corvanta::takeDamagedFileNotices();
    std::string nestedDeep;
    for (int i = 0; i < 100000; ++i)
        nestedDeep += "<a>";
    const std::pair<const char*, std::string> files[] = {
        { "Corvanta.settings", "<PROPERTIES><VALUE name=\"a\" val=\"\xff\"/></PROPERTIES>" },
        { "plugin-cache.xml", nestedDeep },
        { "plugin-stability.xml", "<!DOCTYPE x SYSTEM \"/dev/zero\"><PLUGIN_STABILITY/>" },
        { "plugin-format-preferences.xml", "<!DOCTYPE x [<!ENTITY e SYSTEM \"/etc/passwd\">]><P>&e;</P>" },
    };
    for (const auto& [name, text] : files)
    {
        SCOPED_TRACE (name);
        const auto file = temp.file (name);
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        EXPECT_EQ (corvanta::readOwnXmlFile (file), nullptr);
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, juce::String (name) + ".damaged-*").size(), 1);
    }
    const auto notices = corvanta::takeDamagedFileNotices();
    ASSERT_EQ (notices.size(), 4);
    EXPECT_TRUE (notices[0].startsWith ("Corvanta.settings could not be read (")) << notices[0];
    EXPECT_TRUE (notices[0].endsWith ("; defaults are used.")) << notices[0];
    EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());

    // A missing file is no damage, and a sound one reads.
    EXPECT_EQ (corvanta::readOwnXmlFile (temp.file ("missing.xml")), nullptr);
    const auto sound = temp.file ("sound.xml");
    ASSERT_TRUE (sound.replaceWithText ("<A b=\"1\"/>"));
    EXPECT_NE (corvanta::readOwnXmlFile (sound), nullptr);
    EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
}

namespace
{
juce::String fromBytes (const std::string& bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
}

std::string bytesOf (const juce::String& text)
{
    return text.toRawUTF8();
}
} // namespace

TEST (StoredText, AnyTextComesBackByteForByteFromAForm)
{
    // What a file system, a plugin or a person can put into a name or a path.
    const std::pair<const char*, std::string> texts[] = {
        { "empty", "" },
        { "plain path", "/usr/lib/clap/Sine.clap" },
        { "well-formed UTF-8", "/home/j\xc3\xb6rg/.clap/S\xc3\xbc\xc3\x9f \xe6\xa5\xbd\xe5\x99\xa8 \xf0\x9f\x8e\xb9.clap" },
        { "a Latin-1 file name", "/home/user/.clap/Fl\xf6te.clap" },
        { "Latin-1 letters that look like a lead and its continuation", "/p/Pl\xe4ne \xe9\xa9 \xf6\xa9x.clap" },
        { "a lone high surrogate in UTF-8 form", "Sine \xed\xa0\x80" },
        { "a lone low surrogate at the end", "Sine \xed\xbf\xbf" },
        { "a text that starts with %", "%Synth 100%" },
        { "a Latin-1 path with % in it", "/p/100% Fl\xf6te.clap" },
        { "control characters", "a\x01" "b\x1f" "c\x7f" },
        { "a continuation byte alone", "x\xa9y" },
        { "the highest lead bytes, each followed by three more", "\xfe...\xff..." },
        { "FF FE as a byte-order mark in front of a file name", "/p/\xff\xfeSynth.clap" },
        { "FF FE as a folder name", "/p/\xff\xfe/Synth.clap" },
        { "line breaks in a name", "Synth\r\nPad\rLead\nBass" },
        { "a line break in a Latin-1 path", "/p/Fl\xf6te\n.clap" },
        { "equals signs", "name=Synth=Pad" },
    };
    for (const auto& [what, bytes] : texts)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (corvanta::juceStringCanHoldBytes (bytes.data(), bytes.size()));
        const auto text = fromBytes (bytes);
        ASSERT_EQ (bytesOf (text), bytes);
        const auto stored = corvanta::storedText (text);
        const auto storedBytes = bytesOf (stored);
        EXPECT_TRUE (corvanta::isWellFormedUtf8 (storedBytes.data(), storedBytes.size()) || storedBytes.empty());
        EXPECT_EQ (storedBytes.find_first_of ("\r\n"), std::string::npos);
        EXPECT_EQ (bytesOf (corvanta::textFromStored (stored)), bytes);
        EXPECT_EQ (corvanta::bytesFromStored (storedBytes), bytes);
        EXPECT_EQ (corvanta::storedTextBytes (bytes), storedBytes);
        // Text that is well-formed already is stored as it is, so earlier versions read it too.
        if (corvanta::isWellFormedUtf8 (bytes.data(), bytes.size()) && (bytes.empty() || bytes[0] != '%')
            && bytes.find_first_of ("\r\n") == std::string::npos)
        {
            EXPECT_EQ (storedBytes, bytes);
        }
    }
    EXPECT_EQ (corvanta::storedText (fromBytes ("/home/user/.clap/Fl\xf6te.clap")), "%/home/user/.clap/Fl%F6te.clap");
    EXPECT_EQ (corvanta::storedText ("%Synth"), "%%25Synth");
    EXPECT_EQ (corvanta::storedText ("a\r\nb"), "%a%0D%0Ab");
}

TEST (StoredText, EveryByteStringComesBackFromItsForm)
{
    // Families of bytes wider than the fixtures: every byte value (NUL included), weighted towards
    // the ones that need a form, at random lengths, with a fixed seed.
    juce::Random random (78);
    const char interesting[] = { '%', '\r', '\n', '\0', '=', ' ', 'a', '\xc3', '\xa9', '\xed', '\xa0', '\x80', '\xf6', '\xfe', '\xff' };
    for (int round = 0; round < 20000; ++round)
    {
        std::string bytes ((size_t) random.nextInt (12), '\0');
        for (auto& b : bytes)
            b = random.nextBool() ? interesting[random.nextInt ((int) sizeof (interesting))] : (char) random.nextInt (256);
        const auto stored = corvanta::storedTextBytes (bytes);
        ASSERT_TRUE (corvanta::isWellFormedUtf8 (stored.data(), stored.size()) || stored.empty());
        ASSERT_EQ (stored.find_first_of ("\r\n"), std::string::npos);
        ASSERT_EQ (corvanta::bytesFromStored (stored), bytes) << "round " << round;
        // The text the reader makes of them is one JUCE may hold, and it is the bytes themselves
        // whenever JUCE may hold those.
        const auto text = corvanta::textFromStoredBytes (stored);
        const auto back = bytesOf (text);
        ASSERT_TRUE (corvanta::juceStringCanHoldBytes (back.data(), back.size())) << "round " << round;
        if (bytes.find ('\0') == std::string::npos && corvanta::juceStringCanHoldBytes (bytes.data(), bytes.size()))
            ASSERT_EQ (back, bytes) << "round " << round;
    }
}

/** Steps through `text` character by character as JUCE does and tells whether every step stays
    inside its bytes (a step past the terminating NUL reads memory the text does not own). */
static bool everyStepStaysInside (const juce::String& text)
{
    const auto* begin = text.toRawUTF8();
    const auto length = std::strlen (begin);
    juce::CharPointer_UTF8 p (begin);
    while ((size_t) (p.getAddress() - begin) < length)
        ++p;
    return (size_t) (p.getAddress() - begin) == length;
}

TEST (StoredText, ATextTheReaderMakesIsTrimmedAndCutWithoutAStepPastItsEnd)
{
    // Bytes from a damaged or foreign file, read as an entry's text and then trimmed, cut after a
    // character or lower-cased as the readers do. A lead byte whose claimed bytes are blanks that a
    // trim cuts off ("P\xe8] " and its kind) would leave a copy JUCE steps out of; such bytes are
    // read as the Latin-1 letters they stand for.
    const std::pair<const char*, std::string> cases[] = {
        { "a lead byte whose claim ends in the trimmed blank", "P\xe8] " },
        { "a lead byte whose claim is all blanks", "x\xf0   " },
        { "a line break after a Latin-1 letter at the end", "Fl\xf6te\n" },
        { "a stray continuation byte that trimming steps back over with the letter before it", "\xe9" "a\xa0" },
        { "only continuation bytes and blanks", "\x80\x80 " },
    };
    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE (what);
        const auto text = corvanta::holdableTextFromBytes (bytes);
        const auto back = bytesOf (text);
        EXPECT_TRUE (corvanta::juceStringCanHoldBytes (back.data(), back.size()));
        for (int from = 0; from < 3; ++from)
        {
            EXPECT_TRUE (everyStepStaysInside (text.substring (from).trim()));
            EXPECT_TRUE (everyStepStaysInside (text.substring (from).trimEnd().toLowerCase()));
        }
    }
    // A Latin-1 path keeps its bytes, so it still names its file, as long as no trim cuts into a letter.
    for (const std::string path : { "/p/Caf\xe9 Pad.clap", "/p/Fl\xf6te\n.clap", "  /p/Fl\xf6te.clap  " })
        EXPECT_EQ (bytesOf (corvanta::holdableTextFromBytes (path)), path);

    // Families of bytes wider than the cases, with a fixed seed: every text the reader makes, cut
    // after any character and trimmed, is stepped through inside its bytes.
    juce::Random random (1778);
    const char interesting[] = { ' ', '\t', '\n', '\r', ']', 'a', '\x80', '\xa0', '\xc3', '\xe8', '\xf0', '\xff' };
    for (int round = 0; round < 20000; ++round)
    {
        std::string bytes ((size_t) random.nextInt (10), '\0');
        for (auto& b : bytes)
            b = random.nextInt (4) != 0 ? interesting[random.nextInt ((int) sizeof (interesting))] : (char) random.nextInt (256);
        const auto text = corvanta::holdableTextFromBytes (bytes);
        for (int from = 0; from <= text.length(); ++from)
            ASSERT_TRUE (everyStepStaysInside (text.substring (from).trim().toLowerCase())) << "round " << round << " from " << from;
    }
}

TEST (StoredText, TextsOfEarlierVersionsReadAsThemselvesAndBytesNoTextHoldsAsTheLettersTheyStandFor)
{
    // Written before texts had a stored form, or with a line break where the file could hold one:
    // each reads as it stands.
    for (const auto* literal : { "%", "%%", "%abc", "%41", "100%", "%zz", "%4", "%%41", "% of it", "a\r\nb" })
    {
        SCOPED_TRACE (literal);
        EXPECT_EQ (bytesOf (corvanta::textFromStored (fromBytes (literal))), literal);
    }
    // A form an earlier version wrote into an attribute with a line break left in it.
    EXPECT_EQ (bytesOf (corvanta::textFromStored ("%Fl%F6te\nx")), "Fl\xf6te\nx");
    // Forms of bytes a juce::String cannot hold safely (an overlong form and a truncated sequence,
    // which JUCE would size a copy of short; a lead byte whose claimed bytes run past the end,
    // which JUCE would step past; a NUL): the entry still reads, each such byte as the Latin-1
    // letter it stands for, a NUL as U+FFFD, a lone surrogate as it is.
    const std::pair<const char*, std::string> forms[] = {
        { "%%C0%AF..", "\xc3\x80\xc2\xaf.." },
        { "%x%E0%A9..", "x\xc3\xa0\xc2\xa9.." },
        { "%x%F0%9F...", "x\xc3\xb0\xc2\x9f..." },
        { "%Fl%F6te", "Fl\xc3\xb6te" },
        { "%Synth%FF%FE", "Synth\xc3\xbf\xc3\xbe" },
        { "%a%00b", "a\xef\xbf\xbd" "b" },
        { "%%ED%A0%80 Fl%F6te", "\xed\xa0\x80 Fl\xc3\xb6te" },
    };
    for (const auto& [form, expected] : forms)
    {
        SCOPED_TRACE (form);
        EXPECT_EQ (bytesOf (corvanta::textFromStored (juce::String (form))), expected);
    }

    // Texts that are only shown (a plugin's name) are kept as text a juce::String may hold: the
    // bytes that are not UTF-8 are read as Latin-1; a lone surrogate may be held and stays.
    EXPECT_EQ (bytesOf (corvanta::holdableText (fromBytes ("Fl\xf6te"))), "Fl\xc3\xb6te");
    EXPECT_EQ (bytesOf (corvanta::holdableText (fromBytes ("Sine \xed\xa0\x80"))), "Sine \xed\xa0\x80");
    EXPECT_EQ (bytesOf (corvanta::holdableText (fromBytes ("/p/Fl\xf6te.clap"))), "/p/Fl\xf6te.clap");
}

TEST (OwnTextLines, ALineThatCannotBeUsedIsLeftOutAloneAndStoredLinesComeBackWhole)
{
    TempFolder temp;
    (void) corvanta::takeDamagedFileNotices();
    const auto file = temp.file ("plugin-quarantine.txt");
    const std::string latin1Key = "/home/user/.clap/Fl\xf6te.clap";
    const std::string text = "first line\r\n"
                             "raw Latin-1 from elsewhere \xf6\r\n"
                             + bytesOf (corvanta::storedText (fromBytes ("2024-01-01 10:00:00 | Fl\xf6te (CLAP) | x | " + latin1Key)))
                             + "\r\n%%C0%AF\r\n  last line  \r\n";
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
    int leftOut = -1;
    corvanta::LineFileLimits limits;
    limits.maxBytes = 1 << 20;
    limits.maxLines = 100;
    limits.maxLineBytes = 1000;
    const auto lines = corvanta::readOwnTextLines (file, limits, &leftOut);
    ASSERT_TRUE (lines.has_value());
    ASSERT_EQ (lines->size(), 4);
    EXPECT_EQ ((*lines)[0], "first line");
    EXPECT_EQ (bytesOf ((*lines)[1]), "2024-01-01 10:00:00 | Fl\xf6te (CLAP) | x | " + latin1Key);
    EXPECT_EQ (bytesOf ((*lines)[2]), "\xc3\x80\xc2\xaf") << "bytes no text holds, as the letters they stand for";
    EXPECT_EQ ((*lines)[3], "last line");
    EXPECT_EQ (leftOut, 1);
    EXPECT_TRUE (file.existsAsFile()) << "never set aside for one line";
    const auto notices = corvanta::takeDamagedFileNotices();
    ASSERT_EQ (notices.size(), 1);
    EXPECT_EQ (notices[0], "plugin-quarantine.txt: 1 entry could not be read (not UTF-8 text) and was "
                           "left out; everything else in it was read.");
}
