/*
 * Narrows a live note down to one sample index in three steps: a candidate chosen by root note,
 * the closest velocity layer recorded for that root, then a member of its round-robin group.
 * Samples with includeInExport off are passed over at each step. The only state is the caller's
 * counter map, which is read and advanced only when round robin is on and the group has at least
 * two members.
 */
#include "playback/LiveNoteMapping.h"

#include <algorithm>
#include <cstdlib>

int roundRobinNumberOf (const SampleModel& s) noexcept
{
    return s.importRoundRobinIndex >= 1 ? s.importRoundRobinIndex : s.autosampleRoundRobinIndex;
}

namespace
{
// Splits the keyboard between neighbouring roots at their midpoint and returns the sample whose
// share holds the note. Without any usable root it falls back to the focused sample, then to the
// first included one.
int candidateFromRoots (const std::vector<SampleModel>& samples, int focusedIndex, int note)
{
    const int count = (int) samples.size();
    std::vector<std::pair<int, int>> roots; // (root, index)
    for (int i = 0; i < count; ++i)
        if (samples[(size_t) i].includeInExport && samples[(size_t) i].rootNote >= 0)
            roots.emplace_back (samples[(size_t) i].rootNote, i);
    // Pairs sort by root and then by index, so samples sharing a root keep a fixed order.
    std::sort (roots.begin(), roots.end());

    if (roots.empty())
    {
        if (focusedIndex >= 0 && focusedIndex < count && samples[(size_t) focusedIndex].includeInExport)
            return focusedIndex;
        for (int i = 0; i < count; ++i)
            if (samples[(size_t) i].includeInExport)
                return i;
        return -1;
    }

    const int k = (int) roots.size();
    for (int p = 0; p < k; ++p)
    {
        const int r = roots[(size_t) p].first;
        // With roots 48 and 60 the midpoint is 54: the lower root takes notes up to 54 and the
        // upper one starts at 55, so no note falls in both or between them.
        const int lo = p == 0 ? 0 : (roots[(size_t) p - 1].first + r) / 2 + 1;
        const int hi = p == k - 1 ? 127 : (r + roots[(size_t) p + 1].first) / 2;
        if (note >= lo && note <= hi)
            return roots[(size_t) p].second;
    }
    // Outside every range (below 0 or above 127): the nearest root, the first on ties.
    int best = 0;
    for (int p = 1; p < k; ++p)
        if (std::abs (roots[(size_t) p].first - note) < std::abs (roots[(size_t) best].first - note))
            best = p;
    return roots[(size_t) best].second;
}
} // namespace

int findSampleForNote (const std::vector<SampleModel>& samples, int focusedIndex, int note, int velocity, bool roundRobin,
                       RoundRobinPlayCounters& counters)
{
    const int count = (int) samples.size();
    if (count == 0)
        return -1;

    int candidate = -1;
    if (focusedIndex >= 0 && focusedIndex < count && samples[(size_t) focusedIndex].includeInExport
        && samples[(size_t) focusedIndex].rootNote == note)
        candidate = focusedIndex;
    else
        candidate = candidateFromRoots (samples, focusedIndex, note);
    if (candidate < 0)
        return -1;

    // Velocity layer of that root.
    const int root = samples[(size_t) candidate].rootNote;
    // A candidate without a root skips the layer choice but can still join a round-robin group
    // below.
    if (root >= 0)
    {
        const int v = std::clamp (velocity, 1, 127);
        int best = -1, bestDistance = 1 << 30;
        for (int i = 0; i < count; ++i)
        {
            const auto& s = samples[(size_t) i];
            if (! s.includeInExport || s.rootNote != root || ! s.autosampleUsedVelocityLayers || s.autosampleVelocity < 0)
                continue;
            const int d = std::abs (std::clamp (s.autosampleVelocity, 1, 127) - v);
            // The strict comparison keeps the lower index on a tie: velocity 60 between layers 40
            // and 80 plays whichever comes first in the list.
            if (d < bestDistance)
            {
                best = i;
                bestDistance = d;
            }
        }
        if (best >= 0)
            candidate = best;
    }

    // Round robin within (root, velocity layer).
    const auto& c = samples[(size_t) candidate];
    const int r = c.rootNote;
    const int layerVelocity = c.autosampleVelocity;
    const bool layered = c.autosampleUsedVelocityLayers;
    std::vector<int> group;
    for (int i = 0; i < count; ++i)
    {
        const auto& s = samples[(size_t) i];
        if (! s.includeInExport || s.rootNote != r || (layered && s.autosampleVelocity != layerVelocity))
            continue;
        if (s.importRoundRobinIndex > 0 || s.autosampleRoundRobinIndex > 0)
            group.push_back (i);
    }
    if (group.size() < 2)
        return candidate;
    std::stable_sort (group.begin(), group.end(), [&] (int a, int b) {
        return roundRobinNumberOf (samples[(size_t) a]) < roundRobinNumberOf (samples[(size_t) b]);
    });
    if (! roundRobin)
        return group.front();
    auto& counter = counters[{ r, layerVelocity }];
    const int size = (int) group.size();
    // The double modulo keeps the pick in range when the stored counter is negative or comes from
    // a larger group: with three members, 5 gives 2 and -1 also gives 2.
    const int pick = group[(size_t) (((counter % size) + size) % size)];
    counter = (counter + 1) % size;
    return pick;
}
