// Runs a command-line tool of the tree and keeps what it printed.
#ifndef KADRIN_TESTS_TOOLS_TOOL_RUN_H
#define KADRIN_TESTS_TOOLS_TOOL_RUN_H

#include <string>

struct ToolRun {
    int status = -1; // the exit status, or -1 when the tool did not exit normally
    std::string out, err;
    std::string output() const { return err + out; } // both, for assertion messages
    // The first line of standard error, without its newline.
    std::string firstErrorLine() const { return err.substr(0, err.find('\n')); }
};

// Runs `tool args` through the shell in directory dir (the current one
// when empty), after `prefix` (shell commands such as limits, or "").
ToolRun runTool(const std::string &tool, const std::string &args, const std::string &dir = "",
                const std::string &prefix = "");

#endif
