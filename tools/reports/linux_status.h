#pragma once

// velomar status on Linux: the installed profile (as profileStatusCommand says it), then the
// PipeWire export: its configuration, the running Velomar node and its values, and whether each
// holds the installed profile's. With json: {"profile", "working", "pipewire": {"configuration",
// "device", "configurationAgrees", "node", "controls", "nodeAgrees"}}. Exit status as
// profileStatusCommand's.
int linuxStatusCommand(bool json);
