/*
 * Gives printing code a real stdio stream and hands back what it wrote as a string. capturePrinted
 * holds a ScratchFile for one call: the constructor opens the file, the printer writes, text()
 * reads it back, and the destructor deletes it.
 */
#include "support/scratch_file.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

#include <gtest/gtest.h>

namespace {

// Drawn once per process, so that two processes do not make the same names.
uint64_t processTag() {
    static const uint64_t tag = [] {
        std::random_device device;
        uint64_t t = (uint64_t(device()) << 32) ^ device();
        // The clock still separates processes if random_device repeats its sequence.
        return t ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    return tag;
}

std::string scratchName() {
    static std::atomic<unsigned> count{0};
    // The longest name is 15 + 16 + 1 + 10 + 4 = 46 characters plus the NUL.
    char name[64];
    snprintf(name, sizeof name, "kadrin-scratch-%016llx-%u.txt", static_cast<unsigned long long>(processTag()),
             count.fetch_add(1));
    return name;
}

} // namespace

ScratchFile::ScratchFile() {
    const std::string name = scratchName();
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (!error) {
        path_ = (folder / name).string();
        file_ = fopen(path_.c_str(), "w+b");
    }
    // Reached when either the folder lookup or the open failed; path_ must follow, since the
    // destructor removes by it.
    if (file_ == nullptr) {
        path_ = name;
        file_ = fopen(path_.c_str(), "w+b");
    }
    EXPECT_NE(file_, nullptr) << "cannot make the scratch file " << path_;
}

ScratchFile::~ScratchFile() {
    if (file_ == nullptr)
        return;
    // Windows refuses to remove a file that is still open.
    fclose(file_);
    remove(path_.c_str());
}

std::string ScratchFile::text() {
    std::string out;
    if (file_ == nullptr)
        return out;
    // Stdio needs a flush or reposition between writing and reading the same stream.
    fflush(file_);
    rewind(file_);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, file_)) > 0;)
        out.append(buf, n);
    return out;
}

std::string capturePrinted(const std::function<void(FILE *)> &print) {
    ScratchFile scratch;
    if (scratch.get() == nullptr)
        return "";
    print(scratch.get());
    return scratch.text();
}
