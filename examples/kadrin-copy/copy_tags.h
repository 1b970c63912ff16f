// Carrying the tags of one page over to the output, through the public
// interface only.
#ifndef KADRIN_COPY_TAGS_H
#define KADRIN_COPY_TAGS_H

#include <cstdio>

#include "kadrin/kadrin.h"

namespace kadrin_copy {

// Descriptors the tool gives the output handle for tags its registry does
// not know (unknown tags of an input).  The registry keeps pointers to
// them without copying, so they live until release(), after the output is
// closed; the input's own descriptors die with the input handle.
class OwnDescriptors {
  public:
    OwnDescriptors() = default;
    OwnDescriptors(const OwnDescriptors &) = delete;
    OwnDescriptors &operator=(const OwnDescriptors &) = delete;
    ~OwnDescriptors() { release(); }

    // A copy of *fip (name included) merged into out; false (recorded)
    // when memory runs out.
    bool mergeCopy(TIFF *out, const TIFFFieldInfo *fip);
    void release();

  private:
    struct Node;
    Node *first_ = nullptr;
};

// Sets on out every tag of in's current directory except those that
// describe the layout and the coding (the copy sets those itself).  file
// is the input opened for reading: the tags of a directory are listed by
// its entries there.  False, with the reason recorded, on failure.
bool copyTags(TIFF *in, FILE *file, TIFF *out, OwnDescriptors &own);

} // namespace kadrin_copy

#endif
