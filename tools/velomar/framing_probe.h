#pragma once
#include <memory>
#include <vector>

#include "host/effect_host.h"
#include "host/module_loader.h"

// Tells, frame by frame, where an effect's output carries processed samples and where it is the
// silence of a framing that has nothing to deliver yet. It drives an effect of its own, from the
// same module, in mono at the stream's rate and period, fed noise: the effect delivers no exact
// zero for noise, and its framing (the same for every channel) depends only on the calls' sizes,
// so an effect driven with calls of the same sizes delivers at exactly the same frames.
class FramingProbe {
  public:
    // Throws ToolFailure (bad input) when the effect cannot be created or started.
    FramingProbe(ApoModule& module, const std::string& modulePath, FLOAT framesPerSecond,
                 UINT32 periodFrames);

    // One call of frames frames (at most the period), as made to the stream's effect: element j
    // of the result is true where frame j of that call's output is processed.
    const std::vector<bool>& process(UINT32 frames);

    // UnlockForProcess; throws ToolFailure (bad input) on failure.
    void stop();

  private:
    std::unique_ptr<EffectHost> host;
    std::vector<float> noise;
    std::vector<float> output;
    std::vector<bool> delivered;
};
