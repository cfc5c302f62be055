/*
 * Reports whether the show command was answered; the response texts themselves go unread.
 */
#include "tasks_instance.h"

#include "nuv_services.h"

#include <QStringList>

namespace TtasksInstance {

bool HandOverToRunning() {
    QStringList response;
    return TnuvServices::sendApplicationCommand(ServerName, ShowCommand, QStringList(), response);
}

} // namespace TtasksInstance
