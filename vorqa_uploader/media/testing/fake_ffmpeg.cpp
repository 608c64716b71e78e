// An FFmpeg stand-in for the preview tests: "-version" succeeds (fails when built with
// VORQA_FAKE_FFMPEG_NO_VERSION); a ".tiff" input gives an empty JPEG with exit code 0 (the failure
// that once made a conversion path unusable); any other input gives a small real JPEG at the last
// argument.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

bool endsWith(const std::string& text, const char* suffix)
{
    const std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

int writeJpeg(const char* path)
{
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return 2;
    constexpr int width = 64;
    constexpr int height = 48;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(width * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x) {
            row[x * 3] = static_cast<unsigned char>(x * 4);
            row[x * 3 + 1] = static_cast<unsigned char>(cinfo.next_scanline * 5);
            row[x * 3 + 2] = 128;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string input;
    for (int i = 1; i < argc; ++i) {
#ifdef VORQA_FAKE_FFMPEG_NO_VERSION
        if (std::strcmp(argv[i], "-version") == 0) return 1;
#else
        if (std::strcmp(argv[i], "-version") == 0) return 0;
#endif
        if (std::strcmp(argv[i], "-i") == 0 && i + 1 < argc) input = argv[i + 1];
    }
    if (argc < 2 || input.empty()) return 1;
    const char* output = argv[argc - 1];
    if (endsWith(input, ".tiff")) {
        FILE* out = std::fopen(output, "wb");
        return out != nullptr && std::fclose(out) == 0 ? 0 : 2;
    }
    return writeJpeg(output);
}
