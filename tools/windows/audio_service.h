#pragma once
#include <string>

enum class RestartOutcome { restarted, noService };

// Restarts the Windows Audio service (Audiosrv) through the Service Control Manager, so that the
// audio engine builds every endpoint's effects anew: stop, wait until stopped, start, wait until
// running (each wait bounded). noService where the system has no such service. Failures are
// thrown as ToolFailure.
RestartOutcome restartAudioService();

// After attach or detach changed an endpoint: restarts the service (unless restart is false, as
// with --no-restart) and says on standard output when the change applies.
void applyEndpointChanges(bool restart);
