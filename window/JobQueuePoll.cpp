#include "window/UMain.h"

// The job queue's turn of each tick.
void TForm1::PollQueue() {}
