// The signature check, fed with a public key line, a line end, and a signature file, over
// a fixed package. An accepted signature must name the package it was made for: the same
// signature over other bytes is refused. A refusal always says why.
#include "fuzz_check.h"
#include "nuv_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *aData, size_t aSize) {
    const QByteArray input(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    const qsizetype newline = input.indexOf('\n');
    if (newline < 0)
        return 0;
    const QString key = QString::fromLatin1(input.left(newline));
    const QByteArray signature = input.mid(newline + 1);
    const QByteArray package = QByteArrayLiteral("kelo package\n");

    QString reason;
    const bool valid = VerifyMinisignSignature(package, signature, key, reason);
    FUZZ_CHECK(valid == reason.isEmpty());
    if (valid) {
        FUZZ_CHECK(!VerifyMinisignSignature(package + 'x', signature, key, reason));
        FUZZ_CHECK(!reason.isEmpty());
    }
    return 0;
}
