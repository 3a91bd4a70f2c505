#pragma once

// Reading keys of the session and profile documents: a key counts as present when the object has
// the property and it is not a method; values are converted with juce::var's own conversions, so
// numbers stored as text or doubles are accepted and null reads as 0, false or empty.

#include <juce_core/juce_core.h>

/** The key's value, or null when the key is absent. */
inline const juce::var* presentKey (const juce::DynamicObject& o, const char* key)
{
    const auto* value = const_cast<juce::DynamicObject&> (o).getProperties().getVarPointer (key);
    return value != nullptr && ! value->isMethod() ? value : nullptr;
}

template <typename T>
T keyValueOr (const juce::DynamicObject& o, const char* key, T fallback)
{
    if (const auto* v = presentKey (o, key))
        return static_cast<T> (*v);
    return fallback;
}
