// The manifests the Java fixture writers leave beside their files: one
// record a line, as whitespace-separated key=value tokens; empty lines and
// lines starting with '#' are skipped, tokens without '=' ignored.
#ifndef KADRIN_TESTS_INTEROP_MANIFEST_H
#define KADRIN_TESTS_INTEROP_MANIFEST_H

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kadrin {

using ManifestRecord = std::map<std::string, std::string>;

// The records of the manifest at `path`, in file order (none when it cannot
// be read).
inline std::vector<ManifestRecord> readManifest(const std::string &path) {
    std::vector<ManifestRecord> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        ManifestRecord record;
        std::stringstream ss(line);
        for (std::string tok; ss >> tok;)
            if (auto eq = tok.find('='); eq != std::string::npos)
                record[tok.substr(0, eq)] = tok.substr(eq + 1);
        out.push_back(std::move(record));
    }
    return out;
}

} // namespace kadrin

#endif
