#pragma once

// Reading keys of the session and profile documents: a key counts as present when the object has
// the property and it is not a method; values convert as base/JsonValues.h says (finite numbers,
// saturated at the target type, null as 0, false or empty).

#include "base/JsonValues.h"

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
        return numberAs<T> (*v).value_or (fallback);
    return fallback;
}

/** The key's value limited to lo..hi; `fallback` when absent or not a finite number. */
template <typename T>
T keyValueIn (const juce::DynamicObject& o, const char* key, T fallback, T lo, T hi)
{
    return std::clamp (keyValueOr (o, key, fallback), lo, hi);
}
