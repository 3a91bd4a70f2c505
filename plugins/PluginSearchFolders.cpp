/*
 * Keeps the plugin search folders as one editable text and converts between that text and real
 * folders. The text is the only stored state: each lookup splits it again and checks the disk, so
 * an edit counts from the next call. Adding a folder runs from the asynchronous chooser through
 * its callback to a rewrite of the text.
 */
#include "plugins/PluginSearchFolders.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginTextRules.h"

juce::StringArray tokeniseSearchFolders (const juce::String& text)
{
    juce::StringArray tokens;
    for (auto& piece : splitQuotedTokens (text, ";,\n\r", "\"'"))
    {
        auto token = piece.trim();
        // The length test keeps a lone quote character from counting as both ends of a pair.
        // Spaces just inside the quotes are trimmed too, so "' /opt/a;b '" gives /opt/a;b.
        if (token.length() >= 2 && (token[0] == '"' || token[0] == '\'') && token.getLastCharacter() == token[0])
            token = token.substring (1, token.length() - 1).trim();
        if (token.isNotEmpty())
            tokens.add (token);
    }
    return tokens;
}

juce::String joinSearchFolders (const juce::StringArray& tokens)
{
    juce::StringArray written;
    for (auto& token : tokens)
    {
        // Double quotes are the first choice; a token that itself holds one gets apostrophes
        // instead, since the inner quote would end the quoting early. /opt/a;b is written as
        // "/opt/a;b".
        const bool needsQuotes = token.containsAnyOf (";,\n\r");
        if (needsQuotes && ! token.containsChar ('"'))
            written.add ("\"" + token + "\"");
        else if (needsQuotes && ! token.containsChar ('\''))
            written.add ("'" + token + "'");
        else
            written.add (token);
    }
    return written.joinIntoString (";\n");
}

juce::File searchFolderForToken (const juce::String& token)
{
    if (token.startsWith ("~"))
    {
        auto rest = token.fromFirstOccurrenceOf ("~", false, false);
        // getChildFile takes a path with a leading slash as absolute and would drop the home
        // folder, so "~/x" is cut down to "x". A bare "~/" leaves nothing and means home itself.
        if (rest.startsWith ("/"))
            rest = rest.substring (1);
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        return rest.isEmpty() ? home : home.getChildFile (rest);
    }
    if (! juce::File::isAbsolutePath (token))
        return {};
    return juce::File (token);
}

juce::StringArray defaultPluginSearchFolders()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return { home.getChildFile (".vst3").getFullPathName(), "/usr/lib/vst3", "/usr/local/lib/vst3",
             home.getChildFile (".clap").getFullPathName(), "/usr/lib/clap", "/usr/local/lib/clap" };
}

std::unique_ptr<juce::FileChooser> makePluginFolderChooser()
{
    return std::make_unique<juce::FileChooser> ("Choose plugin folder", juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                "*", true);
}

juce::Array<juce::File> PluginCatalogue::getPluginSearchFolders() const
{
    juce::Array<juce::File> folders;
    for (auto& token : tokeniseSearchFolders (pluginSearchFoldersText))
    {
        const auto folder = searchFolderForToken (token);
        // A folder that is missing now is skipped here but stays in the text, so it counts again
        // once it exists. Comparing files rather than tokens merges "~/.vst3" with its full path.
        if (folder != juce::File() && folder.isDirectory())
            folders.addIfNotAlreadyThere (folder);
    }
    return folders;
}

void PluginCatalogue::addPluginSearchFolder()
{
    // The chooser is held in a member because it must outlive this call, which returns before the
    // user has picked anything.
    folderChooser = makePluginFolderChooser();
    juce::WeakReference<PluginCatalogue> self (this);
    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [self] (const juce::FileChooser& chooser) {
                                    auto* catalogue = self.get();
                                    if (catalogue == nullptr)
                                        return;
                                    // A cancelled dialog gives an empty File, which
                                    // addChosenPluginSearchFolder ignores.
                                    const auto chosen = chooser.getResult();
                                    catalogue->addChosenPluginSearchFolder (chosen);
                                });
}

void PluginCatalogue::addChosenPluginSearchFolder (const juce::File& folder)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return;
    auto tokens = tokeniseSearchFolders (pluginSearchFoldersText);
    // Compares spellings, not folders: a folder already listed as "~/x" is still added by its full
    // path, and getPluginSearchFolders then returns it once.
    if (! tokens.contains (folder.getFullPathName()))
        tokens.add (folder.getFullPathName());
    pluginSearchFoldersText = joinSearchFolders (tokens);
}

void PluginCatalogue::useDefaultPluginSearchFolders()
{
    // Replaces the whole text, so folders the user had added are dropped.
    pluginSearchFoldersText = joinSearchFolders (defaultPluginSearchFolders());
}
