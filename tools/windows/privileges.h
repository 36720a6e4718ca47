#pragma once

// Enables the backup and restore privileges in this process's token, which an elevated
// administrator holds and a standard user does not. With them a key of the system's own can be
// written through REG_OPTION_BACKUP_RESTORE without touching its owner or access list.
// False when the token lacks either privilege.
bool enableBackupAndRestorePrivileges();

// The one line that tells a user without those rights what to do.
inline constexpr char elevationNeeded[] = "run from an elevated prompt";
