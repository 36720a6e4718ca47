#pragma once

// This program's process id, and whether a process of that id runs on this computer now (true
// too when it runs under another account), so that a record a running program keeps is told from
// one a crashed program left.
unsigned currentProcessId();
bool processRuns(unsigned id);
