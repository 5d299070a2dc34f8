// Per-module counts behind the unload query: live objects and class-object locks.
//
// The runtime is linked into each module with hidden visibility, so every module keeps its
// own counts. ComObject counts objects; the class object counts locks.
#pragma once

namespace rt::module {

void ObjectCreated();
void ObjectDestroyed();
void Lock();
void Unlock();
// True when no object of this module lives and no lock is held.
bool CanUnload();

}  // namespace rt::module
