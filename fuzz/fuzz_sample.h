// Which inputs also take a slow path (through real files, a connection
// made anew) or a check too costly for every input: one in eight, chosen
// by the input's bytes, so that an input run alone does what the run that
// found it did.
#pragma once

#include <cstddef>
#include <cstdint>

// The input's hash: its lowest three bits choose one in eight; those above
// may choose among what a sampled input does.
inline uint32_t SampleHash(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

inline bool OneInEight(const uint8_t* data, size_t size) {
    return (SampleHash(data, size) & 7) == 0;
}
