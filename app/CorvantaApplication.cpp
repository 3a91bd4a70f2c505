#include "app/CorvantaApplication.h"

void CorvantaApplication::initialise (const juce::String&) { quit(); }
void CorvantaApplication::shutdown() {}
