/*
 * Loads a profile file into the channel processors and reports failure as a value. loadProfileInto
 * clears the result and calls load, which finds the form, reads the numbers and hands them to the
 * matching set-up.
 */
#include "profile/profile_loader.h"

namespace {

constexpr char unreadable[] = "cannot be read";

// The whole profile is read and checked before any processor changes, so a profile that cannot
// be used leaves the running set-up alone.
ProfileFailure load(ChannelProcessors& processors, const std::string& path, ProfileLoad& found,
                    SetUpStart start) {
    try {
        found.audiogram = isAudiogramProfile(path);
        if (found.audiogram) {
            const AudiogramLines lines = readAudiogram(path);
            ProfileFailure unusable{};
            if (!setUpFromAudiogram(processors, lines.line2, designSampleRate, &unusable, start))
                return unusable;
        } else {
            found.age = readAgeProfile(path).age;
            setUpFromAge(processors, found.age, designSampleRate, start);
        }
    } catch (const ProfileReadError& error) {
        return error.failure;
    } catch (...) {
        // loadProfileInto is noexcept, so an exception escaping here would end the process. The
        // non-null reason is what marks the load as failed.
        return ProfileFailure{ProfileFailure::Kind::invalidArgument, 0, 0, unreadable};
    }
    return ProfileFailure{};
}

}  // namespace

bool loadProfileInto(ChannelProcessors& processors, const std::string& path, ProfileLoad* found,
                     SetUpStart start) noexcept {
    ProfileLoad local;
    ProfileLoad& result = found != nullptr ? *found : local;
    result = ProfileLoad{};
    // load writes the form and age straight into result, so what it found stays there even when it
    // returns a failure.
    result.failure = load(processors, path, result, start);
    return result.failure.reason == nullptr;
}
