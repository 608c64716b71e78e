// Replays a fuzz target over its seed corpus under any compiler, so ctest runs every seed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Takes seed files and folders as arguments and hands each file's bytes to the linked target in
// this one process, so a target that aborts ends the whole run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int replay(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from parsing as a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) count += replay(entry.path());
            }
        } else if (std::filesystem::is_regular_file(path)) {
            count += replay(path);
        }
    }
    std::printf("replayed %d inputs\n", count);
    // Zero inputs is a failure, so an empty or mistyped corpus path cannot pass for a successful
    // replay.
    return count > 0 ? 0 : 1;
}
