// The built bundle in a small LV2 host of lilv's making, as a desktop host runs it: controls
// changed between any two runs, a slider dragged, any host rate.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* pluginUri = "urn:velomar:lv2:hearing-compensation";
constexpr uint32_t latencyFrames = 512;

struct Stereo {
    std::vector<float> left, right;
};

// One instance of a plugin of the bundle at a host rate, every port connected, controls at their
// defaults.
class HostedPlugin {
  public:
    explicit HostedPlugin(double rate, const char* pluginUri = ::pluginUri)
        : world(lilv_world_new()) {
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, VELOMAR_LV2_BUNDLE);
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, pluginUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (!plugin) return;
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        values.resize(ports);
        std::vector<float> minimum(ports), maximum(ports);
        lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), values.data());
        for (float& v : values)
            if (std::isnan(v)) v = 0.0f;
        instance = lilv_plugin_instantiate(plugin, rate, nullptr);
        if (!instance) return;
        for (uint32_t p = 0; p < ports; ++p) lilv_instance_connect_port(instance, p, &values[p]);
        lilv_instance_activate(instance);
    }
    ~HostedPlugin() {
        if (instance) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        lilv_world_free(world);
    }
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    bool loaded() const { return instance != nullptr; }

    // A host stopping the stream and starting it again.
    void reactivate() {
        lilv_instance_deactivate(instance);
        lilv_instance_activate(instance);
    }

    float& control(const char* symbol) {
        LilvNode* name = lilv_new_string(world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, name);
        lilv_node_free(name);
        return values.at(port ? lilv_port_get_index(plugin, port) : values.size());
    }

    // Runs in (one signal per audio input, as many audio outputs) through the plugin in host
    // blocks of block frames; before(frame) may change the controls ahead of the block starting at
    // that frame. The latency port is read after each run, and the largest difference from
    // latencyFrames kept in latencyError.
    std::vector<std::vector<float>> runChannels(const std::vector<std::vector<float>>& in,
                                                uint32_t block,
                                                const std::function<void(std::size_t)>& before) {
        LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
        LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
        std::vector<uint32_t> inputs, outputs;
        for (uint32_t p = 0; p < values.size(); ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            if (!lilv_port_is_a(plugin, port, audioClass)) continue;
            (lilv_port_is_a(plugin, port, inputClass) ? inputs : outputs).push_back(p);
        }
        lilv_node_free(audioClass);
        lilv_node_free(inputClass);
        const std::size_t frames = in.at(0).size();
        std::vector<std::vector<float>> out(outputs.size(), std::vector<float>(frames));
        std::vector<std::vector<float>> buffers(inputs.size() + outputs.size(),
                                                std::vector<float>(block));
        for (std::size_t k = 0; k < inputs.size(); ++k)
            lilv_instance_connect_port(instance, inputs[k], buffers[k].data());
        for (std::size_t k = 0; k < outputs.size(); ++k)
            lilv_instance_connect_port(instance, outputs[k], buffers[inputs.size() + k].data());
        for (std::size_t at = 0; at < frames; at += block) {
            const auto n = static_cast<uint32_t>(std::min<std::size_t>(block, frames - at));
            before(at);
            for (std::size_t k = 0; k < inputs.size(); ++k)
                std::copy_n(&in.at(k)[at], n, buffers[k].data());
            lilv_instance_run(instance, n);
            for (std::size_t k = 0; k < outputs.size(); ++k)
                std::copy_n(buffers[inputs.size() + k].data(), n, &out[k][at]);
            latencyError = std::max(
                latencyError, std::fabs(control("latency") - static_cast<float>(latencyFrames)));
        }
        return out;
    }
    Stereo run(const Stereo& in, uint32_t block, const std::function<void(std::size_t)>& before) {
        std::vector<std::vector<float>> out = runChannels({in.left, in.right}, block, before);
        return {std::move(out.at(0)), std::move(out.at(1))};
    }

    float latencyError = 0.0f;

  private:
    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<float> values;
};

// Test signals on both channels, seconds long at rate.
std::vector<float> tone(double seconds, double rate) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t t = 0; t < samples.size(); ++t)  // -20 dBFS at 1 kHz
        samples[t] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 1000.0 * t / rate + 1.0));
    return samples;
}
std::vector<float> noise(double seconds, double rate) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    uint32_t state = 7;
    for (float& s : samples) {  // uniform, peaks at -20 dBFS
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>(0.1 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
    }
    return samples;
}
using Signal = std::vector<float> (*)(double, double);

constexpr double rate = 48000.0;
constexpr std::size_t second = 48000;

// The controls of one run, set before the block that starts at a frame.
using Schedule = std::function<void(HostedPlugin&, std::size_t frame)>;

void audiogramOf(HostedPlugin& plugin, float level) {
    plugin.control("form") = 1.0f;
    for (const char* ear : {"left", "right"})
        for (const char* f : {"250", "500", "1000", "2000", "4000"})
            plugin.control((std::string(ear) + "_" + f).c_str()) = level;
}

struct Figures {
    std::size_t longestZeroRun = 0;  // after the latency
    double step = 0;                 // largest step while changing
    double stepRatio = 0;            // that over the largest in steady state
    double peakOverDb = 0;           // peak while changing over the larger steady peak, dB
};

// The figures of one channel for a change of controls over the frames [from, to): the output
// from the change until a second after it, by when it has reached the output through the latency
// and the gains' move to the new prescription, against a second of steady state before and a
// second after that.
Figures figuresOf(const std::vector<float>& out, std::size_t from, std::size_t to) {
    Figures f;
    std::size_t run = 0;
    for (std::size_t t = latencyFrames; t < out.size(); ++t) {
        run = out[t] == 0.0f ? run + 1 : 0;
        f.longestZeroRun = std::max(f.longestZeroRun, run);
    }
    const auto largest = [&](std::size_t a, std::size_t b, auto measure) {
        double m = 0;
        for (std::size_t t = a; t < b; ++t) m = std::max(m, measure(t));
        return m;
    };
    const auto step = [&](std::size_t t) { return std::fabs(double{out[t]} - out[t - 1]); };
    const auto peak = [&](std::size_t t) { return std::fabs(double{out[t]}); };
    const std::size_t heardUntil = to + second;
    const std::size_t settled = heardUntil + second / 2;
    const double steadyStep =
        std::max(largest(from - second, from, step), largest(settled, settled + second, step));
    const double steadyPeak =
        std::max(largest(from - second, from, peak), largest(settled, settled + second, peak));
    f.step = largest(from, heardUntil, step);
    f.stepRatio = f.step / steadyStep;
    f.peakOverDb = 20.0 * std::log10(largest(from, heardUntil, peak) / steadyPeak);
    return f;
}

struct ChangeCase {
    const char* what;
    Schedule schedule;
    std::size_t from, to;  // the frames over which the controls change
};

// From 2 s on, over a second for a sweep; every run long enough to settle afterwards.
const ChangeCase changes[] = {
    {"every level 30 -> 50 dB HL",
     [](HostedPlugin& p, std::size_t t) { audiogramOf(p, t < 2 * second ? 30.0f : 50.0f); },
     2 * second, 2 * second},
    {"age 40 -> 75",
     [](HostedPlugin& p, std::size_t t) { p.control("age") = t < 2 * second ? 40.0f : 75.0f; },
     2 * second, 2 * second},
    {"left 1000 Hz swept 20 -> 80 dB HL over a second",
     [](HostedPlugin& p, std::size_t t) {
         if (t == 0) audiogramOf(p, 40.0f);
         const double along =
             std::clamp((static_cast<double>(t) - 2.0 * second) / second, 0.0, 1.0);
         p.control("left_1000") = static_cast<float>(20.0 + 60.0 * along);
     },
     2 * second, 3 * second},
    {"bypass on",
     [](HostedPlugin& p, std::size_t t) { p.control("enabled") = t < 2 * second ? 1.0f : 0.0f; },
     2 * second, 2 * second},
    {"bypass off, every level 50 dB HL",
     [](HostedPlugin& p, std::size_t t) {
         if (t == 0) audiogramOf(p, 50.0f);
         p.control("enabled") = t < 2 * second ? 0.0f : 1.0f;
     },
     2 * second, 2 * second},
    {"bypass on and off again 10 ms later, before the crossfade ends",
     [](HostedPlugin& p, std::size_t t) {
         p.control("enabled") = t >= 2 * second && t < 2 * second + second / 100 ? 0.0f : 1.0f;
     },
     2 * second, 2 * second + second / 100},
};

TEST(PluginInHost, KeepsSoundingWithoutAJumpThroughAChangeOrASweepOfTheControlsOrABypass) {
    for (const ChangeCase& c : changes) {
        for (Signal signal : {&tone, &noise}) {
            for (uint32_t block : {64u, 256u, 1024u}) {
                const std::string name = std::string(c.what) +
                                         (signal == &tone ? ", tone" : ", noise") + ", blocks of " +
                                         std::to_string(block);
                SCOPED_TRACE(name);
                HostedPlugin plugin(rate);
                ASSERT_TRUE(plugin.loaded());
                const std::vector<float> in = signal(5.5, rate);
                const Stereo out =
                    plugin.run({in, in}, block, [&](std::size_t t) { c.schedule(plugin, t); });
                EXPECT_EQ(plugin.latencyError, 0.0f);
                for (const std::vector<float>* channel : {&out.left, &out.right}) {
                    const Figures f = figuresOf(*channel, c.from, c.to);
                    std::printf("%s, %s: zero run %zu, step %.4f (%.2fx steady), peak %+.2f dB\n",
                                name.c_str(), channel == &out.left ? "left" : "right",
                                f.longestZeroRun, f.step, f.stepRatio, f.peakOverDb);
                    EXPECT_EQ(f.longestZeroRun, 0u);
                    EXPECT_LE(f.stepRatio, 1.5);
                    EXPECT_LE(f.peakOverDb, 1.0);
                }
            }
        }
    }
}

// Controls that differ but prescribe what is already applied leave every output sample as it
// would have been.
TEST(PluginInHost, AChangeThatPrescribesNothingNewLeavesTheOutputBitForBit) {
    struct Case {
        const char* what;
        std::function<void(HostedPlugin&)> before, after;
    } const cases[] = {
        {"a left-ear level while the age form is on",
         [](HostedPlugin& p) { p.control("age") = 65.0f; },
         [](HostedPlugin& p) { p.control("left_1000") = 60.0f; }},
        {"age 65 -> 65.4, the same whole year", [](HostedPlugin& p) { p.control("age") = 65.0f; },
         [](HostedPlugin& p) { p.control("age") = 65.4f; }},
        {"age 10 -> 15, both without age-related loss",
         [](HostedPlugin& p) { p.control("age") = 10.0f; },
         [](HostedPlugin& p) { p.control("age") = 15.0f; }},
        {"the same levels written again", [](HostedPlugin& p) { audiogramOf(p, 40.0f); },
         [](HostedPlugin& p) { audiogramOf(p, 40.0f); }},
    };
    const std::vector<float> in = noise(1.0, rate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostedPlugin unchanged(rate), changed(rate);
        ASSERT_TRUE(unchanged.loaded() && changed.loaded());
        const Stereo expected = unchanged.run({in, in}, 64, [&](std::size_t t) {
            if (t == 0) c.before(unchanged);
        });
        const Stereo out = changed.run({in, in}, 64, [&](std::size_t t) {
            if (t == 0) c.before(changed);
            if (t == second / 2) c.after(changed);
        });
        EXPECT_EQ(out.left, expected.left);
        EXPECT_EQ(out.right, expected.right);
    }
}

// An impulse a second decays through the float's subnormal range on its way to silence: those
// samples come out as 0, which every stage after the plugin handles at full speed.
TEST(PluginInHost, WritesNoSubnormalSample) {
    std::vector<float> in(3 * second);
    for (std::size_t t = 0; t < in.size(); t += second) in[t] = 0.5f;
    HostedPlugin plugin(rate);
    ASSERT_TRUE(plugin.loaded());
    audiogramOf(plugin, 40.0f);
    plugin.reactivate();
    const Stereo out = plugin.run({in, in}, 256, [](std::size_t) {});
    std::size_t subnormal = 0, nonZero = 0;
    for (const std::vector<float>* channel : {&out.left, &out.right})
        for (float v : *channel) {
            subnormal += std::fpclassify(v) == FP_SUBNORMAL;
            nonZero += v != 0.0f;
        }
    EXPECT_EQ(subnormal, 0u) << "of " << nonZero << " samples that are not 0";
    EXPECT_GT(nonZero, second / 2) << "the impulses come through";
}

// A stream started again (deactivate, activate) starts afresh from the controls as they stand,
// latency first, as an instance that never ran does.
TEST(PluginInHost, ActivatedAgainStartsAFreshStream) {
    const std::vector<float> in = noise(0.5, rate);
    HostedPlugin reused(rate), fresh(rate);
    ASSERT_TRUE(reused.loaded() && fresh.loaded());
    const auto sloping = [](HostedPlugin& p) {
        audiogramOf(p, 30.0f);
        p.control("left_4000") = 60.0f;
    };
    reused.run({in, in}, 256,
               [&](std::size_t t) { audiogramOf(reused, t < second / 4 ? 10.0f : 70.0f); });
    sloping(reused);
    reused.reactivate();
    sloping(fresh);
    fresh.reactivate();  // before its first run, so that it too starts from these controls
    const Stereo expected = fresh.run({in, in}, 256, [](std::size_t) {});
    const Stereo out = reused.run({in, in}, 256, [](std::size_t) {});
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
}

// At every host rate the bands are designed so that none can grow: near twice the top band's
// centre (32 kHz) and around where it takes its own design, and at the usual rates.
TEST(PluginInHost, GivesFiniteBoundedOutputWithoutDcAtEveryHostRate) {
    std::vector<double> rates;
    for (int r = 32000; r <= 32100; ++r) rates.push_back(r);
    for (int r = 35550; r <= 35560; ++r) rates.push_back(r);
    for (double r : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) rates.push_back(r);
    for (double hostRate : rates) {
        SCOPED_TRACE(hostRate);
        HostedPlugin plugin(hostRate);
        ASSERT_TRUE(plugin.loaded());
        audiogramOf(plugin, 50.0f);
        std::vector<float> in = noise(0.5, hostRate);
        const std::vector<float> sine = tone(0.5, hostRate);
        for (std::size_t t = 0; t < in.size(); ++t) in[t] += sine[t];
        const Stereo out = plugin.run({in, in}, 256, [](std::size_t) {});
        for (const std::vector<float>* channel : {&out.left, &out.right}) {
            double sum = 0, energy = 0;
            for (std::size_t t = latencyFrames; t < channel->size(); ++t) {
                const float v = (*channel)[t];
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f) << t << ": " << v;
                sum += v;
                energy += double{v} * v;
            }
            const double frames = static_cast<double>(channel->size() - latencyFrames);
            EXPECT_LT(std::fabs(sum / frames), 0.01) << "DC";
            EXPECT_GT(energy / frames, 1e-4) << "the signal comes through";
        }
    }
}

// Bypassed, the output is the input as it came (beyond full scale, subnormal, whatever it is)
// exactly the reported latency later: from the start when bypassed before the stream starts, and
// once the crossfade is over when switched while it plays.
TEST(PluginInHost, BypassedGivesTheInputUnchangedExactlyTheReportedLatencyLater) {
    std::vector<float> in = noise(3.0, rate);
    in[second / 2] = 1.5f;
    in[second / 2 + 1] = -3.0f;
    in[second / 2 + 2] = 1e-40f;
    const std::vector<float> other = tone(3.0, rate);
    struct Case {
        const char* what;
        std::size_t switchedAt;  // where bypass goes on; 0: before the stream starts
    } const cases[] = {{"bypassed from the start", 0}, {"bypassed after a second", second}};
    for (const Case& c : cases) {
        for (uint32_t block : {1u, 64u, 480u, 1024u}) {
            SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
            HostedPlugin plugin(rate);
            ASSERT_TRUE(plugin.loaded());
            audiogramOf(plugin, 40.0f);
            if (c.switchedAt == 0) {
                plugin.control("enabled") = 0.0f;
                plugin.reactivate();
            }
            std::size_t switched = 0;
            const Stereo out = plugin.run({in, other}, block, [&](std::size_t t) {
                if (t >= c.switchedAt && plugin.control("enabled") != 0.0f) {
                    plugin.control("enabled") = 0.0f;
                    switched = t;
                }
            });
            EXPECT_EQ(plugin.latencyError, 0.0f);
            const std::size_t exactFrom =
                c.switchedAt == 0 ? latencyFrames : switched + 960;  // 20 ms at 48 kHz
            std::size_t differing = 0;
            for (std::size_t t = exactFrom; t < in.size(); ++t) {
                differing += std::memcmp(&out.left[t], &in[t - latencyFrames], sizeof(float)) != 0;
                differing += out.right[t] != other[t - latencyFrames];
            }
            EXPECT_EQ(differing, 0u) << "from frame " << exactFrom;
            if (c.switchedAt == 0)
                for (std::size_t t = 0; t < latencyFrames; ++t) ASSERT_EQ(out.left[t], 0.0f) << t;
            else
                EXPECT_NE(out.left[switched - 1], in[switched - 1 - latencyFrames])
                    << "processing until the switch";
        }
    }
}

// The plugin for the channels of a device the compensation has no ear for: the input held to
// full scale (not a number as 0) exactly as late as the compensation, whatever the host's blocks.
TEST(PluginInHost, PassThroughGivesTheInputHeldToFullScaleAsLateAsTheCompensation) {
    std::vector<float> in = noise(1.0, rate);
    const float special[] = {1.5f, -3.0f, std::nanf(""), -INFINITY, 1e-40f, 1.0f, -1.0f};
    const float held[] = {1.0f, -1.0f, 0.0f, 0.0f, 1e-40f, 1.0f, -1.0f};
    for (std::size_t k = 0; k < std::size(special); ++k) in[1000 + k] = special[k];
    for (uint32_t block : {1u, 64u, 511u, 1024u}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        HostedPlugin passThrough(rate, "urn:velomar:lv2:aligned-pass-through");
        ASSERT_TRUE(passThrough.loaded());
        const std::vector<float> out =
            passThrough.runChannels({in}, block, [](std::size_t) {}).at(0);
        EXPECT_EQ(passThrough.latencyError, 0.0f);
        for (std::size_t t = 0; t < latencyFrames; ++t) ASSERT_EQ(out[t], 0.0f) << t;
        for (std::size_t t = latencyFrames; t < in.size(); ++t) {
            const std::size_t k = t - latencyFrames - 1000;
            const float expected = k < std::size(held) ? held[k] : in[t - latencyFrames];
            ASSERT_EQ(out[t], expected) << t;
        }
    }
}

}  // namespace
