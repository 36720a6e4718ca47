// The LV2 face of the stereo compensation and of its aligned pass-through: ports, instantiation
// and run.
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <new>

#include "lv2/aligned_pass_through.h"
#include "lv2/stereo_compensation.h"

namespace {

// LV2 hosts know the plugin by this string, which has to equal the URI in its description.
constexpr const char* pluginUri = "urn:velomar:lv2:hearing-compensation";
constexpr const char* passThroughUri = "urn:velomar:lv2:aligned-pass-through";

// Port indices, in the order of the plugin's description.
enum Port : uint32_t {
    inLeftPort = 0,
    inRightPort,
    outLeftPort,
    outRightPort,
    formPort,
    agePort,
    // Five ports for each ear, one per level: 6 to 10 left, 11 to 15 right, which puts latency at
    // 16 and enabled at 17. An entry inserted earlier would shift these numbers away from the
    // description.
    firstLeftPort,
    firstRightPort = firstLeftPort + 5,
    latencyPort = firstRightPort + 5,
    enabledPort,
    portCount
};

// The port pointers refer to the host's memory and are null until connectPort stores them, so
// readers have to allow for null.
struct Plugin {
    const float* inLeft = nullptr;
    const float* inRight = nullptr;
    float* outLeft = nullptr;
    float* outRight = nullptr;
    const float* form = nullptr;
    const float* age = nullptr;
    const float* left[5] = {};
    const float* right[5] = {};
    float* latency = nullptr;
    const float* enabled = nullptr;
    // Kept because activate is not given the rate but has to prepare again.
    double hostRate = designSampleRate;
    StereoCompensation compensation;
};

float valueOf(const float* port, float unconnected) {
    return port ? *port : unconnected;
}

CompensationControls controlsOf(const Plugin& plugin) {
    CompensationControls controls;
    controls.form = valueOf(plugin.form, 0.0f);
    controls.age = valueOf(plugin.age, 18.0f);
    for (int k = 0; k < 5; ++k) {
        controls.left[k] = valueOf(plugin.left[k], 0.0f);
        controls.right[k] = valueOf(plugin.right[k], 0.0f);
    }
    return controls;
}

// Where the bands do not all sit at their prescribed centres, the host's log says so.
// Toggled as LV2 reads it: above 0 is on. Unconnected or not a number, the default: processing.
bool processingOf(const Plugin& plugin) {
    // Written as a negated <= for the sake of NaN: NaN <= 0 is false, so the result is true, where
    // a plain > 0 would bypass.
    return !plugin.enabled || !(*plugin.enabled <= 0.0f);
}

void tellHost(const LV2_Feature* const* features, double hostRate,
              const StereoCompensation& compensation) {
    const BandFilter* moved = nullptr;
    // The first filter, in the array's order, that is designed for another rate than the host's is
    // the one reported.
    for (const BandFilter& filter : compensation.processor(0).filters)
        if (filter.sampleRate != hostRate && !moved) moved = &filter;
    if (!moved) return;
    LV2_Log_Log* log = nullptr;
    LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_LOG__log) == 0)
            log = static_cast<LV2_Log_Log*>(features[i]->data);
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*>(features[i]->data);
    }
    // The logger needs the URID map to name its message types, so without either feature the
    // warning is dropped and instantiation goes on.
    if (!log || !map) return;
    LV2_Log_Logger logger;
    lv2_log_logger_init(&logger, map, log);
    // A filter's frequencies scale with the rate it is run at: one designed for twice the host's
    // rate gives log2(2) = 1, so it sits an octave low.
    const double octaves = std::log2(moved->sampleRate / hostRate);
    // A differing design rate comes from designRateFor and concerns the whole set, as at a host
    // rate below 32000 Hz; an equal one means that the filter itself was given another rate.
    if (compensation.designRate() != hostRate)
        lv2_log_warning(&logger,
                        "velomar: the host runs at %.0f Hz, where the top band does not fit: the "
                        "bands are designed for %.0f Hz and sit %.2f octaves lower than "
                        "prescribed\n",
                        hostRate, moved->sampleRate, octaves);
    else
        lv2_log_warning(&logger,
                        "velomar: the host runs at %.0f Hz, too near twice the %.0f Hz band's "
                        "centre: the bands from there up are designed for %.0f Hz and sit %.2f "
                        "octaves lower than prescribed\n",
                        hostRate, moved->centreHz, moved->sampleRate, octaves);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
    auto* plugin = new (std::nothrow) Plugin;
    if (!plugin) return nullptr;
    plugin->hostRate = rate;
    // No port is connected yet, so the defaults serve until activate prepares again with the
    // host's controls. Preparing already here lets a lack of memory be reported as a null handle,
    // and gives tellHost filters to look at.
    if (!plugin->compensation.prepare(rate, CompensationControls{})) {
        delete plugin;
        return nullptr;
    }
    tellHost(features, rate, plugin->compensation);
    return plugin;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto* plugin = static_cast<Plugin*>(handle);
    auto* value = static_cast<float*>(data);
    switch (port) {
        case inLeftPort:
            plugin->inLeft = value;
            break;
        case inRightPort:
            plugin->inRight = value;
            break;
        case outLeftPort:
            plugin->outLeft = value;
            break;
        case outRightPort:
            plugin->outRight = value;
            break;
        case formPort:
            plugin->form = value;
            break;
        case agePort:
            plugin->age = value;
            break;
        case latencyPort:
            plugin->latency = value;
            break;
        case enabledPort:
            plugin->enabled = value;
            break;
        default:
            // Port 8 becomes left[2] and port 13 right[2], both the 1000 Hz level. A number
            // outside the known ports is ignored.
            if (port >= firstLeftPort && port < firstRightPort)
                plugin->left[port - firstLeftPort] = value;
            else if (port >= firstRightPort && port < latencyPort)
                plugin->right[port - firstRightPort] = value;
            break;
    }
}

void activate(LV2_Handle handle) {
    auto* plugin = static_cast<Plugin*>(handle);
    // A new stream starts as after a profile load, from the controls as they stand.
    plugin->compensation.prepare(plugin->hostRate, controlsOf(*plugin), processingOf(*plugin));
}

void run(LV2_Handle handle, uint32_t frames) {
    auto* plugin = static_cast<Plugin*>(handle);
    // Written before the check below, so that a host can learn the latency with no audio ports
    // connected.
    if (plugin->latency) *plugin->latency = static_cast<float>(StereoCompensation::latencyFrames);
    if (!plugin->inLeft || !plugin->inRight || !plugin->outLeft || !plugin->outRight) return;
    // Controls are read once, before the audio, so one call works with one set of values.
    plugin->compensation.update(controlsOf(*plugin));
    plugin->compensation.enable(processingOf(*plugin));
    plugin->compensation.process(plugin->inLeft, plugin->inRight, plugin->outLeft, plugin->outRight,
                                 frames);
}

void cleanup(LV2_Handle handle) {
    delete static_cast<Plugin*>(handle);
}

// Fields go in LV2's order; the two nulls are deactivate and extension_data, which the plugin does
// not provide.
const LV2_Descriptor descriptor = {pluginUri, instantiate, connectPort, activate,
                                   run,       nullptr,     cleanup,     nullptr};

enum PassThroughPort : uint32_t { passInPort = 0, passOutPort, passLatencyPort };

struct PassThrough {
    const float* in = nullptr;
    float* out = nullptr;
    float* latency = nullptr;
    AlignedPassThrough channel;
};

LV2_Handle instantiatePassThrough(const LV2_Descriptor*, double, const char*,
                                  const LV2_Feature* const*) {
    // The ring lies inside the object, so this is the one allocation, and the rate is not needed
    // because the delay is counted in samples.
    return new (std::nothrow) PassThrough;
}

void connectPassThroughPort(LV2_Handle handle, uint32_t port, void* data) {
    auto* plugin = static_cast<PassThrough*>(handle);
    auto* value = static_cast<float*>(data);
    if (port == passInPort) plugin->in = value;
    if (port == passOutPort) plugin->out = value;
    if (port == passLatencyPort) plugin->latency = value;
}

// Without the restart, the tail of the previous stream would come out at the start of the new one.
void activatePassThrough(LV2_Handle handle) {
    static_cast<PassThrough*>(handle)->channel.restart();
}

void runPassThrough(LV2_Handle handle, uint32_t frames) {
    auto* plugin = static_cast<PassThrough*>(handle);
    if (plugin->latency) *plugin->latency = static_cast<float>(AlignedPassThrough::latencyFrames);
    if (plugin->in && plugin->out) plugin->channel.process(plugin->in, plugin->out, frames);
}

void cleanupPassThrough(LV2_Handle handle) {
    delete static_cast<PassThrough*>(handle);
}

const LV2_Descriptor passThroughDescriptor = {passThroughUri,         instantiatePassThrough,
                                              connectPassThroughPort, activatePassThrough,
                                              runPassThrough,         nullptr,
                                              cleanupPassThrough,     nullptr};

}  // namespace

// Hosts count index up from 0 until they get null, so the indices must leave no gap.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    if (index == 0) return &descriptor;
    return index == 1 ? &passThroughDescriptor : nullptr;
}
