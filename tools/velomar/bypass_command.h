#pragma once

// velomar bypass on|off: the PipeWire export's compensation passes the sound through unchanged
// at the same latency (on) or compensates again (off), crossfaded so that nothing clicks; the
// running Velomar device takes it at once and the export keeps it. Returns the exit status;
// failures (no export) throw ToolFailure.
int bypassCommand(bool on);
