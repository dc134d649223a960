// A folder of a test's own under the system's temporary folder: made and
// entered as the working folder when it is created, left and removed with
// everything in it when it goes. Tarvik reads its settings files from the
// working folder, so a test writes them here and the program reads them
// as it would anywhere.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class TempFolder {
public:
    TempFolder() : Old(std::filesystem::current_path()) {
        static std::mt19937_64 names(std::random_device{}());
        Folder = std::filesystem::temp_directory_path() / ("tarvik-test-" + std::to_string(names()));
        std::filesystem::create_directories(Folder);
        std::filesystem::current_path(Folder);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::current_path(Old, ignored);
        std::filesystem::remove_all(Folder, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return Folder; }

    // `name` in the folder, holding exactly `content`.
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream out(Folder / name, std::ios::binary | std::ios::trunc);
        out << content;
    }

private:
    std::filesystem::path Old;
    std::filesystem::path Folder;
};
