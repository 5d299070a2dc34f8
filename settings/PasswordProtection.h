// Protection of the stored server password: authenticated encryption (libsodium secretbox)
// under a per-user key.
//
// The key: 32 random bytes in $XDG_DATA_HOME/varnell/secret.key (~/.local/share when
// XDG_DATA_HOME is unset), folder mode 0700, file mode 0600. ProtectPassword creates it on
// first use; UnprotectPassword never creates it.
//
// The protected form: kProtectedMarker followed by base64 (standard alphabet, padded) of the
// 24-byte nonce followed by the secretbox ciphertext of the password's UTF-8 bytes. Every
// protection draws a new random nonce.
//
// Lifecycle: free functions, no state kept between calls (the key is read from its file each
// time and wiped from memory after use). Neither function ever puts the password into an
// error text.
#pragma once

#include <QString>

inline constexpr char16_t kProtectedMarker[] = u"varnell-secretbox:1:";

// The protected form of password. Throws PluginError 75 when the key file cannot be created
// or read (the description names the file), 51 when libsodium cannot start.
QString ProtectPassword(const QString& password);

// The password that stored holds: its decryption when stored is in protected form and
// authenticates under the user's key; otherwise (no marker, bad base64, wrong key, tampered,
// no key file) stored itself, as a plain-text password.
QString UnprotectPassword(const QString& stored);

// Whether stored is in protected form and protects exactly password. A save keeps such a
// value as it is: a password that did not change keeps its stored form (no new nonce).
bool IsProtectedFormOf(const QString& stored, const QString& password);

// The key file for the current environment.
QString SecretKeyPath();
