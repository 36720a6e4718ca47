#pragma once
// The connection records the audio engine hands an APO for a stream of one input and one output
// connection: the descriptors LockForProcess takes and the properties APOProcess takes.
#include <cstring>

#include "platform/apo/apo_interfaces.h"

struct EngineConnections {
    APO_CONNECTION_DESCRIPTOR inDescriptor{};
    APO_CONNECTION_DESCRIPTOR outDescriptor{};
    APO_CONNECTION_PROPERTY inProperty{};
    APO_CONNECTION_PROPERTY outProperty{};

    // External buffers of maxFrames frames of format; outBuffer is inBuffer to process in place.
    // The input starts valid and the output invalid, as the engine sets them.
    void connect(float* inBuffer, float* outBuffer, UINT32 maxFrames, IAudioMediaType* format) {
        inDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(inBuffer),
                        maxFrames, format, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        outDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(outBuffer),
                         maxFrames, format, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        inProperty = {reinterpret_cast<UINT_PTR>(inBuffer), 0, BUFFER_VALID,
                      APO_CONNECTION_PROPERTY_SIGNATURE};
        outProperty = {reinterpret_cast<UINT_PTR>(outBuffer), 0, BUFFER_INVALID,
                       APO_CONNECTION_PROPERTY_SIGNATURE};
    }

    // LockForProcess with the two descriptors; its HRESULT.
    HRESULT lockFor(IAudioProcessingObjectConfiguration* configuration) {
        APO_CONNECTION_DESCRIPTOR* in[] = {&inDescriptor};
        APO_CONNECTION_DESCRIPTOR* out[] = {&outDescriptor};
        return configuration->LockForProcess(1, in, 1, out);
    }

    // One APOProcess call for the first frames frames of the input buffer. flags is the raw
    // 32-bit value the engine writes into the flags field, which may be any value.
    void processPeriod(IAudioProcessingObjectRT* rt, UINT32 frames, UINT32 flags) {
        inProperty.u32ValidFrameCount = frames;
        std::memcpy(&inProperty.u32BufferFlags, &flags, sizeof flags);
        APO_CONNECTION_PROPERTY* in[] = {&inProperty};
        APO_CONNECTION_PROPERTY* out[] = {&outProperty};
        rt->APOProcess(1, in, 1, out);
    }
};
