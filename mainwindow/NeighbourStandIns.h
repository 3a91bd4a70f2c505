#pragma once

// The smallest forms of the components that the main window owns but that are built elsewhere:
// none left: the inline autosampler screen is the real one, included here for the main window.

#include "autosampler/screen/AutosamplerComponent.h"
#include "editor/SampleCardComponent.h"
#include "editor/WaveformComponent.h"
#include "model/SampleModel.h"
#include "tours/AutosamplerTourSteps.h"
#include "tours/OnboardingOverlayComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

class PlaybackEngine;
