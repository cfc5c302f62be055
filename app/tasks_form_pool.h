#pragma once

// Shows the bulk task entry dialog modally; answers true when it created tasks.
bool ShowTasksPool();
