#pragma once

// Shared helpers of the Autosampler screen's window tests: a screen at a size, snapshots and the
// JSON dump of every child control.

#include "autosampler/screen/AutosamplerComponent.h"

#include "app/Settings.h"
#include "common/TestSupport.h"
#include "import/HomeRedirect.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace screentest
{
/** A fresh HOME (where the catalogue finds ~/.vst3 and ~/.clap) and per-user data folder for one
    screen: its plugin files, host flags and quarantine never reach the user's own, nor the next test. */
struct HermeticUserFolders
{
    HermeticUserFolders() { temp.file ("data").createDirectory(); }

    juce::File home() const { return temp.folder; }
    juce::File dataFolder() const { return temp.file ("data"); }

    corvanta::test::TempFolder temp;
    corvanta::test::HomeRedirect homeRedirect { temp.folder };
    ScopedUserDataFolderForTesting data { temp.file ("data") };
};

inline juce::File snapshotFolder()
{
    auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    return folder;
}

inline void writeImage (const juce::Image& image, const juce::String& name)
{
    auto file = snapshotFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

inline juce::Image snapshot (juce::Component& c, const juce::String& name)
{
    auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    writeImage (image, name);
    return image;
}

/** Runs pending asynchronous messages (the screen posts its restyle and source switches). */
inline void pump (int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

inline juce::String describe (juce::Component& c)
{
    if (auto* b = dynamic_cast<juce::Button*> (&c))
        return b->getButtonText();
    if (auto* l = dynamic_cast<juce::Label*> (&c))
        return l->getText();
    if (auto* cb = dynamic_cast<juce::ComboBox*> (&c))
        return cb->getSelectedId() > 0 ? cb->getText() : cb->getTextWhenNothingSelected();
    if (auto* e = dynamic_cast<juce::TextEditor*> (&c))
        return e->getText();
    return {};
}

/** Every child below `root` (name = the control's member name where known) as a JSON array. */
inline juce::var dumpChildren (juce::Component& root, const std::map<const juce::Component*, juce::String>& names)
{
    juce::Array<juce::var> rows;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& parent)
    {
        for (auto* c : parent.getChildren())
        {
            auto it = names.find (c);
            if (it != names.end())
            {
                auto* row = new juce::DynamicObject();
                row->setProperty ("name", it->second);
                row->setProperty ("visible", c->isVisible());
                row->setProperty ("showing", c->isShowing());
                row->setProperty ("enabled", c->isEnabled());
                row->setProperty ("alpha", (double) c->getAlpha());
                const auto b = root.getLocalArea (c->getParentComponent(), c->getBounds());
                row->setProperty ("bounds", juce::Array<juce::var> { b.getX(), b.getY(), b.getWidth(), b.getHeight() });
                row->setProperty ("text", describe (*c));
                if (auto* tip = dynamic_cast<juce::SettableTooltipClient*> (c))
                    row->setProperty ("tooltip", tip->getTooltip());
                rows.add (juce::var (row));
            }
            walk (*c);
        }
    };
    walk (root);
    return rows;
}
} // namespace screentest
