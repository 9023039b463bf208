#pragma once
#include <cstddef>

// Keeps a shared mapping whose object is truncated under it from killing
// the process. Touching a page of a MAP_SHARED view that now lies past the
// object's end raises SIGBUS; for a registered view the handler maps a
// private zero page over the faulting page instead, marks the view
// damaged and lets the access go on. The owner of the view finds the mark
// at its next check and stops trusting (or remaps) the view. Only a fault
// the kernel reports inside a registered view counts; every other SIGBUS
// (a fault elsewhere, a signal some process sent) goes to the handler that
// was installed before, or kills the process as it would have.
//
// The handler is installed on the first registration; registrations are
// few (one per mapped slot), so the table is small and fixed.
namespace TruncationGuard {

// Registers [view, view + size). Returns a handle, or -1 when the table is
// full (the view then works as before, unguarded).
int Register(void* view, std::size_t size);
void Unregister(int handle);

// True once an access inside the view has hit a truncated page.
bool Damaged(int handle);
// Forgets the mark, after the owner has remapped the view.
void ClearDamaged(int handle);

}  // namespace TruncationGuard
