/*
 * Defines three global variables with their starting values; readyForNext begins nonzero.
 */
#include "downloads/SequencerState.h"

int readyForNext = 1;
std::string lastFolder;
int folderFromJob = 0;
