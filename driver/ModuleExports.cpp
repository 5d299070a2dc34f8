// The module's four entry points, its only exported symbols. Each hands over to the runtime.
#include "driver/VarnellLibrary.h"
#include "runtime/ServerModule.h"

#define VARNELL_EXPORT extern "C" __attribute__((visibility("default")))

VARNELL_EXPORT rt::HResult DllGetClassObject(const rt::Guid* clsid, const rt::Guid* iid,
                                             void** out) {
    return rt::ServerGetClassObject(Varnell::Module(), clsid, iid, out);
}

VARNELL_EXPORT rt::HResult DllCanUnloadNow() {
    return rt::ServerCanUnloadNow();
}

VARNELL_EXPORT rt::HResult DllRegisterServer() {
    return rt::ServerRegister(Varnell::Module(), reinterpret_cast<const void*>(&DllRegisterServer));
}

VARNELL_EXPORT rt::HResult DllUnregisterServer() {
    return rt::ServerUnregister(Varnell::Module());
}
