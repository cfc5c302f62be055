#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// The maker's update web service: SOAP 1.1, RPC style with SOAP encoding, over HTTP POST.

extern const QString NuvNamespace;    // "urn:NuvIntf-NUV"
extern const QString NuvEndpointPath; // "/scripts/nuv_services.php"
extern const QString NuvWSDLPath;     // "/scripts/nuv.wsdl"
extern const QString NuvWSDLService;  // "Nuvservice"
extern const QString NuvWSDLPort;     // "NuvPort"

// The service interface. Both operations raise ENetworkError for a transport failure or
// an HTTP error without a SOAP answer, and ESOAPError for a SOAP fault or an answer that
// is not SOAP.
class NUV {
public:
    virtual ~NUV() = default;
    virtual QString nuv_application_run(const QString &aAppName) = 0;
    virtual QString nuv_application_getupdate(const QString &aAppName, const QString &aVersion) = 0;
};

// The SOAP client: builds the envelope of one operation, posts it and reads the string
// result (or the fault) from the answer. Its caller gives the address and the time-out.
// call() waits in a local event loop that keeps repaints and timers going but holds user
// input back until the answer is in; callAsync() does not wait.
class TnuvSoapClient : public QObject {
public:
    explicit TnuvSoapClient(QObject *aParent = nullptr);
    ~TnuvSoapClient() override;

    // The endpoint. With a service description instead, WSDLLocation, Service and Port
    // name it, and the endpoint is read from the description at the first call.
    QString URL;
    QString WSDLLocation;
    QString Service;
    QString Port;
    // How long one HTTP exchange may take.
    int TimeoutMs = 90000;

    using Params = QList<QPair<QString, QString>>;
    // The operation's string result; raises as described at NUV.
    QString call(const QString &aOperation, const Params &aParams);

    // The same without waiting: aDone gets the result, or the error (ENetworkError or
    // ESOAPError, as call() would raise it) and an empty result. It is called on this
    // object's thread, never before callAsync returns, and never after this object is
    // destroyed.
    using Done = std::function<void(const QString &aResult, std::exception_ptr aError)>;
    void callAsync(const QString &aOperation, const Params &aParams, Done aDone);

    // The request body of an operation (for tests and for reading along).
    static QByteArray envelope(const QString &aOperation, const Params &aParams);

private:
    struct Outcome {
        bool ok = false;
        bool soapFault = false;
        QString result;
        QString error;
    };
    void post(const QString &aOperation, const Params &aParams,
              std::function<void(const Outcome &)> aDone);
    void resolveEndpoint(std::function<void(const Outcome &)> aDone);
    QNetworkReply *send(const QUrl &aUrl, const QByteArray *aBody, const QString &aAction);
    static Outcome readAnswer(QNetworkReply *aReply, const QByteArray &aBody);

    QNetworkAccessManager *FManager;
};

// What an answer body of the service holds: Envelope > Body > (Fault | operation response >
// result). valid is false for a body that is not such a SOAP message.
struct TnuvSoapAnswer {
    bool valid = false;
    bool fault = false;
    QString result;
    QString faultCode;
    QString faultString;
};
TnuvSoapAnswer ParseSoapAnswer(const QByteArray &aBody);

// The service interface on a SOAP client. With aUseWSDL aAddr is the address of the
// service description (on the update server, "/scripts/nuv.wsdl"), otherwise that of the
// endpoint. aRIO is an existing client, which stays the caller's (with its time-out);
// without one a new client lives as long as the interface.
std::shared_ptr<NUV> GetNUV(bool aUseWSDL, const QString &aAddr, TnuvSoapClient *aRIO = nullptr);
