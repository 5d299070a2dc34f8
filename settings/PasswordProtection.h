// Protection of the stored server password: authenticated encryption (libsodium secretbox)
// under a per-user key.
//
// The key: 32 random bytes in $XDG_DATA_HOME/varnell/secret.key (~/.local/share when
// XDG_DATA_HOME is unset), folder mode 0700, file mode 0600. ProtectPassword creates it on
// first use; nothing else creates it, and nothing creates it over a file that is there but
// cannot be used. Like ssh's private keys, a key file that is not a regular file owned by the
// user, or that group or others may read or write, is refused.
//
// The protected form: kProtectedMarker followed by base64 (standard alphabet, padded) of the
// 24-byte nonce followed by the secretbox ciphertext of the password's UTF-8 bytes. Every
// protection draws a new random nonce. A stored value that begins with the marker is in
// protected form; any other is a plain-text password.
//
// Lifecycle: free functions, no state kept between calls (the key is read from its file each
// time and wiped from memory after use). Neither function ever puts the password into an
// error text.
#pragma once

#include <QString>
#include <optional>

inline constexpr char16_t kProtectedMarker[] = u"varnell-secretbox:1:";

// Why a stored password in protected form cannot be opened: the key file and the reason.
struct UnreadablePassword {
    QString keyFile;
    QString reason;  // e.g. "it does not exist", "group or others can read it (mode 0644)..."
    // What the user is told (Enable's message box, varnell-config): that the stored password
    // cannot be read, the key file and the reason, and how to mend it.
    QString Message() const;
};

// What a stored "PW" value gives: the password, or why it cannot be read (the password is
// then empty and must never be used nor protected again).
struct OpenedPassword {
    QString password;
    std::optional<UnreadablePassword> unreadable;
};

// Opens a stored "PW" value: absent gives the empty password, plain text itself, a protected
// form its password when the user's key opens it.
OpenedPassword OpenPassword(const std::optional<QString>& stored);

// Whether a stored value is in protected form (begins with the marker).
bool IsProtectedForm(const QString& stored);

// The protected form of password. Throws PluginError 75 when the key file cannot be created
// or is there but cannot be used (the description is UnreadablePassword::Message() with the
// key file and the reason), 51 when libsodium cannot start.
QString ProtectPassword(const QString& password);

// Whether stored is in protected form and protects exactly password. A save keeps such a
// value as it is: a password that did not change keeps its stored form (no new nonce).
bool IsProtectedFormOf(const QString& stored, const QString& password);

// Overwrites the characters of text with zeros (when no other copy shares them) and empties
// it: for a clear password that is dropped.
void WipeText(QString& text);

// The key file for the current environment.
QString SecretKeyPath();
