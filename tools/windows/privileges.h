#pragma once
#include <string>

#include "tools/common/tool_failure.h"

// Enables the backup and restore privileges in this process's token, which an elevated
// administrator holds and a standard user does not. With them a key of the system's own can be
// written through REG_OPTION_BACKUP_RESTORE without touching its owner or access list.
// False when the token lacks either privilege.
bool enableBackupAndRestorePrivileges();

// True when this process runs with an administrator's full token (elevated).
bool processIsElevated();

// The refusal of a step by Windows with the Win32 error code it gave: words first, then details
// followed by the code as Windows words it. Advice to elevate only where the code is a refusal
// of rights and this process is not elevated.
ToolFailure windowsRefusal(const std::string& words, const std::string& details,
                           unsigned long error);

// Enables the backup and restore privileges that changing an endpoint's effects needs, or throws
// the refusal of task ("changing a sound device's effects"): advice to elevate when not
// elevated, otherwise that the account lacks them.
void requireAdministratorRights(const std::string& task);
