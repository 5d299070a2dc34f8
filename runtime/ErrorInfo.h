// The error of a failed call: an automation error number and its description.
//
// Ownership: a plain value; the caller owns the ErrorInfo it passes and the callee fills it.
#pragma once

#include <cstdint>
#include <string>

namespace rt {

struct ErrorInfo {
    std::int32_t number = 0;
    std::u16string description;
    std::u16string source;  // the programmatic name or module that raised it, may be empty
};

// Error numbers of the automation convention that the plug-in and its host rely on.
namespace err {
inline constexpr std::int32_t kInvalidProcedureCall = 5;
inline constexpr std::int32_t kOverflow = 6;
inline constexpr std::int32_t kOutOfMemory = 7;
inline constexpr std::int32_t kSubscriptOutOfRange = 9;
inline constexpr std::int32_t kTypeMismatch = 13;
inline constexpr std::int32_t kInternalError = 51;
inline constexpr std::int32_t kPathFileAccess = 75;
inline constexpr std::int32_t kObjectVariableNotSet = 91;
inline constexpr std::int32_t kCannotCreateObject = 429;
inline constexpr std::int32_t kObjectDoesNotSupport = 438;
inline constexpr std::int32_t kWrongArgumentCount = 450;
inline constexpr std::int32_t kNotImplemented = 445;
}  // namespace err

// The standard description of an error number listed above ("Type mismatch", ...);
// "Application-defined or object-defined error" for any other number.
std::u16string StandardDescription(std::int32_t number);

// An ErrorInfo with the number and its standard description.
ErrorInfo StandardError(std::int32_t number);

}  // namespace rt
