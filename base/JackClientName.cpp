#include "base/JackClientName.h"

namespace corvanta
{
namespace
{
/** The JACK type of JUCE, with every device it creates opened under one client name. */
class NamedJackDeviceType final : public juce::AudioIODeviceType, private juce::AudioIODeviceType::Listener
{
public:
    NamedJackDeviceType (std::unique_ptr<juce::AudioIODeviceType> jack, const char* name)
        : juce::AudioIODeviceType (jack->getTypeName()), inner (std::move (jack)), clientName (name)
    {
        inner->addListener (this);
    }
    ~NamedJackDeviceType() override { inner->removeListener (this); }

    void scanForDevices() override { inner->scanForDevices(); }
    juce::StringArray getDeviceNames (bool wantInputNames) const override { return inner->getDeviceNames (wantInputNames); }
    int getDefaultDeviceIndex (bool forInput) const override { return inner->getDefaultDeviceIndex (forInput); }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override { return inner->getIndexOfDevice (device, asInput); }
    bool hasSeparateInputsAndOutputs() const override { return inner->hasSeparateInputsAndOutputs(); }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        // JUCE's JACK device opens its client in its constructor.
        const ScopedJackClientName named (clientName);
        return inner->createDevice (outputDeviceName, inputDeviceName);
    }

private:
    // The server's port list changed: the manager listens to this type, not to the inner one.
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    std::unique_ptr<juce::AudioIODeviceType> inner;
    const char* clientName;
};
} // namespace

void NamedAudioDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    juce::AudioDeviceManager::createAudioDeviceTypes (types);
    for (int i = 0; i < types.size(); ++i)
        if (types[i]->getTypeName() == "JACK")
        {
            std::unique_ptr<juce::AudioIODeviceType> jack (types.removeAndReturn (i));
            types.insert (i, new NamedJackDeviceType (std::move (jack), clientName));
        }
}
} // namespace corvanta
