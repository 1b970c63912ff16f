/*
 * Runs a tool through popen, taking standard output from the pipe and standard error from a
 * scratch file that is read after pclose, when the command has ended. Calls share that file, so
 * they must not overlap.
 */
#include "tool_run.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <fstream>
#include <sstream>

ToolRun runTool(const std::string &tool, const std::string &args, const std::string &dir, const std::string &prefix) {
    const std::string errFile = std::string(KADRIN_SCRATCH_DIR) + "/tool-stderr.txt";
    std::string cmd;
    if (!dir.empty())
        cmd += "cd \"" + dir + "\" && ";
    // The prefix runs in the same shell that exec replaces with the tool, so limits set there
    // still apply.
    cmd += "{ " + prefix + (prefix.empty() ? "" : "; ") + "exec \"" + tool + "\" " + args + "; } 2>\"" + errFile + "\"";
    ToolRun r;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int raw = pclose(p);
#ifdef _WIN32
    r.status = raw; // the exit code itself
#else
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    std::ifstream f(errFile, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    r.err = ss.str();
    return r;
}
