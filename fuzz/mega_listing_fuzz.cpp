// Folder links and listing replies of the public-folder reader: only the reader's own error kinds
// may leave, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/errors.h"
#include "vorqa_media/mega_crypto.h"
#include "vorqa_media/mega_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        vorqa::_parseFolderLink(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                                {QStringLiteral("mega.nz"), QStringLiteral("mega.co.nz")});
    } catch (const vorqa::Error&) {
    }
    // The seeds' folder key, so their nodes decrypt and the tree gets built.
    const vorqa::MegaFolderLink link{QStringLiteral("vRt8AaQ1"), QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")};
    if (const std::optional<vorqa::Json> listing = vorqa::tryParse(text); listing && listing->is_array()) {
        const vorqa::PhotoCollectionPtr tree = vorqa::buildSharedFolderTree(*listing, link);
        for (const vorqa::RawPhotoPtr& photo : tree->downloadablePhotos()) {
            try {
                vorqa::_fileCipher(photo->key).update(photo->name.toUtf8());
            } catch (const vorqa::FormatError&) {
            }
        }
    }
    return 0;
}
