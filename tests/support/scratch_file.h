// A file of the test's own for what a printer writes to a stdio stream.
//
// tmpfile() is not used: the Windows C runtime (and wine's) picks its name
// and then opens it without asking for a new file, so two test processes
// started together can be handed the same file and read each other's text.
// Here the name carries a number drawn once per process and a count per
// file, in the temporary folder (the working folder where that cannot be
// written), and the file is removed when the holder goes.
#ifndef KADRIN_TESTS_SUPPORT_SCRATCH_FILE_H
#define KADRIN_TESTS_SUPPORT_SCRATCH_FILE_H

#include <cstdio>
#include <functional>
#include <string>

class ScratchFile {
  public:
    ScratchFile();  // a new, empty file open for reading and writing
    ~ScratchFile(); // closes and removes it
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    // Null (with a test failure recorded) when no file could be made.
    FILE *get() const { return file_; }
    // Everything in the file, read from its start.
    std::string text();

  private:
    std::string path_;
    FILE *file_ = nullptr;
};

// What `print` writes to a stream, as a string.
std::string capturePrinted(const std::function<void(FILE *)> &print);

#endif
