// Puts the process-wide scheduler variables back to their values at program start.
#pragma once

void ResetSchedulerState();
