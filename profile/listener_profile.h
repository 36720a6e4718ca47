#pragma once
#include <array>
#include <cstdint>

// The frequencies of an audiogram, in Hz, in the order a profile lists them.
inline constexpr std::array<int, 5> audiogramFrequenciesHz = {250, 500, 1000, 2000, 4000};

// Hearing levels of one ear in dB HL, one per audiogram frequency.
using EarLevels = std::array<float, audiogramFrequenciesHz.size()>;

// The listener profile: an audiogram of both ears (left for channel 0, right for channel 1), or
// the listener's age in years. Levels are single precision, as the profile file holds them.
struct ListenerProfile {
    enum class Form { audiogram, age };
    Form form = Form::age;
    EarLevels left{};
    EarLevels right{};
    std::int32_t age = 18;

    static ListenerProfile audiogram(const EarLevels& left, const EarLevels& right) {
        return ListenerProfile{Form::audiogram, left, right, 0};
    }
    static ListenerProfile ofAge(std::int32_t years) {
        return ListenerProfile{Form::age, {}, {}, years};
    }
    bool isAudiogram() const { return form == Form::audiogram; }
};

// "audiogram" or "age", as reports and the page name the forms.
inline const char* formName(ListenerProfile::Form form) {
    return form == ListenerProfile::Form::audiogram ? "audiogram" : "age";
}
