// Writes the hostile files of tests/support into the folder given, for the
// photo format's memory test, and prints their names, one a line:
//
//   hostile_fixtures <folder>
//
// A file whose tail reads as zeros becomes a sparse file of its whole size;
// one whose reads end early is cut where they end.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/hostile_files.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: hostile_fixtures folder\n");
        return 1;
    }
    std::vector<std::pair<std::string, VirtualFile>> files;
    files.emplace_back("huge_entry_count", hostile::hugeEntryCount());
    files.emplace_back("unknown_tag_flood", hostile::unknownTagFlood(65535));
    files.emplace_back("overlapping_strips", hostile::overlappingStrips(20000, 1u << 16));
    files.emplace_back("sparse_huge_strip_rle", hostile::sparseHugeStrip(COMPRESSION_CCITTRLE));
    files.emplace_back("sparse_huge_strip_thunder", hostile::sparseHugeStrip(COMPRESSION_THUNDERSCAN));
    files.emplace_back("sparse_huge_strip_next", hostile::sparseHugeStrip(COMPRESSION_NEXT));
    files.emplace_back("tiny_strips", hostile::tinyStrips(100000));
    files.emplace_back("directory_chain", hostile::directoryChain(5000));
    files.emplace_back("unbounded_strip_lying_file", hostile::unboundedStripInALyingFile());
    files.emplace_back("colormap_present", hostile::colorMap(true));
    files.emplace_back("colormap_claimed", hostile::colorMap(false));
    files.emplace_back("transfer_function", hostile::transferFunction());
    files.emplace_back("subifd_claim", hostile::subIFDClaim());
    files.emplace_back("extra_samples_claim", hostile::extraSamplesClaim());
    files.emplace_back("uncompressed_estimate_claim", hostile::uncompressedEstimateClaim());
    files.emplace_back("strip_count_claim", hostile::stripCountClaim());
    for (auto &[name, file] : files) {
        std::string path = std::string(argv[1]) + "/hostile_" + name + ".tif";
        uint64_t size = std::min(file.size, file.readable);
        FILE *f = fopen(path.c_str(), "wb");
        size_t lead = size_t(std::min<uint64_t>(size, file.data.size()));
        if (f == nullptr || fwrite(file.data.data(), 1, lead, f) != lead || fclose(f) != 0) {
            fprintf(stderr, "%s: not written\n", path.c_str());
            return 1;
        }
        std::error_code ec;
        std::filesystem::resize_file(path, size, ec); // the zero tail, sparse
        if (ec) {
            fprintf(stderr, "%s: %s\n", path.c_str(), ec.message().c_str());
            return 1;
        }
        printf("hostile_%s.tif\n", name.c_str());
    }
    return 0;
}
