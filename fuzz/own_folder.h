// A folder of a fuzzer's own for the files its inputs write: libFuzzer's
// paths stay relative to the folder it was started in, so the fuzzer
// enters this one only while an input reads its files, and leaves it
// after. In memory (/dev/shm) where there is one, as the files are written
// anew for many inputs; removed, with what is in it, when the run ends.
#pragma once

#include <cstddef>
#include <cstdint>

struct OwnFolder {
    char Path[512] = {};
    int Home = -1;  // the folder the fuzzer was started in, to go back to
};

// Made at the first call, named after `fuzzer`; the same folder after.
OwnFolder& OwnFolderOf(const char* fuzzer);
// `inside`: a folder in it, as the working folder instead.
void EnterOwnFolder(const OwnFolder& folder, const char* inside = nullptr);
void LeaveOwnFolder(const OwnFolder& folder);

// `name` in the working folder, holding exactly `size` bytes, private to
// its owner so that no finding about who may read it comes in. Made anew
// rather than cut to nothing: some filesystems write a file cut so out to
// disk at once.
void WriteOwnFile(const char* name, const void* data, size_t size);
void WriteOwnFile(const char* name, const char* text);
