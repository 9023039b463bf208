/*
 * Defines the shared sequencer state, starting idle with readyForNext set.
 */
#include "window/WindowState.h"

std::int32_t seqState = SEQ_IDLE;
int readyForNext = 1;
std::string lastFolder;
int folderFromJob = 0;
DataWatch dataWatch;
