// The error that ends a plug-in operation at a failing step. Thrown inside the module only;
// the interface layer turns it into the call's error (number and description) so that it
// never crosses the module boundary.
#pragma once

#include <QString>
#include <cstdint>

struct PluginError {
    std::int32_t number;
    QString description;
};

// Throws PluginError with the number's standard description ("Type mismatch", ...).
[[noreturn]] void RaiseError(std::int32_t number);
[[noreturn]] void RaiseError(std::int32_t number, const QString& description);
