#include "app/CorvantaApplication.h"

START_JUCE_APPLICATION (CorvantaApplication)
