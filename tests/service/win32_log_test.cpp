// The journal file of an installed Windows service, moved aside by size:
// run under Wine by scripts/test-windows.sh. Real files in a folder of
// their own; the limit is small so that a few lines cross it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "frontends/service/win32/service_win32.h"

namespace {

class ServiceLog : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        Folder = std::wstring(temp) + L"tarvik-log-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++Runs);
        ASSERT_TRUE(CreateDirectoryW(Folder.c_str(), nullptr));
        Path = Folder + L"\\tarvik-service.log";
        Aside = Path + L".1";
    }
    void TearDown() override {
        ServiceLogClose();
        DeleteFileW(Path.c_str());
        DeleteFileW(Aside.c_str());
        RemoveDirectoryW(Folder.c_str());
    }

    // Writes as the service's output does: asks for the handle first.
    void Write(const std::string& bytes) {
        Output = ServiceLogBeforeWrite(Output, bytes.size());
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(Output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
    }

    static std::string Read(const std::wstring& path) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "(none)";
        std::string text;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
        CloseHandle(file);
        return text;
    }

    static std::string Line(int n) {
        char text[16];
        snprintf(text, sizeof text, "line %04d\n", n);  // 10 bytes
        return text;
    }

    static inline int Runs = 0;
    std::wstring Folder, Path, Aside;
    void* Output = nullptr;
};

TEST_F(ServiceLog, MovedAsideBeforeALineWouldPassTheLimitAndNeverCutsOne) {
    ASSERT_TRUE(ServiceLogOpen(Path.c_str(), 100));
    Output = GetStdHandle(STD_OUTPUT_HANDLE);  // the journal file is standard output now
    std::string all;
    for (int n = 0; n < 35; ++n) {
        Write(Line(n));
        all += Line(n);
    }
    // 10 lines a file: the last 5 lines in the log, the 10 before aside;
    // the older ones are gone with the earlier file aside.
    EXPECT_EQ(Read(Path), all.substr(300));
    EXPECT_EQ(Read(Aside), all.substr(200, 100));

    // A write of several lines goes whole to one file.
    const std::string several = Line(90) + Line(91) + Line(92) + Line(93) + Line(94) + Line(95);
    Write(several);
    EXPECT_EQ(Read(Path), several);
    EXPECT_EQ(Read(Aside), all.substr(300));
}

TEST_F(ServiceLog, AStartAppendsToTheJournalOfTheRunBefore) {
    ASSERT_TRUE(ServiceLogOpen(Path.c_str(), 1000));
    Output = GetStdHandle(STD_OUTPUT_HANDLE);
    Write(Line(1));
    ServiceLogClose();
    ASSERT_TRUE(ServiceLogOpen(Path.c_str(), 1000));
    Output = GetStdHandle(STD_OUTPUT_HANDLE);
    Write(Line(2));
    EXPECT_EQ(Read(Path), Line(1) + Line(2));
    EXPECT_EQ(Read(Aside), "(none)");
}

TEST_F(ServiceLog, AReaderThatDoesNotShareDeletionPutsTheMoveOffWithoutLosingALine) {
    ASSERT_TRUE(ServiceLogOpen(Path.c_str(), 100));
    Output = GetStdHandle(STD_OUTPUT_HANDLE);
    std::string all;
    for (int n = 0; n < 9; ++n) {
        Write(Line(n));
        all += Line(n);
    }
    HANDLE reader = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    for (int n = 9; n < 20; ++n) {
        Write(Line(n));
        all += Line(n);
    }
    EXPECT_EQ(Read(Path), all);
    EXPECT_EQ(Read(Aside), "(none)");
    CloseHandle(reader);
    // Tried again once a little more has been written, not at every write.
    const std::string block = std::string(64 * 1024 - 1, 'x') + "\n";
    for (int writes = 0; writes < 20 && Read(Aside) == "(none)"; ++writes) Write(block);
    const std::string aside = Read(Aside);
    ASSERT_NE(aside, "(none)");
    EXPECT_EQ(aside.substr(0, all.size()), all);
    EXPECT_GE(aside.size(), size_t{1} << 20);
    EXPECT_EQ(Read(Path), block);
}

TEST_F(ServiceLog, OtherOutputsAreLeftAlone) {
    ASSERT_TRUE(ServiceLogOpen(Path.c_str(), 10));
    int other = 0;
    EXPECT_EQ(ServiceLogBeforeWrite(&other, 1000), &other);
    ServiceLogClose();
    Output = GetStdHandle(STD_OUTPUT_HANDLE);
    EXPECT_EQ(ServiceLogBeforeWrite(Output, 1000), Output);
}

}  // namespace
