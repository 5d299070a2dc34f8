// Standard descriptions of the automation error numbers the runtime and its modules raise.
#include "runtime/ErrorInfo.h"

namespace rt {

std::u16string StandardDescription(std::int32_t number) {
    switch (number) {
        case err::kInvalidProcedureCall:
            return u"Invalid procedure call or argument";
        case err::kOverflow:
            return u"Overflow";
        case err::kOutOfMemory:
            return u"Out of memory";
        case err::kSubscriptOutOfRange:
            return u"Subscript out of range";
        case err::kTypeMismatch:
            return u"Type mismatch";
        case err::kInternalError:
            return u"Internal error";
        case err::kPathFileAccess:
            return u"Path/File access error";
        case err::kObjectVariableNotSet:
            return u"Object variable or With block variable not set";
        case err::kCannotCreateObject:
            return u"Can't create object";
        case err::kObjectDoesNotSupport:
            return u"Object doesn't support this property or method";
        case err::kNotImplemented:
            return u"Object doesn't support this action";
        case err::kWrongArgumentCount:
            return u"Wrong number of arguments or invalid property assignment";
        default:
            return u"Application-defined or object-defined error";
    }
}

ErrorInfo StandardError(std::int32_t number) {
    return ErrorInfo{number, StandardDescription(number), {}};
}

}  // namespace rt
