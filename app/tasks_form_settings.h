#pragma once

class TtasksSettings;

// Shows the settings dialog modally. When it is confirmed, the preferences are saved to
// aSettings; answers whether it was confirmed.
bool ShowSettings(TtasksSettings *aSettings);
