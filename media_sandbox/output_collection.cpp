/*
 * Brings the decoder's results out to the declared paths. Each staged name is looked up in the
 * open folder, its size added to a running total and the file copied; an exception undoes the
 * earlier copies and then travels on.
 */
#include "media_sandbox/output_collection.h"

#include "media_sandbox/broker_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace vorqa::sandbox {

void collectOutputs(int outputFd, const StagedRun& staged, const std::vector<std::string>& declared, std::uint64_t limit)
{
    std::vector<std::string> copied;
    try {
        std::uint64_t total = 0;
        // `declared` must have the same order as the staged outputs, and at least as many entries.
        for (std::size_t j = 0; j < staged.stagedOutputs.size(); ++j) {
            const std::filesystem::path& source = staged.stagedOutputs[j];
            const std::filesystem::path name = source.filename();
            struct stat st {};
            if (::fstatat(outputFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                throw std::filesystem::filesystem_error("file_size", source, std::error_code(errno, std::generic_category()));
            }
            total += static_cast<std::uint64_t>(st.st_size);
            // With a limit of 100, files of 60 and 50 bytes fail at the second (110), and the
            // first copy is removed.
            requireErrno(total <= limit, "Preview output exceeds limit");
            copyBounded(name, declared[j], limit, CopyMode::Data, outputFd);
            copied.push_back(declared[j]);
        }
    } catch (...) {
        for (const auto& path : copied)
            ::unlink(path.c_str());
        throw;
    }
}

} // namespace vorqa::sandbox
