// The plug-in's message boxes: modal, critical-error icon, one OK button, the plug-in's
// title as caption. Only Enable shows them.
//
// Ownership: the box lives on the caller's stack for the time it is shown; the call
// returns once the user has dismissed it (events are processed meanwhile).
#pragma once

#include <QString>

inline constexpr char16_t kMessageCaption[] = u"Varnell Output Plugin";

// Shows the text as plain text (lines joined with CR LF) and returns when the box is
// dismissed.
void ShowCriticalMessage(const QString& text);

// The texts of Enable's two failures; server is the Server setting, unchanged.
QString ConnectionFailureText(const QString& server);
QString PingFailureText(const QString& server);
