// JUCE installs its forgiving X error handlers only for a standalone application. The benchmarks
// that show the window open real windows (dialogs included), so the benchmark program claims to
// be one, as the GUI tests do.

#include <juce_events/juce_events.h>

namespace
{
const bool claimedStandalone = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();
} // namespace
