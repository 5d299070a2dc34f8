// Per-module state behind the unload query: live objects, class-object locks, and the
// residents that the module leaves registered outside itself.
//
// The runtime is linked into each module with hidden visibility, so every module keeps its
// own state. ComObject counts objects; the class object counts locks. A resident is a part
// of the module that stays known to code outside it after the host has let go of every
// object (the plug-in's relay: a Qt object, its socket, and a post routine that Qt calls at
// application exit). Before the module's code may be unloaded, every resident must be torn
// down, or something outside would later jump into unmapped code.
//
// All functions run on the host's thread; residents are GUI-thread objects.
#pragma once

#include <optional>

namespace rt::module {

// A part of the module that outlives its objects. Registered while it exists.
class Resident {
  public:
    // How many of the module's live objects exist only because this resident holds them
    // (nothing else refers to them), or nullopt while the resident is in use (one of its
    // calls is running) and must not be torn down.
    virtual std::optional<long> ObjectsHeldAlone() const = 0;
    // Releases what it holds and unregisters everything the module left outside itself;
    // removes itself from the module (RemoveResident) before it returns.
    virtual void TearDown() = 0;

  protected:
    ~Resident() = default;
};

void ObjectCreated();
void ObjectDestroyed();
void Lock();
void Unlock();

void AddResident(Resident* resident);
void RemoveResident(Resident* resident);

// The unload query. True when no lock is held and every live object is held by a resident
// alone: then each resident is torn down first, and the answer is True only when afterwards
// no object lives and no resident is left. Otherwise False, and nothing changes.
bool CanUnload();

}  // namespace rt::module
