/*
 * Talks to an update service in SOAP over HTTP POST: an operation and its string parameters become
 * an envelope, and the body that comes back is reduced to a result string or an error. Blocking
 * and non-blocking calls share post(), which first reads the endpoint from a service description
 * when no URL is set, and then keeps it in URL for later calls. An answer is parsed twice, first
 * for its shape alone and then for its content. GetNUV puts the address into a client and wraps
 * that client in the two-operation service interface.
 */
#include "nuv_soap.h"

#include "nuv_errors.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

const QString NuvNamespace = QStringLiteral("urn:NuvIntf-NUV");
const QString NuvEndpointPath = QStringLiteral("/scripts/nuv_services.php");
const QString NuvWSDLPath = QStringLiteral("/scripts/nuv.wsdl");
const QString NuvWSDLService = QStringLiteral("Nuvservice");
const QString NuvWSDLPort = QStringLiteral("NuvPort");

namespace {

const QString kSoapEnv = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString kSoapEnc = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");
const QString kXsd = QStringLiteral("http://www.w3.org/2001/XMLSchema");
const QString kXsi = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

// An answer of the service is a few hundred bytes; anything this large is not one.
constexpr qint64 kMaxAnswerSize = 1024 * 1024;

// A bare path such as "/scripts/nuv.wsdl" is a valid QUrl too, so host and scheme are tested as
// well.
bool usableUrl(const QUrl &aUrl) {
    return aUrl.isValid() && !aUrl.host().isEmpty() &&
           (aUrl.scheme() == QLatin1String("http") || aUrl.scheme() == QLatin1String("https"));
}

QString addressError(const QString &aAddress) {
    return QStringLiteral("The update service address \"%1\" is not valid").arg(aAddress);
}

// Deeper nesting than this is no SOAP answer of the service (it needs five levels).
constexpr int kMaxDepth = 32;

// Reads the text of the current element up to its end tag without descending into
// anything: an element inside a result or a fault text makes the answer malformed.
QString textOnly(QXmlStreamReader &aXml) {
    QString text;
    while (!aXml.atEnd()) {
        switch (aXml.readNext()) {
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            // The text of one element can arrive as several tokens, so the pieces are joined:
            // a<!-- x -->b reads as "ab".
            text += aXml.text();
            break;
        case QXmlStreamReader::EndElement:
            return text;
        case QXmlStreamReader::StartElement:
            // A raised error stays in the reader: atEnd() turns true, the loops of the callers
            // stop, and their final hasError() test makes the whole answer invalid.
            aXml.raiseError(QStringLiteral("element inside a text value"));
            return QString();
        case QXmlStreamReader::DTD:
            aXml.raiseError(QStringLiteral("document type declaration in a SOAP message"));
            return QString();
        default: // comments and processing instructions carry no text
            break;
        }
    }
    // The input ended or broke before the end tag; the text gathered so far is dropped.
    return QString();
}

// Reads the text of the current element, or nothing when it is marked nil.
QString elementText(QXmlStreamReader &aXml) {
    // The attributes belong to the current start element, so they must be read before textOnly()
    // moves the reader on.
    const bool nil =
        aXml.attributes().value(kXsi, QStringLiteral("nil")) == QLatin1String("true") ||
        aXml.attributes().value(kXsi, QStringLiteral("nil")) == QLatin1String("1");
    // Read even when nil is set: the reader then stands at the end tag in both cases, and an
    // element inside still makes the answer malformed.
    const QString text = textOnly(aXml);
    return nil ? QString() : text;
}

// A whole document of sound shape: well-formed, no document type declaration, no element
// nested deeper than kMaxDepth. Checked in one flat pass before anything is read from it.
bool soundShape(const QByteArray &aBody) {
    // A reader cannot go back, so this pass uses one of its own and parseSoap() starts again with
    // another.
    QXmlStreamReader xml(aBody);
    int depth = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            return false;
        case QXmlStreamReader::StartElement:
            // The root counts as depth 1, so 32 nested elements pass and the 33rd ends the check.
            if (++depth > kMaxDepth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // An empty or cut-off body ends the loop with an error set, so it is refused here too.
    return !xml.hasError();
}

// Moves to the next start element inside the current one; false at its end.
bool nextChild(QXmlStreamReader &aXml) {
    // This walks over siblings only if the caller has read or skipped the previous child up to its
    // end tag. Without that, the next start element is the first child of that element, which is
    // how parseSoap() steps down from Envelope to Body and on to the result.
    while (!aXml.atEnd()) {
        const QXmlStreamReader::TokenType token = aXml.readNext();
        if (token == QXmlStreamReader::DTD) {
            // Entity declarations have no place in a SOAP message.
            aXml.raiseError(QStringLiteral("document type declaration in a SOAP message"));
            return false;
        }
        if (token == QXmlStreamReader::StartElement)
            return true;
        if (token == QXmlStreamReader::EndElement)
            return false;
    }
    return false;
}

// The other fields count only when valid is true: a fault whose text turns out malformed leaves
// fault set and valid false.
struct SoapBody {
    bool valid = false;
    bool fault = false;
    QString result;
    QString faultCode;
    QString faultString;
};

// Envelope > Body > (Fault | operation response > result).
SoapBody parseSoap(const QByteArray &aBody) {
    SoapBody out;
    if (!soundShape(aBody))
        return out;
    QXmlStreamReader xml(aBody);
    // Only the local name is compared, so the prefix the server picks for the envelope does not
    // matter.
    if (!nextChild(xml) || xml.name() != QLatin1String("Envelope"))
        return out;
    bool inBody = false;
    while (nextChild(xml)) {
        if (xml.name() == QLatin1String("Body")) {
            inBody = true;
            break;
        }
        // A Header, or anything else ahead of Body, is skipped with all its content, so an element
        // called Body inside it is not mistaken for the real one.
        xml.skipCurrentElement();
    }
    // A Body without a child holds neither a fault nor a response and stays invalid.
    if (!inBody || !nextChild(xml))
        return out;
    // The namespace is compared as well, so an element of the service's own that happens to be
    // called Fault is read as a response.
    if (xml.name() == QLatin1String("Fault") && xml.namespaceUri() == kSoapEnv) {
        out.fault = true;
        // The parts may come in either order; others, such as detail, are skipped.
        while (nextChild(xml)) {
            if (xml.name() == QLatin1String("faultcode"))
                out.faultCode = textOnly(xml);
            else if (xml.name() == QLatin1String("faultstring"))
                out.faultString = textOnly(xml);
            else
                xml.skipCurrentElement();
        }
        // The body was well-formed in soundShape(), so an error here comes from the content, such
        // as an element inside faultstring.
        out.valid = !xml.hasError();
        return out;
    }
    // The response element; its first part is the result. A response without a part
    // answers the empty string.
    if (nextChild(xml))
        out.result = elementText(xml);
    // Reading stops after the first part; later parts are not looked at.
    out.valid = !xml.hasError();
    return out;
}

// The endpoint named by a service description: service > port > address@location.
QString endpointFromWSDL(const QByteArray &aBody, const QString &aService, const QString &aPort) {
    QXmlStreamReader xml(aBody);
    QString location;
    // The two flags stand for the position in the tree. With service "Nuvservice" and port
    // "NuvPort", an address counts only between the start and end tags of that port inside that
    // service.
    bool inService = false;
    bool inPort = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD)
            return QString();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = xml.name();
            const QStringView attr = xml.attributes().value(QStringLiteral("name"));
            // Each service element sets the flag anew, so one of another name switches it off. If
            // several addresses match, the last one wins.
            if (name == QLatin1String("service"))
                inService = attr == aService;
            else if (inService && name == QLatin1String("port"))
                inPort = attr == aPort;
            else if (inService && inPort && name == QLatin1String("address"))
                location = xml.attributes().value(QStringLiteral("location")).toString();
        } else if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("service"))
                inService = false;
            else if (xml.name() == QLatin1String("port"))
                inPort = false;
        }
    }
    // A description that breaks off after a matching address still yields nothing.
    return xml.hasError() ? QString() : location;
}

} // namespace

TnuvSoapAnswer ParseSoapAnswer(const QByteArray &aBody) {
    const SoapBody body = parseSoap(aBody);
    // The braces fill TnuvSoapAnswer by position, so its members must stay in this order.
    return {body.valid, body.fault, body.result, body.faultCode, body.faultString};
}

// The manager is a child of the client, so QObject deletes it after the destructor body has run.
TnuvSoapClient::TnuvSoapClient(QObject *aParent)
    : QObject(aParent)
    , FManager(new QNetworkAccessManager(this)) {}

TnuvSoapClient::~TnuvSoapClient() {
    // Calls still on their way end quietly: their callbacks belong to this object.
    const QList<QNetworkReply *> replies = FManager->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        // Disconnecting has to come first: abort() emits finished, which would otherwise run a
        // callback on a client that is being destroyed.
        reply->disconnect(this);
        reply->abort();
    }
}

QByteArray TnuvSoapClient::envelope(const QString &aOperation, const Params &aParams) {
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartDocument();
    // Namespaces written before the first element are declared on that element, so these four
    // prefixes hold for the whole envelope.
    xml.writeNamespace(kSoapEnv, QStringLiteral("SOAP-ENV"));
    xml.writeNamespace(kSoapEnc, QStringLiteral("SOAP-ENC"));
    xml.writeNamespace(kXsd, QStringLiteral("xsd"));
    xml.writeNamespace(kXsi, QStringLiteral("xsi"));
    xml.writeStartElement(kSoapEnv, QStringLiteral("Envelope"));
    xml.writeStartElement(kSoapEnv, QStringLiteral("Body"));
    xml.writeAttribute(kSoapEnv, QStringLiteral("encodingStyle"), kSoapEnc);
    // Body is already open here, so NS1 is declared on Body, just above the operation element that
    // uses it.
    xml.writeNamespace(NuvNamespace, QStringLiteral("NS1"));
    xml.writeStartElement(NuvNamespace, aOperation);
    for (const auto &[name, value] : aParams) {
        xml.writeStartElement(name);
        // The value "xsd:string" is plain text to the writer, so it relies on the prefix declared
        // above being spelled exactly "xsd".
        xml.writeAttribute(kXsi, QStringLiteral("type"), QStringLiteral("xsd:string"));
        // Markup characters are escaped here, so a value like a<b arrives as text.
        xml.writeCharacters(value);
        xml.writeEndElement();
    }
    xml.writeEndElement(); // operation
    xml.writeEndElement(); // Body
    xml.writeEndElement(); // Envelope
    xml.writeEndDocument();
    return body;
}

// A null aBody means GET, as used for the service description. A body that is present but empty
// would still be a POST.
QNetworkReply *TnuvSoapClient::send(const QUrl &aUrl, const QByteArray *aBody,
                                    const QString &aAction) {
    QNetworkRequest request(aUrl);
    // Read anew for each request, so a changed TimeoutMs takes effect with the next one. When it
    // expires Qt aborts the transfer, and the reply finishes with an error.
    request.setTransferTimeout(TimeoutMs);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A redirect is an answer of its own (an error), never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (!aBody)
        return FManager->get(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("text/xml; charset=utf-8"));
    // SOAP 1.1 wants the action in quotes, for example "urn:NuvIntf-NUV#nuv_application_run".
    request.setRawHeader("SOAPAction", '"' + aAction.toUtf8() + '"');
    return FManager->post(request, *aBody);
}

// The order of the tests matters: no HTTP answer, then a SOAP fault, then a bad status, then a
// body that is not SOAP. soapFault later decides which exception the caller gets.
TnuvSoapClient::Outcome TnuvSoapClient::readAnswer(QNetworkReply *aReply, const QByteArray &aBody) {
    Outcome outcome;
    const QVariant statusValue = aReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.isValid() ? statusValue.toInt() : 0;
    const QString host = aReply->url().host();
    // Without a status no HTTP answer came in at all, so only the network error can be reported.
    if (status == 0) {
        outcome.error = QStringLiteral("Error connecting to the update server %1: %2")
                            .arg(host, aReply->errorString());
        return outcome;
    }
    const SoapBody soap = parseSoap(aBody);
    // Tested before the status, because SOAP 1.1 sends faults with HTTP 500 and the fault text
    // says more than the number.
    if (soap.valid && soap.fault) {
        outcome.soapFault = true;
        // The fault text is preferred, then the fault code, then a fixed sentence, so the error is
        // not left empty.
        outcome.error = soap.faultString.isEmpty() ? soap.faultCode : soap.faultString;
        if (outcome.error.isEmpty())
            outcome.error = QStringLiteral("The update service answered with a fault");
        return outcome;
    }
    if (status != 200) {
        // Without a reason phrase the last placeholder becomes empty and trimmed() takes away the
        // blank before it, leaving "HTTP 502".
        outcome.error =
            QStringLiteral("The update server %1 answered HTTP %2 %3")
                .arg(host)
                .arg(status)
                .arg(aReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                .trimmed();
        return outcome;
    }
    if (!soap.valid) {
        outcome.soapFault = true;
        outcome.error =
            QStringLiteral("The answer of the update server %1 is not a SOAP message").arg(host);
        return outcome;
    }
    outcome.ok = true;
    outcome.result = soap.result;
    return outcome;
}

void TnuvSoapClient::post(const QString &aOperation, const Params &aParams,
                          std::function<void(const Outcome &)> aDone) {
    // The callback calls post() again, which ends after one round because resolveEndpoint() fills
    // URL before it reports success. Calls started before the first description has arrived each
    // fetch it themselves.
    if (URL.isEmpty() && !WSDLLocation.isEmpty()) {
        resolveEndpoint([this, aOperation, aParams, aDone](const Outcome &aResolved) {
            if (!aResolved.ok)
                aDone(aResolved);
            else
                post(aOperation, aParams, aDone);
        });
        return;
    }
    const QUrl url(URL);
    if (!usableUrl(url)) {
        Outcome outcome;
        outcome.error = addressError(URL);
        // This reports before post() has returned. Both callers allow for that, call() with its
        // done flag and callAsync() with its returned flag.
        aDone(outcome);
        return;
    }
    const QByteArray body = envelope(aOperation, aParams);
    QNetworkReply *reply = send(url, &body, NuvNamespace + QLatin1Char('#') + aOperation);
    // The buffer is shared by the two handlers, which outlive this function.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::readyRead, this, [reply, buffer] {
        // At most one byte beyond the limit is read, enough to tell a full answer from one that is
        // too large. With 1048570 bytes buffered, 7 more may be read; reaching 1048577 aborts the
        // reply.
        buffer->append(reply->read(kMaxAnswerSize + 1 - buffer->size()));
        if (buffer->size() > kMaxAnswerSize)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, this, [reply, buffer, aDone] {
        // The reply is still emitting its signal, so it must not be deleted directly.
        reply->deleteLater();
        // Picks up bytes that no readyRead has delivered yet; once the limit is passed nothing
        // more is read.
        if (buffer->size() < kMaxAnswerSize + 1)
            buffer->append(reply->read(kMaxAnswerSize + 1 - buffer->size()));
        Outcome outcome;
        // Tested before readAnswer(), which would otherwise judge a cut-off body and report the
        // wrong error.
        if (buffer->size() > kMaxAnswerSize) {
            outcome.soapFault = true;
            outcome.error = QStringLiteral("The answer of the update server %1 is too large")
                                .arg(reply->url().host());
        } else {
            outcome = readAnswer(reply, *buffer);
        }
        aDone(outcome);
    });
}

void TnuvSoapClient::resolveEndpoint(std::function<void(const Outcome &)> aDone) {
    const QUrl url(WSDLLocation);
    if (!usableUrl(url)) {
        Outcome outcome;
        outcome.error = addressError(WSDLLocation);
        aDone(outcome);
        return;
    }
    QNetworkReply *reply = send(url, nullptr, QString());
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, aDone] {
        reply->deleteLater();
        Outcome outcome;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 0) {
            // With no status readAnswer() returns before it looks at the body, so an empty one
            // will do.
            aDone(readAnswer(reply, QByteArray()));
            return;
        }
        if (status != 200) {
            outcome.error = QStringLiteral("The service description %1 could not be read (HTTP %2)")
                                .arg(reply->url().toDisplayString())
                                .arg(status);
            aDone(outcome);
            return;
        }
        // A description longer than the limit is cut; broken off inside an element it is no longer
        // well-formed, and the endpoint comes back empty.
        const QString endpoint = endpointFromWSDL(reply->read(kMaxAnswerSize),
                                                  Service.isEmpty() ? NuvWSDLService : Service,
                                                  Port.isEmpty() ? NuvWSDLPort : Port);
        if (endpoint.isEmpty()) {
            // An unreadable description is a network error, but one that was read and names no
            // endpoint counts as a SOAP error.
            outcome.soapFault = true;
            outcome.error = QStringLiteral("The service description %1 names no endpoint")
                                .arg(reply->url().toDisplayString());
            aDone(outcome);
            return;
        }
        // Must be set before aDone runs, since the repeated post() would otherwise ask for the
        // description again.
        URL = endpoint;
        outcome.ok = true;
        aDone(outcome);
    });
}

namespace {
// The error that an outcome which is not a result stands for.
template <class Outcome> std::exception_ptr errorOf(const Outcome &aOutcome) {
    // A template, because Outcome is a private type of TnuvSoapClient: a free function cannot name
    // it but can deduce it. A null pointer stands for success.
    if (aOutcome.ok)
        return nullptr;
    if (aOutcome.soapFault)
        return std::make_exception_ptr(ESOAPError(aOutcome.error));
    return std::make_exception_ptr(ENetworkError(aOutcome.error));
}
} // namespace

QString TnuvSoapClient::call(const QString &aOperation, const Params &aParams) {
    Outcome outcome;
    bool done = false;
    QEventLoop loop;
    post(aOperation, aParams, [&](const Outcome &aOutcome) {
        outcome = aOutcome;
        done = true;
        loop.quit();
    });
    // If post() has already reported, quit() came before the loop was running and had no effect;
    // exec() would then wait with nothing left to end it.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (const std::exception_ptr error = errorOf(outcome))
        std::rethrow_exception(error);
    return outcome.result;
}

void TnuvSoapClient::callAsync(const QString &aOperation, const Params &aParams, Done aDone) {
    // An address that cannot be used fails before anything is sent; the caller still
    // hears of it only after this call returned, like of any other outcome.
    auto returned = std::make_shared<bool>(false);
    post(aOperation, aParams, [this, aDone, returned](const Outcome &aOutcome) {
        const std::exception_ptr error = errorOf(aOutcome);
        const QString result = aOutcome.result;
        // An unusable address reports while post() is still running, so the flag is false and the
        // callback is queued. An answer from the network comes later, finds it true and is passed
        // on directly.
        if (*returned)
            aDone(result, error);
        else
            QMetaObject::invokeMethod(
                this, [aDone, result, error] { aDone(result, error); }, Qt::QueuedConnection);
    });
    *returned = true;
}

// ---------------------------------------------------------------------------------------

namespace {

// FClient is the client in use in either case. FOwned is filled only when GetNUV() created the
// client, and then both point to the same object; a client passed in must outlive the proxy.
class TnuvNUVProxy : public NUV {
public:
    TnuvNUVProxy(std::unique_ptr<TnuvSoapClient> aOwned, TnuvSoapClient *aClient)
        : FOwned(std::move(aOwned))
        , FClient(aClient) {}

    QString nuv_application_run(const QString &aAppName) override {
        // The parameter names become the element names in the envelope, so they are part of what
        // the service receives.
        return FClient->call(QStringLiteral("nuv_application_run"),
                             {{QStringLiteral("aAppName"), aAppName}});
    }

    QString nuv_application_getupdate(const QString &aAppName, const QString &aVersion) override {
        return FClient->call(
            QStringLiteral("nuv_application_getupdate"),
            {{QStringLiteral("aAppName"), aAppName}, {QStringLiteral("aVersion"), aVersion}});
    }

private:
    std::unique_ptr<TnuvSoapClient> FOwned;
    TnuvSoapClient *FClient;
};

} // namespace

std::shared_ptr<NUV> GetNUV(bool aUseWSDL, const QString &aAddr, TnuvSoapClient *aRIO) {
    std::unique_ptr<TnuvSoapClient> owned;
    TnuvSoapClient *client = aRIO;
    if (!client) {
        owned = std::make_unique<TnuvSoapClient>();
        client = owned.get();
    }
    if (aUseWSDL) {
        client->WSDLLocation = aAddr;
        client->Service = NuvWSDLService;
        client->Port = NuvWSDLPort;
        // post() turns to the description only while URL is empty, so an address left in a reused
        // client would win over it.
        client->URL.clear();
    } else {
        // WSDLLocation may keep an older value here, because post() ignores it as long as URL is
        // set.
        client->URL = aAddr;
    }
    // client was taken from owned before the move and stays valid, since only the ownership
    // changes hands.
    return std::make_shared<TnuvNUVProxy>(std::move(owned), client);
}
