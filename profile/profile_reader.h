#pragma once
#include <array>
#include <cstdint>
#include <string>

// The listener profile, written by another program and only ever read here.
inline constexpr char profilePath[] = "C://ProgramData//Velomar Workspace//configuration.txt";

// Lines 2 and 3 of an audiogram profile, each value in the order it stands on its line.
struct AudiogramLines {
    std::array<float, 12> line2;
    std::array<float, 12> line3;
};

// Lines 3 and 2 of an age profile, in this order.
struct AgeLines {
    std::int32_t line3;
    std::int32_t age;
};

// The operations without a path read profilePath; the ones with a path read that file (a path
// on drive C resolves through the platform's drive mapping). Failures are thrown as
// std::invalid_argument ("invalid stof argument", "invalid stoi argument") or
// std::out_of_range ("stof argument out of range", "stoi argument out of range").
bool isAudiogramProfile();
bool isAudiogramProfile(const std::string& path);
AudiogramLines readAudiogram();
AudiogramLines readAudiogram(const std::string& path);
AgeLines readAgeProfile();
AgeLines readAgeProfile(const std::string& path);
std::array<float, 12> parseTwelveNumbers(const std::string& line);
