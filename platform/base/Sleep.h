#pragma once

// Blocks the calling thread for the given number of milliseconds.
void Sleep(unsigned milliseconds);
