// Writes the seed corpus of media_header_fuzz: media_header_seeds <folder>. The corpus in the
// repository was made by this program.
#include <cstdio>

#include <QFile>
#include <QString>

#include "testsupport/media_heads.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: media_header_seeds <folder>\n");
        return 2;
    }
    for (const auto& [name, head] : vorqa::test::mediaHeadSamples()) {
        QFile file(QFile::decodeName(argv[1]) + "/" + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(head) != head.size()) {
            std::fprintf(stderr, "cannot write %s\n", name);
            return 1;
        }
    }
    return 0;
}
