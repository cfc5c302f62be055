/*
 * Builds an error, encoding what() from FMessage because aMessage is already moved from.
 */
#include "nuv_errors.h"

ENuvError::ENuvError(QString aClassName, QString aMessage)
    : FClassName(std::move(aClassName))
    , FMessage(std::move(aMessage))
    , FWhat(FMessage.toUtf8()) {}
