#pragma once
#include <cstdint>

// Futex calls on a 32-bit word that other processes map too (the slot's
// state word): a process that changes the word wakes the processes that
// sleep until it changes. Only the kernel touches the word here, so a word
// whose mapping has lost its page makes a call fail instead of raising
// SIGBUS.

// Wakes every thread, in any process, that waits on `word`.
void WakeWordWaiters(std::int32_t* word);

enum class WordWait {
    Woken,     // another thread or process woke the word
    Changed,   // the word did not hold `expected` when the wait began
    TimedOut,  // timeoutMs passed (or a signal came) without either
    Failed,    // the word cannot be waited on (its page is gone)
};

// Sleeps while `word` holds `expected`, until a wake or timeoutMs.
WordWait WaitWhileWordIs(std::int32_t* word, std::int32_t expected, unsigned timeoutMs);

// Clients queued to claim the slot sleep on another word of the page (a
// bell; its value means nothing here, and nothing here changes it), not
// on the state word: with a thousand of them there, every wake of the
// state word would walk them all. Whoever lets the claim go rings the bell
// for one of them. WaitForRing: until a ring or timeoutMs (Changed when the
// word moved while going to sleep: look again).
void RingForOne(std::int32_t* bell);
WordWait WaitForRing(std::int32_t* bell, unsigned timeoutMs);
