/*
 * Sleeps through the standard library, so scheduling may make waits longer than asked.
 */
#include "base/Sleep.h"

#include <chrono>
#include <thread>

void Sleep(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
