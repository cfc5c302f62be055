#pragma once

#include <QByteArray>
#include <QString>

// Checks an update package against its detached signature in the minisign format, made
// with the publisher's key by the standard minisign tool:
//
//   untrusted comment: <text>
//   base64( algorithm "ED" (BLAKE2b-512 prehash) or "Ed" (whole data) | key id (8) | signature (64)
//   ) trusted comment: <text> base64( signature (64) over the signature above followed by the
//   trusted comment )
//
// The public key is the base64 line of a minisign public key: "Ed" | key id (8) | key (32).
// True when both signatures are valid and were made with that key; otherwise aReason says
// in a few words why not.
bool VerifyMinisignSignature(const QByteArray &aData, const QByteArray &aSignatureFile,
                             const QString &aPublicKey, QString &aReason);

// A signature file is a few hundred bytes; anything larger is refused before reading it.
constexpr qsizetype kMaxSignatureFileSize = 4096;
