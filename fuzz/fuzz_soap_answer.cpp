// The SOAP answer reader, fed with answer bodies. The result or fault text it reads must
// come back unchanged from a well-formed answer that carries it.
#include "fuzz_check.h"
#include "nuv_soap.h"

#include <QXmlStreamWriter>

namespace {

const QString kSoapEnv = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString kXsi = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

// Text that XML can carry at all (no control characters but tab and line ends, no
// unpaired surrogates, no noncharacters U+FFFE and U+FFFF).
bool xmlText(const QString &aText) {
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const char16_t c = aText[i].unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= aText.size() || !aText[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// Writes text so that it reads back as it is: a carriage return goes as a character
// reference, since XML reads a bare one as a line feed.
void writeText(QXmlStreamWriter &aXml, const QString &aText) {
    const QStringList parts = aText.split(u'\r');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            aXml.writeEntityReference(QStringLiteral("#13"));
        aXml.writeCharacters(parts[i]);
    }
}

QByteArray answerWith(const QString &aResult) {
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartDocument();
    xml.writeNamespace(kSoapEnv, QStringLiteral("SOAP-ENV"));
    xml.writeNamespace(kXsi, QStringLiteral("xsi"));
    xml.writeStartElement(kSoapEnv, QStringLiteral("Envelope"));
    xml.writeStartElement(kSoapEnv, QStringLiteral("Body"));
    xml.writeStartElement(QStringLiteral("urn:NuvIntf-NUV"),
                          QStringLiteral("nuv_application_getupdateResponse"));
    xml.writeStartElement(QStringLiteral("return"));
    xml.writeAttribute(kXsi, QStringLiteral("type"), QStringLiteral("xsd:string"));
    writeText(xml, aResult);
    xml.writeEndDocument();
    return body;
}

QByteArray faultWith(const QString &aCode, const QString &aText) {
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartDocument();
    xml.writeNamespace(kSoapEnv, QStringLiteral("SOAP-ENV"));
    xml.writeStartElement(kSoapEnv, QStringLiteral("Envelope"));
    xml.writeStartElement(kSoapEnv, QStringLiteral("Body"));
    xml.writeStartElement(kSoapEnv, QStringLiteral("Fault"));
    xml.writeStartElement(QStringLiteral("faultcode"));
    writeText(xml, aCode);
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("faultstring"));
    writeText(xml, aText);
    xml.writeEndDocument();
    return body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *aData, size_t aSize) {
    const QByteArray body(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    const TnuvSoapAnswer answer = ParseSoapAnswer(body);
    if (!answer.valid)
        return 0;
    if (answer.fault) {
        FUZZ_CHECK(answer.result.isEmpty());
        if (!xmlText(answer.faultCode) || !xmlText(answer.faultString))
            return 0;
        const TnuvSoapAnswer again =
            ParseSoapAnswer(faultWith(answer.faultCode, answer.faultString));
        FUZZ_CHECK(again.valid && again.fault);
        FUZZ_CHECK(again.faultCode == answer.faultCode);
        FUZZ_CHECK(again.faultString == answer.faultString);
        return 0;
    }
    if (!xmlText(answer.result))
        return 0;
    const TnuvSoapAnswer again = ParseSoapAnswer(answerWith(answer.result));
    FUZZ_CHECK(again.valid && !again.fault);
    FUZZ_CHECK(again.result == answer.result);
    return 0;
}
