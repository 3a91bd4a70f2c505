/*
 * Backs the Help menu with three pieces that share little state. The support box and the updates
 * dialog both hand their link to one launch function, which first looks for an opener on PATH and
 * reports failure if there is none. The load test runs in strict order: a chooser supplies a path,
 * a scan turns it into a plugin description, and the probe uses that description to create,
 * configure, prepare, release and destroy the plugin. Its outcome comes back as log text, not as
 * an error code.
 */
#include "mainwindow/HelpTools.h"

#include "base/Arithmetic.h"
#include "mainwindow/MainWindowResources.h"

#include <chrono>

#ifndef CORVANTA_SUPPORT_EMAIL
 // Used only when the build passes no definition of its own.
 #define CORVANTA_SUPPORT_EMAIL "support@corvanta.invalid"
#endif
#ifndef CORVANTA_DOWNLOADS_URL
 #define CORVANTA_DOWNLOADS_URL "https://corvanta.invalid/downloads"
#endif

juce::String supportEmailAddress() { return CORVANTA_SUPPORT_EMAIL; }
juce::String downloadsPageAddress() { return CORVANTA_DOWNLOADS_URL; }

juce::File findDesktopOpener()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    // PATH order decides, so the first match wins. Empty and relative entries are skipped because
    // juce::File needs an absolute path: "/usr/local/bin::bin:/usr/bin" searches only the first
    // and last folders.
    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
            continue;
        const auto candidate = juce::File (folder).getChildFile ("xdg-open");
        if (candidate.existsAsFile() && candidate.hasReadAccess())
            return candidate;
    }
    return {};
}

bool launchInDefaultBrowserChecked (const juce::URL& url)
{
    // The path found is only a yes or no here; JUCE picks and starts the opener itself. A
    // default-constructed File means nothing was found.
    if (findDesktopOpener() == juce::File())
        return false;
    return url.launchInDefaultBrowser();
}

//==================================================================================================

void onSupportContactChoice (int result, juce::Component::SafePointer<juce::Component> parent)
{
    // 1 is the first button of the box, so the order in which the buttons are added there matters.
    // Other results, such as Close, do nothing.
    if (result != 1)
        return;
    const auto address = supportEmailAddress();
    // The subject must be escaped to be valid inside a link: its space becomes %20.
    const juce::URL mail ("mailto:" + address + "?subject=" + juce::URL::addEscapeChars ("Corvanta support", true));
    if (! launchInDefaultBrowserChecked (mail) && parent != nullptr)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Contact & support",
                                                "Could not open your mail app.\n\nEmail us at:\n" + address, "OK",
                                                parent.getComponent());
}

void corvanta_contact_ui::showSupportContactChooserAsync (juce::Component* parent)
{
    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::NoIcon)
                       .withTitle ("You need help?")
                       .withMessage ("Use \"Support & Contact\" to open your mail app with our address already filled in.\n\n"
                                     "Nothing is sent until you press send in your mail program.")
                       .withButton ("Support & Contact")
                       .withButton ("Close")
                       .withAssociatedComponent (parent);
    // The box outlives this call, and the parent may be deleted while it is open. The safe pointer
    // then turns null, where a captured raw pointer would dangle.
    juce::Component::SafePointer<juce::Component> safe (parent);
    juce::AlertWindow::showAsync (options, [safe] (int result) { onSupportContactChoice (result, safe); });
}

//==================================================================================================

juce::File pluginLoadTestStartFolder()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto vst3 = home.getChildFile (".vst3");
    return vst3.isDirectory() ? vst3 : home;
}

bool nativeChooserPicksFilesAndFolders()
{
   #if JUCE_LINUX || JUCE_BSD
    // JUCE drives zenity or kdialog here, and both open in file mode whenever files may be picked:
    // a plugin bundle folder such as Synth.vst3 could not be chosen at all.
    return false;
   #else
    return true;
   #endif
}

std::unique_ptr<juce::FileChooser> makePluginLoadTestChooser (const juce::File& startFolder, bool useNativeDialog)
{
    // The final false keeps bundle packages as single items to pick instead of folders to browse
    // into.
    return std::make_unique<juce::FileChooser> (
        "Plugin load test: pick a .vst3 or .component (same as Autosampler Load). The app may freeze briefly.",
        startFolder, "*.vst3;*.component", useNativeDialog && nativeChooserPicksFilesAndFolders(), false);
}

std::optional<juce::PluginDescription> pickInstrumentDescription (const juce::OwnedArray<juce::PluginDescription>& found)
{
    // Three passes, from strongest to weakest evidence. A flagged instrument wins even when it
    // comes after an entry that merely has "synth" in its name; with neither, the first entry is
    // taken. The result is a copy, so it stays valid after the caller's array is gone.
    for (auto* d : found)
        if (d->isInstrument)
            return *d;
    for (auto* d : found)
    {
        const auto text = (d->category + " " + d->name + " " + d->descriptiveName).toLowerCase();
        if (text.contains ("instrument") || text.contains ("synth") || text.contains ("generator"))
            return *d;
    }
    if (! found.isEmpty())
        return *found.getFirst();
    return std::nullopt;
}

bool findInstrumentDescriptionForPath (const juce::String& path, juce::PluginDescription& outDescription, juce::String& outError)
{
    juce::AudioPluginFormatManager formats;
    // The manager takes ownership of the format.
    formats.addFormat (new juce::VST3PluginFormat());
    juce::KnownPluginList list;
    juce::OwnedArray<juce::PluginDescription> found;
    // Keeps two failures apart: no format recognises the path, or one does but the scan yields no
    // description.
    bool accepted = false;
    for (auto* format : formats.getFormats())
    {
        if (! format->fileMightContainThisPluginType (path))
            continue;
        accepted = true;
        // The false forces a real scan. The list is local, so nothing found here is remembered
        // between calls.
        list.scanAndAddFile (path, false, found, *format);
    }
    if (! accepted)
    {
        outError = "No plugin format accepts this path.";
        return false;
    }
    if (const auto picked = pickInstrumentDescription (found))
    {
        outDescription = *picked;
        return true;
    }
    outError = "No matching plugin description (try format VST3 or AudioUnit). Found " + juce::String (found.size()) + " candidate(s).";
    return false;
}

juce::String runPluginLoadProbe (const juce::String& path, double sampleRate)
{
    using Clock = std::chrono::steady_clock;
    const auto msSince = [] (Clock::time_point start) {
        return juce::String (corvanta::formatOneDecimal (std::chrono::duration<double, std::milli> (Clock::now() - start).count()));
    };
    const juce::String rate (corvanta::formatOneDecimal (sampleRate));
    constexpr int block = 512;

    // Checked before the log begins, so a bad path yields this single line. The later returns also
    // end with a RESULT line, which a reader of the log can rely on.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).exists())
        return "[probe] RESULT=INVALID_PATH\n";

    juce::String log;
    // Lines collect in memory, and the caller sees them only when the probe returns.
    const auto line = [&log] (const juce::String& text) { log << text << "\n"; };

    auto start = Clock::now();
    line ("[probe] phase=scan_start path=" + path);
    juce::PluginDescription description;
    juce::String error;
    if (! findInstrumentDescriptionForPath (path, description, error))
    {
        line ("[probe] phase=scan_end status=FAIL ms=" + msSince (start) + " err=" + error);
        line ("[probe] RESULT=SCAN_FAIL");
        return log;
    }
    line ("[probe] phase=scan_end status=OK ms=" + msSince (start) + " name=" + description.name + " format=" + description.pluginFormatName);

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    // The clock restarts after the format is registered, so the time covers creation alone.
    start = Clock::now();
    line ("[probe] phase=createPluginInstance_start sr=" + rate + " block=" + juce::String (block));
    juce::String createError;
    auto instance = formats.createPluginInstance (description, sampleRate, block, createError);
    line ("[probe] phase=createPluginInstance_end ms=" + msSince (start) + " instance=" + (instance != nullptr ? "OK" : "NULL")
          + (createError.isNotEmpty() ? " err=" + createError : juce::String()));
    if (instance == nullptr)
    {
        line ("[probe] RESULT=CREATE_FAIL");
        return log;
    }

    start = Clock::now();
    line ("[probe] phase=setBusesLayout_prepare_start");
    auto layout = instance->getBusesLayout();
    // Asks for one stereo output and nothing else: three output buses become stereo, disabled,
    // disabled.
    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = i == 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    for (auto& bus : layout.inputBuses)
        bus = juce::AudioChannelSet::disabled();
    instance->setBusesLayout (layout);
    // The counts are read back from the instance after the layout request, so they reflect what it
    // now has: one output gives 1, six give 2.
    instance->setPlayConfigDetails (std::max (0, instance->getTotalNumInputChannels()),
                                    instance->getTotalNumOutputChannels() < 2 ? 1 : 2, sampleRate, block);
    instance->prepareToPlay (sampleRate, block);
    // Includes the bus layout work, since the clock started before it.
    line ("[probe] phase=prepareToPlay_end ms=" + msSince (start));

    start = Clock::now();
    instance->releaseResources();
    line ("[probe] phase=releaseResources ms=" + msSince (start));

    // Destroys the plugin before success is logged, so OK also covers its teardown.
    instance.reset();
    line ("[probe] done OK");
    line ("[probe] RESULT=OK");
    return log;
}

//==================================================================================================

UpdatesDialogContent::UpdatesDialogContent()
{
    titleLabel.setText ("Check for updates", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (16.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff0f0f2));
    bodyLabel.setText ("You are running Corvanta " + programVersionString() + ".", juce::dontSendNotification);
    bodyLabel.setJustificationType (juce::Justification::topLeft);
    bodyLabel.setColour (juce::Label::textColourId, juce::Colour (0xffd8d8e6));
    // Only this button is wired here; closing is left to whoever hosts the content.
    openButton.onClick = [this] { openDownloadsPage(); };
    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &bodyLabel, &openButton, &closeButton })
        addAndMakeVisible (c);
}

void UpdatesDialogContent::openDownloadsPage()
{
    launchInDefaultBrowserChecked (juce::URL (downloadsPageAddress()));
}

void UpdatesDialogContent::resized()
{
    auto r = getLocalBounds();
    // Margins shrink with the window so the area never turns negative: a width of 20 gives 10 a
    // side, 400 gives 16.
    r = r.reduced (std::min (16, r.getWidth() / 2), std::min (16, r.getHeight() / 2));
    // Each slice is capped at what remains. At height 100, 68 is left inside the margins: title
    // 24, gap 10, body 34, and the button row gets 0. Full rows need 160.
    const auto take = [&r] (int h) { return r.removeFromTop (std::min (h, r.getHeight())); };
    titleLabel.setBounds (take (24));
    take (10);
    bodyLabel.setBounds (take (48));
    take (14);
    auto row = take (32);
    // The open button has priority in a narrow row: at width 300 it takes 260 of 268, the gap
    // takes 8 and Close gets none.
    openButton.setBounds (row.removeFromLeft (std::min (260, row.getWidth())));
    row.removeFromLeft (std::min (10, row.getWidth()));
    closeButton.setBounds (row.removeFromLeft (std::min (100, row.getWidth())));
}
