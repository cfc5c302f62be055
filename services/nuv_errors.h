#pragma once

#include <QString>
#include <exception>

// The program's errors: a kind (the class name the log and the error box know it by)
// and a message. An error raised by a user action reaches the general error display
// (TnuvApplication::notify), which shows the message and returns to the event loop.
class ENuvError : public std::exception {
public:
    ENuvError(QString aClassName, QString aMessage);

    const QString &className() const noexcept { return FClassName; }
    const QString &message() const noexcept { return FMessage; }
    const char *what() const noexcept override { return FWhat.constData(); }

private:
    QString FClassName;
    QString FMessage;
    QByteArray FWhat;
};

// The kinds the program raises. Each keeps its own class name so that log lines and
// tests can tell them apart.
#define NUV_DECLARE_ERROR(Name)                                                                    \
    class Name : public ENuvError {                                                                \
    public:                                                                                        \
        explicit Name(const QString &aMessage)                                                     \
            : ENuvError(QStringLiteral(#Name), aMessage) {}                                        \
    }

NUV_DECLARE_ERROR(EConvertError);     // bad date or time parts ("Invalid argument to time encode")
NUV_DECLARE_ERROR(EArgumentError);    // a value outside what a routine accepts
NUV_DECLARE_ERROR(EDatabaseError);    // data access misuse ("... closed dataset")
NUV_DECLARE_ERROR(ESQLiteError);      // the database engine's own failures
NUV_DECLARE_ERROR(EIniFileException); // the settings file cannot be written
NUV_DECLARE_ERROR(EListError);        // collection misuse ("Duplicates not allowed")
NUV_DECLARE_ERROR(EInOutError);       // a file that cannot be created or written
NUV_DECLARE_ERROR(ENetworkError);     // transport failures of web service calls
NUV_DECLARE_ERROR(ESOAPError);        // a SOAP fault or an answer that is not SOAP
