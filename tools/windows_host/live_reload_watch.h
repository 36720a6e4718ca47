#pragma once
#include <cstdio>
#include <string>

#include "host/effect_host.h"

struct LiveReloadWatch {
    std::string readyPath;     // written once the output has settled on the profile loaded at lock
    double maxSeconds = 10.0;  // how long after that to wait for the output to change, > 0
    double minChangeDb = 3.0;  // how far the settled level must move to count as a new set-up, dB
};

// Plays a steady 1 kHz tone at -30 dB full scale through a started host at the pace of a real
// device (one period per period's duration), settles for a second, measures the output level,
// writes watch.readyPath and then waits, for at most watch.maxSeconds, until the output departs
// from that level (as it does when a new set-up takes over), lets it settle again and measures
// it anew. Reports each step on report. True when the settled level moved by at least
// watch.minChangeDb and the sound went on smoothly meanwhile (no silent period, no run of zeros,
// no sample step above 1.5 times the steady ones, no peak more than 1 dB above the steady ones);
// false on a timeout, a smaller change, a drop-out, a jump or a burst, or when the ready file
// cannot be written.
bool watchForReload(EffectHost& host, const HostStream& stream, const LiveReloadWatch& watch,
                    std::FILE* report);
