#pragma once

// Which loaded sample a live note plays: the focused sample when its root is the note, else the
// sample whose root note range holds the note, then the nearest velocity layer of that root, then
// the next member of its round-robin group. Message thread only (the counters are not locked).

#include "model/SampleModel.h"

#include <map>
#include <utility>
#include <vector>

/** Round-robin positions per (root note, velocity layer). */
using RoundRobinPlayCounters = std::map<std::pair<int, int>, int>;

/** The index of the sample to play for the note, or -1. With `roundRobin` off a round-robin group
    always plays its lowest-numbered member; with it on, successive notes cycle through the group
    and advance `counters`. */
int findSampleForNote (const std::vector<SampleModel>& samples, int focusedIndex, int note, int velocity,
                       bool roundRobin, RoundRobinPlayCounters& counters);

/** The sample's round-robin number: its import index when set, else its autosample index. */
int roundRobinNumberOf (const SampleModel& sample) noexcept;
