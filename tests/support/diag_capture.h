// Captures error and warning reports so a test can assert their exact text.
#ifndef KADRIN_TESTS_SUPPORT_DIAG_CAPTURE_H
#define KADRIN_TESTS_SUPPORT_DIAG_CAPTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kadrin/kadrin.h"

struct Report {
    std::string module; // "(null)" for a null module
    std::string text;
};

// Installs capturing handlers for its lifetime and restores the previous
// ones afterwards.  Use as a member of a fixture or on the stack.
class DiagCapture {
  public:
    DiagCapture();
    ~DiagCapture();
    DiagCapture(const DiagCapture &) = delete;
    DiagCapture &operator=(const DiagCapture &) = delete;

    std::vector<Report> errors;
    std::vector<Report> warnings;

    void clear() {
        errors.clear();
        warnings.clear();
    }
    // The text of the only error; fails the test when there is not exactly one.
    std::string onlyError() const;
    std::string onlyWarning() const;
    // Every report, errors first, each on a line of its own with its
    // module: for the message of a failing assertion.
    std::string listing() const;

  private:
    TIFFErrorHandler prevError_;
    TIFFErrorHandler prevWarning_;
};

// A fixture that captures diagnostics for every test.
class DiagTest : public ::testing::Test {
  protected:
    DiagCapture diag;
};

#endif
