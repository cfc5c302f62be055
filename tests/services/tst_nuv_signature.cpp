/*
 * Signs one package with two freshly generated minisign keys and checks which combinations of
 * data, signature file and public key VerifyMinisignSignature accepts. initTestCase makes the
 * keys, the package and three signatures once, and verify_data builds its rows from copies of
 * them, many altered in one place. verify then runs once per row and compares both the verdict and
 * the reason text. The order matters: the package must exist before it is signed, and the
 * signatures before a row can be built from them.
 */
#include "kelo_test_core.h"
#include "nuv_signature.h"
#include "update_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <tuple>

using UpdateFixture::TMinisignKey;

// Signatures made by the real minisign tool, checked by our verifier.
class TestNuvSignature : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    TMinisignKey FKey;
    TMinisignKey FOtherKey;
    QByteArray FData;
    QByteArray FSignature;       // prehashed (the tool's default)
    QByteArray FLegacySignature; // over the whole file
    QByteArray FOtherSignature;  // made with another key

    // Writes FData to one fixed path, lets the key sign it and reads back the .minisig file that
    // appears beside it. An empty result stands for a failure at any of these steps, and
    // initTestCase turns it into a failed test.
    QByteArray signedBy(const TMinisignKey &aKey, bool aLegacy) {
        const QString file = FDir.filePath(QStringLiteral("package"));
        // The same path serves all three signatures, so the earlier .minisig goes first and cannot
        // be taken for the new one.
        QFile::remove(file + QStringLiteral(".minisig"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        out.write(FData);
        out.close();
        if (!aKey.sign(file, aLegacy))
            return {};
        QFile sig(file + QStringLiteral(".minisig"));
        return sig.open(QIODevice::ReadOnly) ? sig.readAll() : QByteArray();
    }

    static QByteArray replaceLine(const QByteArray &aText, int aLine, const QByteArray &aNew) {
        QList<QByteArray> lines = aText.split('\n');
        lines[aLine] = aNew;
        return lines.join('\n');
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(FKey.generate(&error), qPrintable(error));
        QVERIFY2(FOtherKey.generate(&error), qPrintable(error));
        // Must be set before the first signedBy call, which writes whatever FData holds at that
        // moment.
        FData = QByteArray("#!/bin/sh\necho installing\n") + QByteArray(70000, '\x7f');
        FSignature = signedBy(FKey, false);
        FLegacySignature = signedBy(FKey, true);
        FOtherSignature = signedBy(FOtherKey, false);
        QVERIFY(!FSignature.isEmpty() && !FLegacySignature.isEmpty() && !FOtherSignature.isEmpty());
    }

    void verify_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("reason");

        const QString key = FKey.publicKey();
        QByteArray tampered = FData;
        // The package has 26 + 70000 = 70026 bytes, so the byte at 35013 lies in the 0x7f filling
        // and really changes when it becomes 'x'.
        tampered[tampered.size() / 2] = 'x';
        QByteArray crlf = FSignature;
        crlf.replace("\n", "\r\n");

        QTest::newRow("prehashed signature") << FData << FSignature << key << true << QString();
        QTest::newRow("legacy signature") << FData << FLegacySignature << key << true << QString();
        QTest::newRow("signature file with CR LF") << FData << crlf << key << true << QString();
        QTest::newRow("key with blanks around")
            << FData << FSignature << (QStringLiteral("  ") + key + QStringLiteral("\n")) << true
            << QString();
        QTest::newRow("one byte changed")
            << tampered << FSignature << key << false
            << QStringLiteral("the signature does not match the package");
        QTest::newRow("one byte changed, legacy")
            << tampered << FLegacySignature << key << false
            << QStringLiteral("the signature does not match the package");
        QTest::newRow("empty package")
            << QByteArray() << FSignature << key << false
            << QStringLiteral("the signature does not match the package");
        QTest::newRow("signed with another key")
            << FData << FOtherSignature << key << false
            << QStringLiteral("the package was signed with another key than the publisher's");
        // Another key's signature carrying our key's id: the id alone proves nothing.
        QByteArray forged = QByteArray::fromBase64(FOtherSignature.split('\n').at(1));
        // Decoded, both the signature and the public key start with two algorithm bytes followed
        // by the eight bytes of the key id. Copying bytes 2 to 9 gets the forgery past the id
        // comparison, so the refusal has to come from the signature check itself.
        forged.replace(2, 8, QByteArray::fromBase64(key.toLatin1()).mid(2, 8));
        QTest::newRow("another key's signature under our key id")
            << FData << replaceLine(FOtherSignature, 1, forged.toBase64()) << key << false
            << QStringLiteral("the signature does not match the package");
        // The first two bytes of the signature name its algorithm; only the two that
        // minisign defines are accepted. A legacy signature under another name would verify
        // if the name were not checked.
        auto renamed = [](const QByteArray &aSignatureFile, const QByteArray &aAlgorithm) {
            QByteArray signature = QByteArray::fromBase64(aSignatureFile.split('\n').at(1));
            signature.replace(0, 2, aAlgorithm);
            return replaceLine(aSignatureFile, 1, signature.toBase64());
        };
        // The names differ from the defined ones by one letter, by case, or entirely. The zero
        // bytes need their explicit length, as a plain C string would end at the first one. Row
        // names show the bytes in hex, so "Ex" gives "legacy signature named 4578".
        for (const auto &[what, file, algorithm] :
             {std::tuple{"legacy", FLegacySignature, QByteArray("Ex")},
              std::tuple{"legacy", FLegacySignature, QByteArray("ed")},
              std::tuple{"prehashed", FSignature, QByteArray("EE")},
              std::tuple{"prehashed", FSignature, QByteArray("\0\0", 2)}})
            QTest::newRow(
                qPrintable(QStringLiteral("%1 signature named %2")
                               .arg(QLatin1String(what), QString::fromLatin1(algorithm.toHex()))))
                << FData << renamed(file, algorithm) << key << false
                << QStringLiteral("the signature uses an unknown algorithm");
        // The signature over the package stays valid here; what breaks is the second signature in
        // the file, which also covers the trusted comment.
        QTest::newRow("trusted comment changed")
            << FData << replaceLine(FSignature, 2, "trusted comment: timestamp:0\tfile:other")
            << key << false << QStringLiteral("the signature of the trusted comment is invalid");
        QTest::newRow("no publisher key") << FData << FSignature << QString() << false
                                          << QStringLiteral("no publisher key is configured");
        QTest::newRow("publisher key not base64")
            << FData << FSignature << QStringLiteral("RWQ not a key!") << false
            << QStringLiteral("the configured publisher key is not a minisign public key");
        // 20 base64 characters decode to 15 bytes, while a minisign public key has 42: two for the
        // algorithm, eight for the id and 32 for the key.
        QTest::newRow("publisher key too short")
            << FData << FSignature << key.left(20) << false
            << QStringLiteral("the configured publisher key is not a minisign public key");
        QTest::newRow("empty signature file") << FData << QByteArray() << key << false
                                              << QStringLiteral("the signature file is malformed");
        QTest::newRow("signature line missing")
            << FData << replaceLine(FSignature, 1, "") << key << false
            << QStringLiteral("the signature file is malformed");
        QTest::newRow("an HTML error page")
            << FData << QByteArray("<html><body>Not Found</body></html>\n") << key << false
            << QStringLiteral("the signature file is malformed");
        // The text in front is still the valid signature, so nothing but the length can cause the
        // refusal.
        QTest::newRow("huge signature file")
            << FData << (FSignature + QByteArray(5000, ' ')) << key << false
            << QStringLiteral("the signature file is too large");
    }

    void verify() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, signature);
        QFETCH(QString, key);
        QFETCH(bool, valid);
        QFETCH(QString, reason);
        // The starting text shows that success clears the reason instead of leaving it untouched.
        QString why = QStringLiteral("unset");
        QCOMPARE(VerifyMinisignSignature(data, signature, key, why), valid);
        // A failing row may leave its reason empty; then some text is still required, but not a
        // particular one.
        if (valid)
            QVERIFY(why.isEmpty());
        else if (!reason.isEmpty())
            QCOMPARE(why, reason);
        else
            QVERIFY(!why.isEmpty());
    }
};

// Q_OBJECT in a .cpp file needs the generated .moc included below the class, or the test does not
// link.
KELO_CORE_TEST_MAIN(TestNuvSignature)
#include "tst_nuv_signature.moc"
