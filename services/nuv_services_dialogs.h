#pragma once

#include <functional>

class TnuvServices;

// The parts of the services object that show windows, in the widgets library so that the
// core services link no user interface.

// The update check of the settings dialog's "Check Now!": asks the update service without
// waiting and returns; once the answer is in, shows the outcome in a message dialog and,
// when the user accepts a newer version, starts the updater (callApplicationUpdate). An
// error of the service call shows in the general error display. aDone, when given, then
// learns whether the updater was started. A call while another check still waits for the
// service answers false at once, shows nothing and never calls aDone.
bool callCheckForUpdatesWithDialogs(TnuvServices &aServices,
                                    std::function<void(bool aUpdaterStarted)> aDone = {});
// Starts the updater beside this program's executable, elevated, with "appid=<appid>".
void callApplicationUpdate(TnuvServices &aServices);
