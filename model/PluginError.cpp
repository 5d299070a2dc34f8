#include "model/PluginError.h"

#include "runtime/ErrorInfo.h"

void RaiseError(std::int32_t number) {
    throw PluginError{number, QString::fromStdU16String(rt::StandardDescription(number))};
}

void RaiseError(std::int32_t number, const QString& description) {
    throw PluginError{number, description};
}
