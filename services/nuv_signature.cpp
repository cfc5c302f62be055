/*
 * Checks a minisign signature over data held in memory against one public key. The key text is
 * examined first, then the signature file's size and form, its algorithm and its key id. Two
 * Ed25519 verifications follow, one for the data and one for the trusted comment. A failed step
 * sets aReason and returns false at once; success needs both verifications and leaves aReason
 * empty.
 */
#include "nuv_signature.h"

#include <QList>
#include <sodium.h>

namespace {

// Key and signature both start with two algorithm letters and this id once decoded: 2 + 8 + 32 =
// 42 bytes for the key, 2 + 8 + 64 = 74 for the signature.
constexpr int kKeyIdSize = 8;

// Strict base64: the whole text must decode, with nothing left over.
bool decodeBase64(const QByteArray &aText, QByteArray &aOut) {
    // Trimmed first, because the strict option would also reject surrounding whitespace.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(aText.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    aOut = *decoded;
    return true;
}

// Turns "a\r\nb\r\n" into "a" and "b". Empty lines in the middle stay and count towards the four
// lines expected later.
QList<QByteArray> textLines(const QByteArray &aText) {
    QList<QByteArray> lines = aText.split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

bool VerifyMinisignSignature(const QByteArray &aData, const QByteArray &aSignatureFile,
                             const QString &aPublicKey, QString &aReason) {
    // Repeated calls are fine: sodium_init returns 1 when already initialised, and only a negative
    // value is a failure.
    if (sodium_init() < 0) {
        aReason = QStringLiteral("the signature library could not be initialised");
        return false;
    }
    const QByteArray keyText = aPublicKey.trimmed().toLatin1();
    if (keyText.isEmpty()) {
        aReason = QStringLiteral("no publisher key is configured");
        return false;
    }
    QByteArray key;
    if (!decodeBase64(keyText, key) || key.size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES ||
        !key.startsWith("Ed")) {
        aReason = QStringLiteral("the configured publisher key is not a minisign public key");
        return false;
    }
    const QByteArray keyId = key.mid(2, kKeyIdSize);
    // Points into key's buffer, so key must stay unchanged until the last verification.
    const auto *publicKey =
        reinterpret_cast<const unsigned char *>(key.constData()) + 2 + kKeyIdSize;

    if (aSignatureFile.size() > kMaxSignatureFileSize) {
        aReason = QStringLiteral("the signature file is too large");
        return false;
    }
    const QList<QByteArray> lines = textLines(aSignatureFile);
    const QByteArray trustedPrefix = "trusted comment: ";
    QByteArray signature;
    QByteArray globalSignature;
    // The line count is tested first because the at() calls after it need four lines.
    if (lines.size() != 4 || !lines.at(0).startsWith("untrusted comment:") ||
        !lines.at(2).startsWith(trustedPrefix) || !decodeBase64(lines.at(1), signature) ||
        !decodeBase64(lines.at(3), globalSignature) ||
        signature.size() != 2 + kKeyIdSize + crypto_sign_BYTES ||
        globalSignature.size() != crypto_sign_BYTES) {
        aReason = QStringLiteral("the signature file is malformed");
        return false;
    }
    const QByteArray algorithm = signature.left(2);
    if (algorithm != "ED" && algorithm != "Ed") {
        aReason = QStringLiteral("the signature uses an unknown algorithm");
        return false;
    }
    // Tells a wrong key apart from changed data; a matching id alone proves nothing.
    if (signature.mid(2, kKeyIdSize) != keyId) {
        aReason = QStringLiteral("the package was signed with another key than the publisher's");
        return false;
    }
    const QByteArray sig = signature.mid(2 + kKeyIdSize);
    const auto *sigBytes = reinterpret_cast<const unsigned char *>(sig.constData());

    int verified = -1;
    // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself.
    if (algorithm == "ED") {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof(hash),
                           reinterpret_cast<const unsigned char *>(aData.constData()),
                           quint64(aData.size()), nullptr, 0);
        verified = crypto_sign_verify_detached(sigBytes, hash, sizeof(hash), publicKey);
    } else {
        verified = crypto_sign_verify_detached(
            sigBytes, reinterpret_cast<const unsigned char *>(aData.constData()),
            quint64(aData.size()), publicKey);
    }
    if (verified != 0) {
        aReason = QStringLiteral("the signature does not match the package");
        return false;
    }
    // The trusted comment is signed together with the signature itself.
    const QByteArray signedComment = sig + lines.at(2).mid(trustedPrefix.size());
    // For "trusted comment: abc" the signed message is the 64 signature bytes followed by "abc",
    // 67 bytes in all.
    if (crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char *>(globalSignature.constData()),
            reinterpret_cast<const unsigned char *>(signedComment.constData()),
            quint64(signedComment.size()), publicKey) != 0) {
        aReason = QStringLiteral("the signature of the trusted comment is invalid");
        return false;
    }
    aReason.clear();
    return true;
}
