#pragma once

// Values read from JSON documents that come from outside: JUCE's var conversions accept numbers
// stored as text or doubles and read null as 0, false or empty, and these keep that; unlike them,
// a number that is not finite ("nan", "inf", an overflowing exponent) counts as absent, and one
// outside the target type saturates at its limits (JUCE casts a double such as 1e300 straight to
// int, which is undefined behaviour and reads back as garbage).

#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

/** The object inside a value, checking the actual type: in JUCE 7 an array also passes
    var::isObject() yet has no DynamicObject. */
inline juce::DynamicObject* objectIn (const juce::var& value)
{
    return value.isArray() ? nullptr : value.getDynamicObject();
}

/** The value as a finite number: numbers, booleans, null (0) and text holding a number. None for
    anything not finite or not a number. */
inline std::optional<double> finiteNumberOf (const juce::var& v)
{
    double d = 0.0;
    if (v.isInt() || v.isInt64() || v.isBool())
        return (double) (juce::int64) v;
    if (v.isVoid() || v.isUndefined())
        return 0.0;
    if (v.isDouble())
        d = (double) v;
    else if (v.isString())
    {
        const auto text = v.toString().trim();
        const auto* s = text.toRawUTF8();
        const auto* e = s + std::strlen (s);
        if (s != e && *s == '+')
            ++s;
        // Text reads as its leading number ("12 apples" is 12, "apples" 0), as juce::String does;
        // "nan", "inf" and overflowing exponents are refused below.
        const auto result = std::from_chars (s, e, d);
        if (result.ec == std::errc::result_out_of_range)
            return std::nullopt;
        if (result.ec != std::errc())
            d = 0.0;
    }
    else
        return std::nullopt;
    if (! std::isfinite (d))
        return std::nullopt;
    return d;
}

/** The value converted to T (int, int64, double, bool): integers truncate toward zero and saturate
    at the type's limits. None when the value is not a finite number. */
template <typename T>
std::optional<T> numberAs (const juce::var& v)
{
    if constexpr (std::is_same_v<T, bool>)
    {
        if (v.isBool())
            return (bool) v;
        if (v.isString() && v.toString().trim().equalsIgnoreCase ("true"))
            return true;
        const auto d = finiteNumberOf (v);
        return d.has_value() ? std::optional<bool> (*d != 0.0) : std::nullopt;
    }
    else
    {
        if (v.isInt() || v.isInt64())
        {
            const auto i = (juce::int64) v;
            if constexpr (std::is_integral_v<T>)
                return (T) std::clamp<juce::int64> (i, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max());
            else
                return (T) i;
        }
        const auto d = finiteNumberOf (v);
        if (! d.has_value())
            return std::nullopt;
        if constexpr (std::is_integral_v<T>)
        {
            const double t = std::trunc (*d);
            if (t <= (double) std::numeric_limits<T>::lowest())
                return std::numeric_limits<T>::lowest();
            if (t >= (double) std::numeric_limits<T>::max())
                return std::numeric_limits<T>::max();
            return (T) t;
        }
        else
            return (T) *d;
    }
}

/** The value as T, or `fallback` when it is not a finite number. */
template <typename T>
T numberOr (const juce::var& v, T fallback)
{
    return numberAs<T> (v).value_or (fallback);
}
