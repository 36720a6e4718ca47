/*
 * Exercises locking and unlocking on a well-formed pair of connections that each case spoils in
 * chosen ways. A LockCase lists faults, apply writes them one by one into a fresh Stream, and the
 * outcome of the lock and the APO's lock flag are compared with the row. The rows at the end of
 * the table combine faults of separate checks to pin which check comes first. Two more tests cover
 * unlocking and two threads competing for the lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/apo/apo_test_support.h"

namespace {

constexpr UINT32 periodFrames = 480;
constexpr DWORD channels = 2;
// Counted in floats, not bytes or frames: 480 * 2 = 960.
constexpr std::size_t bufferFloats = periodFrames * channels;

// One input and one output connection of 10 ms stereo at 48 kHz, in two buffers that touch
// without overlapping; every fault below spoils one aspect of it.
struct Stream {
    // Member order matters here: the APO takes the address of the record, and the descriptors take
    // addresses from the arena and the formats, so those are declared first. Since the object
    // points into itself, it is used where it was built and passed by reference.
    APO_REG_PROPERTIES registration = testRegistration();
    TestApo apo{&registration};
    // The input covers floats 0 to 959 and the output 960 to 1919, so the moved output buffers of
    // the faults also stay inside the arena.
    std::vector<float> arena = std::vector<float>(4 * bufferFloats);
    MediaTypeRef inputFormat{floatFormat(channels, 48000.0f)};
    MediaTypeRef outputFormat{floatFormat(channels, 48000.0f)};
    UndescribableMediaType undescribable;
    APO_CONNECTION_DESCRIPTOR input{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, bufferAt(0), periodFrames,
                                    inputFormat.get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    APO_CONNECTION_DESCRIPTOR output{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, bufferAt(bufferFloats),
                                     periodFrames, outputFormat.get(),
                                     APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    // Both entries name the same descriptor, so a count raised to 2 still finds a valid pointer in
    // the second place.
    APO_CONNECTION_DESCRIPTOR* inputs[2] = {&input, &input};
    APO_CONNECTION_DESCRIPTOR* outputs[2] = {&output, &output};
    UINT32 inputCount = 1;
    UINT32 outputCount = 1;
    // Kept apart from the arrays so that a fault can pass a null array.
    APO_CONNECTION_DESCRIPTOR** inputArray = inputs;
    APO_CONNECTION_DESCRIPTOR** outputArray = outputs;

    // The index counts floats, so bufferAt(960) lies 3840 bytes after the start. Descriptors hold
    // the address as an integer, hence the cast.
    UINT_PTR bufferAt(std::size_t floatIndex) {
        return reinterpret_cast<UINT_PTR>(arena.data() + floatIndex);
    }
    // Reads the fields at the time of the call, so whatever was applied before it takes effect.
    HRESULT lock() { return apo.LockForProcess(inputCount, inputArray, outputCount, outputArray); }
};

// Not every value breaks the stream by itself. inputsOptional, anyFormatAccepted, mixer and
// notInPlace change the rules that the other faults are judged by, and sameBuffer is an error only
// when the APO does not work in place.
enum class Fault {
    alreadyLocked,
    nullInputArray,
    nullFirstOutput,
    noInputs,
    inputsOptional,
    twoOutputs,
    outputChannelsDiffer,
    integerInput,
    inputRuleRefuses,
    anyFormatAccepted,
    undescribableOutput,
    inputWithoutFormat,
    outputWithoutFormat,
    badInputSignature,
    badOutputSignature,
    shortOutput,
    mixer,
    notInPlace,
    sameBuffer,
    outputInsideInput,
    connectionInfoFails,
};

// No other row expects this code, so seeing it shows that the hook's own result is passed through.
constexpr HRESULT connectionInfoFailure = E_FAIL;

// Returns void because ASSERT_EQ needs that. Faults are applied in the order listed, and some
// share a field: notInPlace replaces the flags while mixer adds to them, so mixer would be lost if
// it came first.
void apply(Stream& s, Fault fault) {
    switch (fault) {
        case Fault::alreadyLocked:
            // Takes the first lock for real, so this fault has to come before any that would make
            // a lock fail.
            ASSERT_EQ(s.lock(), S_OK);
            break;
        case Fault::nullInputArray:
            s.inputArray = nullptr;
            break;
        case Fault::nullFirstOutput:
            s.outputs[0] = nullptr;
            break;
        case Fault::noInputs:
            s.inputCount = 0;
            break;
        case Fault::inputsOptional:
            s.registration.u32MinInputConnections = 0;
            break;
        case Fault::twoOutputs:
            s.outputCount = 2;
            break;
        case Fault::outputChannelsDiffer:
            s.outputFormat = MediaTypeRef(floatFormat(3, 48000.0f, 0x7));
            // The assignment above released the old media type, so the descriptor has to be
            // pointed at the new one.
            s.output.pFormat = s.outputFormat.get();
            break;
        case Fault::integerInput:
            s.inputFormat = MediaTypeRef(pcm16Format(channels, 48000.0f));
            s.input.pFormat = s.inputFormat.get();
            break;
        case Fault::inputRuleRefuses:
            s.apo.refuseInputFormats = true;
            break;
        case Fault::anyFormatAccepted:
            s.apo.acceptAnyFormat = true;
            break;
        case Fault::undescribableOutput:
            s.output.pFormat = &s.undescribable;
            break;
        case Fault::inputWithoutFormat:
            s.input.pFormat = nullptr;
            break;
        case Fault::outputWithoutFormat:
            s.output.pFormat = nullptr;
            break;
        case Fault::badInputSignature:
            // A signature that is valid for the other connection structure, but not for a
            // descriptor.
            s.input.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE;
            break;
        case Fault::badOutputSignature:
            s.output.u32Signature = 0;
            break;
        case Fault::shortOutput:
            // 240 frames against the input's 480.
            s.output.u32MaxFrameCount = periodFrames / 2;
            break;
        case Fault::mixer:
            s.registration.Flags = static_cast<APO_FLAG>(s.registration.Flags | APO_FLAG_MIXER);
            break;
        case Fault::notInPlace:
            // Drops the in-place flag but keeps the must-match flags, so the format checks stay as
            // strict as before.
            s.registration.Flags = APO_FLAG_DEFAULT;
            break;
        case Fault::sameBuffer:
            s.output.pBuffer = s.input.pBuffer;
            break;
        case Fault::outputInsideInput:
            // Starts at float 958, one stereo frame before the input ends at 960, which is the
            // smallest overlap of whole frames.
            s.output.pBuffer = s.bufferAt(bufferFloats - channels);
            break;
        case Fault::connectionInfoFails:
            s.apo.connectionInfoResult = connectionInfoFailure;
            break;
    }
}

struct LockCase {
    const char* name;
    std::vector<Fault> faults;
    HRESULT result;
};

using F = Fault;
// The combined rows give the order of the checks: lock state, pointers, counts, formats,
// signatures, frame counts, overlap and then the derived validation. The input's signature is also
// judged before a missing output format. When the derived rule accepts any format, 3 output
// channels against 2 get past it and are stopped by the comparison with the cached format, which
// has a code of its own. Buffers that merely touch do not overlap.
const LockCase lockCases[] = {
    {"a well-formed stream locks", {}, S_OK},
    {"a second lock is refused", {F::alreadyLocked}, APOERR_APO_LOCKED},
    {"a missing input array", {F::nullInputArray}, E_POINTER},
    {"a missing first output descriptor", {F::nullFirstOutput}, E_POINTER},
    {"too few inputs", {F::noInputs}, APOERR_NUM_CONNECTIONS_INVALID},
    {"too many outputs", {F::twoOutputs}, APOERR_NUM_CONNECTIONS_INVALID},
    {"no inputs where none are needed", {F::inputsOptional, F::noInputs}, S_OK},
    {"output channels unlike the input's", {F::outputChannelsDiffer}, APOERR_FORMAT_NOT_SUPPORTED},
    {"an input outside the default rule", {F::integerInput}, APOERR_FORMAT_NOT_SUPPORTED},
    {"an input refused by the derived rule", {F::inputRuleRefuses}, APOERR_FORMAT_NOT_SUPPORTED},
    {"an output that cannot describe itself",
     {F::undescribableOutput},
     APOERR_FORMAT_NOT_SUPPORTED},
    {"an input without a format", {F::inputWithoutFormat}, E_POINTER},
    {"an output without a format", {F::outputWithoutFormat}, E_POINTER},
    {"an input descriptor with a wrong signature", {F::badInputSignature}, E_INVALIDARG},
    {"an output descriptor with a wrong signature", {F::badOutputSignature}, E_INVALIDARG},
    {"an accepted output unlike the cached format",
     {F::anyFormatAccepted, F::outputChannelsDiffer},
     APOERR_INVALID_CONNECTION_FORMAT},
    {"an output shorter than the input", {F::shortOutput}, APOERR_INVALID_OUTPUT_MAXFRAMECOUNT},
    {"a mixer's output may be shorter", {F::mixer, F::shortOutput}, S_OK},
    {"one buffer for both sides in place", {F::sameBuffer}, S_OK},
    {"touching buffers when not in place", {F::notInPlace}, S_OK},
    {"one buffer for both sides when not in place",
     {F::notInPlace, F::sameBuffer},
     APOERR_BUFFERS_OVERLAP},
    {"overlapping buffers when not in place",
     {F::notInPlace, F::outputInsideInput},
     APOERR_BUFFERS_OVERLAP},
    {"the derived validation fails", {F::connectionInfoFails}, connectionInfoFailure},
    // Two faults at once: the check that comes first decides.
    {"locked before pointers", {F::alreadyLocked, F::nullInputArray}, APOERR_APO_LOCKED},
    {"pointers before counts", {F::nullInputArray, F::twoOutputs}, E_POINTER},
    {"counts before formats",
     {F::twoOutputs, F::outputChannelsDiffer},
     APOERR_NUM_CONNECTIONS_INVALID},
    {"format pairs before signatures",
     {F::outputChannelsDiffer, F::badOutputSignature},
     APOERR_FORMAT_NOT_SUPPORTED},
    {"signatures before frame counts", {F::badOutputSignature, F::shortOutput}, E_INVALIDARG},
    {"inputs before outputs", {F::badInputSignature, F::outputWithoutFormat}, E_INVALIDARG},
    {"frame counts before overlap",
     {F::shortOutput, F::notInPlace, F::sameBuffer},
     APOERR_INVALID_OUTPUT_MAXFRAMECOUNT},
    {"overlap before the derived validation",
     {F::notInPlace, F::sameBuffer, F::connectionInfoFails},
     APOERR_BUFFERS_OVERLAP},
};

TEST(LockForProcess, ChecksTheConnectionsInOrderAndLocksOnlyWhenAllPass) {
    for (const LockCase& c : lockCases) {
        SCOPED_TRACE(c.name);
        // A new Stream for each row, since both the faults and a lock taken would carry over.
        Stream stream;
        for (Fault fault : c.faults) apply(stream, fault);
        EXPECT_EQ(stream.lock(), c.result);
        // A refused second lock must leave the first one in force, so the flag stays set in those
        // rows although the call fails.
        const bool wasLocked =
            std::find(c.faults.begin(), c.faults.end(), F::alreadyLocked) != c.faults.end();
        EXPECT_EQ(stream.apo.locked(), wasLocked || c.result == S_OK);
    }
}

TEST(LockForProcess, UnlockEndsTheLockOnceAndAllowsANewOne) {
    Stream stream;
    // Unlocking an APO that was never locked gives the same code as unlocking it twice.
    EXPECT_EQ(stream.apo.UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
    ASSERT_EQ(stream.lock(), S_OK);
    EXPECT_EQ(stream.apo.UnlockForProcess(), S_OK);
    EXPECT_FALSE(stream.apo.locked());
    EXPECT_EQ(stream.apo.UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
    EXPECT_EQ(stream.lock(), S_OK);
}

TEST(LockForProcess, OfTwoThreadsLockingAtOnceExactlyOneSucceeds) {
    // A single race may happen to run one thread after the other; repeating it gives the two calls
    // more chances to meet.
    for (int round = 0; round < 50; ++round) {
        Stream stream;
        // Holds both threads back until each can run, so that their calls fall close together.
        // Each thread writes only its own slot, and the slots are read after both joins, so the
        // results need no lock.
        std::atomic<bool> go{false};
        HRESULT results[2] = {};
        std::thread first([&] {
            while (!go) std::this_thread::yield();
            results[0] = stream.lock();
        });
        std::thread second([&] {
            while (!go) std::this_thread::yield();
            results[1] = stream.lock();
        });
        go = true;
        first.join();
        second.join();
        // Either thread may win. Failure codes are negative as HRESULT and S_OK is 0, so sorting
        // puts the refusal first whichever thread got it.
        std::sort(std::begin(results), std::end(results));
        ASSERT_EQ(results[0], APOERR_APO_LOCKED);
        ASSERT_EQ(results[1], S_OK);
    }
}

}  // namespace
