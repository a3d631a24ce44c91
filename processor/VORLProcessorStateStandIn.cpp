// Stand-in until the host state chunk lands: nothing is saved or restored yet.
#include "VORLProcessor.h"

void VORLProcessor::getStateInformation(juce::MemoryBlock&) {}

void VORLProcessor::setStateInformation(const void*, int) {}
