#pragma once
// For the thumbnail, preview and browser tests: the download fixture (local service, object store,
// signed-in backend, real folder) under a main window of the application's theme with its page
// stack and notice bar, a picker that answers for the user, and image fixtures made here.

#include <memory>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "platform/ui/file_picker.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice_bar.h"
#include "platform/ui/palette.h"
#include "testsupport/codec_fixtures.h"
#include "testsupport/jpeg_fixture_builder.h"
#include "testsupport/main_window.h"
#include "testsupport/run_task.h"
#include "testsupport/screenshot.h"
#include "testsupport/ui_fakes.h"
#include "vorqa_uploader/backend/download_test_fixture.h"

namespace vorqa::test {

inline std::string jpegBytes(int width, int height, std::uint32_t seed = 1)
{
    JpegFixtureOptions options;
    options.width = width;
    options.height = height;
    options.seed = seed;
    options.quality = 80;
    const std::vector<std::uint8_t> bytes = makeJpegFixture(options);
    return std::string(bytes.begin(), bytes.end());
}

// 20,000 × 20,000 pixels of 1 bit: a few KB that would decode to 1.6 GB.
inline std::string bombPng()
{
    PngSpec spec;
    spec.width = 20000;
    spec.height = 20000;
    spec.colorType = 0;
    spec.bitDepth = 1;
    spec.samples.assign(pngRowBytes(spec.width, 0, 1) * spec.height, 0);
    const Bytes png = buildPng(spec);
    return std::string(png.begin(), png.end());
}

class FileScreens : public ScreenFixture<DownloadFixture> {
protected:
    // A stored image of the signed-in user's collection, listed as the manifest lists it.
    DesktopDownloadFile image(const std::string& name, const std::string& bytes,
                              const std::string& category = "signature_insta", const std::string& type = "image/jpeg")
    {
        local::StoredObject record;
        record.uid = uid;
        record.projectId = projectId.toStdString();
        record.name = name;
        record.category = category;
        record.contentType = type;
        return listed(store->seedBytes(record, bytes));
    }

    std::size_t addressRequests() const { return urlCalls(); }

    // Download address requests (a preview's own picture is asked without an export name).
    std::size_t transfers() const
    {
        std::size_t count = 0;
        for (const auto& request : service.requestsTo("/getR2FileUrl")) {
            if (request.json() && (*request.json())["data"].contains("exportFileName")) ++count;
        }
        return count;
    }
};

} // namespace vorqa::test
